// The output formatter that the expected-form texts write to: a sink for bytes that
// returns a status (0 for success), which the writers hand back unchanged.
#pragma once
#include <cstdint>
#include <cstring>

namespace qkp {

struct Formatter {
  void* context;
  int (*write)(void* context, const char* data, uint64_t length);

  int write_text(const char* text) { return write(context, text, std::strlen(text)); }
};

}  // namespace qkp
