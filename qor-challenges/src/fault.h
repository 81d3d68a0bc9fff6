// Internal faults: an index out of range, an overflowing buffer size, an unreadable
// hyperparameter text. A fault writes a report to standard error and unwinds, as a
// C++ exception, to the module entry, which turns it into the fixed error value.
#pragma once
#include <cstdint>

namespace qkp {

// The payload of an unwinding fault. It carries nothing: the report has already
// been written when it is thrown.
struct Fault {};

[[noreturn]] void raise_fault(const char* message, const char* file, uint32_t line);
[[noreturn]] void raise_fault_fmt(const char* file, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

[[noreturn]] void raise_index_fault(uint64_t index, uint64_t length, const char* file,
                                    uint32_t line);

}  // namespace qkp

#define QKP_FAULT(message) ::qkp::raise_fault((message), __FILE__, __LINE__)
#define QKP_FAULT_FMT(...) ::qkp::raise_fault_fmt(__FILE__, __LINE__, __VA_ARGS__)
