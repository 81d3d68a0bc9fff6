#include "qor-challenges/src/fault.h"

#include <cstdarg>
#include <cstdio>

namespace qkp {
namespace {

[[noreturn]] void report_and_unwind(const char* file, uint32_t line, const char* text) {
  fprintf(stderr, "internal fault at %s:%u: %s\n", file, line, text);
  throw Fault{};
}

}  // namespace

void raise_fault(const char* message, const char* file, uint32_t line) {
  report_and_unwind(file, line, message);
}

// Formats into a fixed buffer on the stack, so that the report needs no heap text.
void raise_fault_fmt(const char* file, uint32_t line, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  report_and_unwind(file, line, text);
}

// Fixed wording, as the reports of the faults below: tests and readers of the reports
// match it.
void raise_index_fault(uint64_t index, uint64_t length, const char* file, uint32_t line) {
  raise_fault_fmt(file, line, "index out of bounds: the len is %llu but the index is %llu",
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(index));
}

}  // namespace qkp
