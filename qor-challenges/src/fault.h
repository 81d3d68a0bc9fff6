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

// Index faults, reported at the caller's file and line: the defaults take them where the
// call is written, so that a report names the place that found the fault (List's indexing
// passes the location of its own caller on, through qkp::Index).
[[noreturn]] void raise_index_fault(uint64_t index, uint64_t length,
                                    const char* file = __builtin_FILE(),
                                    uint32_t line = __builtin_LINE());

// An index fault unless index < length.
inline void check_index(uint64_t index, uint64_t length, const char* file = __builtin_FILE(),
                        uint32_t line = __builtin_LINE()) {
  if (index >= length) raise_index_fault(index, length, file, line);
}

// An index fault unless every index below count lies within length, that is, unless a
// list of length entries holds the count entries that the caller then reads unchecked. A
// shortfall is reported as the read of entry count − 1; a count of 0 always passes.
inline void check_indices_below(uint64_t count, uint64_t length, const char* file = __builtin_FILE(),
                                uint32_t line = __builtin_LINE()) {
  if (length < count) raise_index_fault(count - 1, length, file, line);
}

}  // namespace qkp

#define QKP_FAULT(message) ::qkp::raise_fault((message), __FILE__, __LINE__)
#define QKP_FAULT_FMT(...) ::qkp::raise_fault_fmt(__FILE__, __LINE__, __VA_ARGS__)
