// The metering words shared with the host, and the two routines of the runtime.
#pragma once
#include <cstdint>

// The value of __runtime_signature at load.
#define QKP_INITIAL_SIGNATURE 0x51b3c0de7a11f00dULL

extern "C" {
extern int64_t __fuel_remaining;
extern uint64_t __runtime_signature;
extern __attribute__((tls_model("initial-exec"))) __thread int64_t __thread_local_fuel_used;
extern __attribute__((tls_model("initial-exec"))) __thread uint64_t
    __thread_local_runtime_signature;

void __check_fuel(int64_t amount);
void __commit_tls();
}
