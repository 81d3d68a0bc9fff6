// The fuel budget, the execution signature and the per-thread accumulators that
// every metered block charges. The compiled code calls __commit_tls once in every metered
// function, just before it returns: not while a fault unwinds through the function, and
// not in a function that never returns (such as the fault raisers), whose charges the
// next return on the thread commits. Neither routine here is metered itself.
#include "metering/runtime.h"

#include <cstdio>
#include <cstdlib>

extern "C" {

// The words shared with the host. The code reaches them through the global offset table
// (the link leaves them unbound, see qkp_module_like), so that whichever instance the
// process holds is the one charged: a host linked against the module holds the words
// itself, as copies. The memory counters of memory.cpp are reached alike.
__attribute__((visibility("default"))) int64_t __fuel_remaining = 10000;
__attribute__((visibility("default"))) uint64_t __runtime_signature = QKP_INITIAL_SIGNATURE;

__attribute__((visibility("hidden"), tls_model("initial-exec"))) __thread int64_t
    __thread_local_fuel_used = 0;
__attribute__((visibility("hidden"), tls_model("initial-exec"))) __thread uint64_t
    __thread_local_runtime_signature = 0;

__attribute__((visibility("hidden"), noinline)) void __check_fuel(int64_t amount) {
  int64_t previous = __atomic_fetch_sub(&__fuel_remaining, amount, __ATOMIC_RELAXED);
  int64_t now = static_cast<int64_t>(static_cast<uint64_t>(previous) - static_cast<uint64_t>(amount));
  if (now < 0) {
    // A plain load: other threads may still be folding their signatures in.
    printf("\nRuntime signature: %lu\n", static_cast<unsigned long>(__runtime_signature));
    exit(87);
  }
}

__attribute__((visibility("hidden"), noinline)) void __commit_tls() {
  int64_t fuel = __thread_local_fuel_used;
  if (fuel >= 1) {
    __check_fuel(fuel);
    __thread_local_fuel_used = 0;
  }
  uint64_t signature = __thread_local_runtime_signature;
  if (signature != 0) {
    __atomic_fetch_xor(&__runtime_signature, signature, __ATOMIC_RELAXED);
    __thread_local_runtime_signature = 0;
  }
}

}  // extern "C"
