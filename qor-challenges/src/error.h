// Error objects shared with the host (their layout is in include/qkp/module.h).
#pragma once
#include <cstdint>

#include "include/qkp/module.h"

namespace qkp {

// A new error object that owns a copy of the message; its release entry frees it
// through the host allocator.
QkpError* new_error(const char* message, uint64_t length);
QkpError* new_error(const char* message);

// Releases an error through the object's own release entry; null is success and
// holds nothing.
void release_error(QkpError* error);

}  // namespace qkp
