// The module's own global operator new/delete, so that standard containers and any
// library template compiled into the module allocate through the accounted host
// allocator. The export list keeps them local: only code linked into the module uses them.
//
// The host allocator needs the size and alignment of every release, and unsized
// operator delete does not supply them, so each block carries a small header in
// front of the user's bytes that records its total size.
#include <cstddef>
#include <cstdint>
#include <new>

#include "metering/memory.h"
#include "qor-challenges/src/fault.h"

namespace {

constexpr std::size_t kDefaultAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

std::size_t header_for(std::size_t align) { return align < 16 ? 16 : align; }

// Whether a block of size bytes and its header can be asked for at all: together they must
// stay within half of the address space, the most that any allocator can hand out.
bool possible(std::size_t size, std::size_t align) {
  std::size_t header = header_for(align);
  return header <= SIZE_MAX / 2 && size <= SIZE_MAX / 2 - header;
}

// A possible request, at an alignment of at least the default one.
void* place_with_header(std::size_t size, std::size_t align) {
  std::size_t header = header_for(align);
  std::size_t total = header + size;
  auto* block = static_cast<unsigned char*>(qkp::mem::allocate(total, align));
  auto* user = block + header;
  reinterpret_cast<std::size_t*>(user)[-1] = total;
  reinterpret_cast<std::size_t*>(user)[-2] = align;
  return user;
}

void* allocate_with_header(std::size_t size, std::size_t align) {
  if (align < kDefaultAlign) align = kDefaultAlign;
  if (!possible(size, align)) QKP_FAULT("capacity overflow");
  return place_with_header(size, align);
}

// For the nothrow forms: null is their ordinary answer to an impossible size, no fault.
void* allocate_or_null(std::size_t size, std::size_t align) noexcept {
  if (align < kDefaultAlign) align = kDefaultAlign;
  if (!possible(size, align)) return nullptr;
  return place_with_header(size, align);
}

void release_with_header(void* ptr) {
  if (ptr == nullptr) return;
  auto* user = static_cast<unsigned char*>(ptr);
  std::size_t total = reinterpret_cast<std::size_t*>(user)[-1];
  std::size_t align = reinterpret_cast<std::size_t*>(user)[-2];
  qkp::mem::release(user - header_for(align), total, align);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_with_header(size, kDefaultAlign); }
void* operator new[](std::size_t size) { return allocate_with_header(size, kDefaultAlign); }
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_with_header(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_with_header(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, kDefaultAlign);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, kDefaultAlign);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, static_cast<std::size_t>(align));
}

void operator delete(void* ptr) noexcept { release_with_header(ptr); }
void operator delete[](void* ptr) noexcept { release_with_header(ptr); }
void operator delete(void* ptr, std::size_t) noexcept { release_with_header(ptr); }
void operator delete[](void* ptr, std::size_t) noexcept { release_with_header(ptr); }
void operator delete(void* ptr, std::align_val_t) noexcept { release_with_header(ptr); }
void operator delete[](void* ptr, std::align_val_t) noexcept { release_with_header(ptr); }
void operator delete(void* ptr, std::size_t, std::align_val_t) noexcept {
  release_with_header(ptr);
}
void operator delete[](void* ptr, std::size_t, std::align_val_t) noexcept {
  release_with_header(ptr);
}
void operator delete(void* ptr, const std::nothrow_t&) noexcept { release_with_header(ptr); }
void operator delete[](void* ptr, const std::nothrow_t&) noexcept {
  release_with_header(ptr);
}
