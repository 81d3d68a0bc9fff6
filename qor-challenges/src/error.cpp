/*
 * Builds error objects that carry their own release function, so release_error can free one
 * without knowing who allocated it.
 */
#include "qor-challenges/src/error.h"

#include <cstring>

#include "metering/memory.h"

namespace qkp {
namespace {

void release_own_error(QkpError* error) {
  // An empty message has a null pointer and no buffer to free. The sizes and alignments given back
  // must match those allocated in new_error.
  if (error->message_length != 0) {
    mem::release(const_cast<char*>(error->message), error->message_length, 1);
  }
  mem::release(error, sizeof(QkpError), alignof(QkpError));
}

}  // namespace

QkpError* new_error(const char* message, uint64_t length) {
  auto* error = static_cast<QkpError*>(mem::allocate(sizeof(QkpError), alignof(QkpError)));
  char* text = nullptr;
  if (length != 0) {
    text = static_cast<char*>(mem::allocate(length, 1));
    std::memcpy(text, message, length);
  }
  error->release = release_own_error;
  error->message = text;
  error->message_length = length;
  return error;
}

QkpError* new_error(const char* message) { return new_error(message, std::strlen(message)); }

void release_error(QkpError* error) {
  if (error != nullptr) error->release(error);
}

}  // namespace qkp
