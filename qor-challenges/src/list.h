// The list record shared with the host: three 64-bit words (capacity, data pointer,
// length). Buffers come from the accounted host allocator with the element's natural
// alignment; an empty list holds no allocation. Elements are moved by reallocation,
// so an element type must be relocatable bit for bit (every type in this codebase is).
//
// Indexing is bounds-checked; an index out of range is an internal fault that names
// the caller's file and line. Hot loops take data() once and run unchecked.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "metering/memory.h"
#include "qor-challenges/src/fault.h"

namespace qkp {

// An index together with the source location of the expression that produced it.
struct Index {
  uint64_t value;
  const char* file;
  uint32_t line;
  // NOLINTNEXTLINE(google-explicit-constructor): implicit so that list[i] reads naturally.
  Index(uint64_t v, const char* f = __builtin_FILE(), uint32_t l = __builtin_LINE())
      : value(v), file(f), line(l) {}
};

template <class T>
struct List {
  uint64_t capacity = 0;
  T* ptr = nullptr;
  uint64_t length = 0;

  List() = default;
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  List(List&& other) noexcept : capacity(other.capacity), ptr(other.ptr), length(other.length) {
    other.capacity = 0;
    other.ptr = nullptr;
    other.length = 0;
  }
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      free_storage();
      capacity = other.capacity;
      ptr = other.ptr;
      length = other.length;
      other.capacity = 0;
      other.ptr = nullptr;
      other.length = 0;
    }
    return *this;
  }
  ~List() { free_storage(); }

  // A list of n zero-filled elements (from a zeroed allocation); none for n = 0.
  static List zeroed(uint64_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    List list;
    if (n != 0) {
      list.ptr = static_cast<T*>(mem::allocate_zeroed(bytes_for(n), alignof(T)));
      list.capacity = n;
      list.length = n;
    }
    return list;
  }

  // A list with room for exactly n elements and none in use.
  static List with_capacity(uint64_t n) {
    List list;
    list.reserve_exact(n);
    return list;
  }

  uint64_t size() const { return length; }
  bool empty() const { return length == 0; }
  T* data() { return ptr; }
  const T* data() const { return ptr; }
  T* begin() { return ptr; }
  T* end() { return ptr + length; }
  const T* begin() const { return ptr; }
  const T* end() const { return ptr + length; }

  T& operator[](Index i) {
    check_index(i.value, length, i.file, i.line);
    return ptr[i.value];
  }
  const T& operator[](Index i) const {
    check_index(i.value, length, i.file, i.line);
    return ptr[i.value];
  }
  T& back(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    check_index(0, length, file, line);  // faults on an empty list
    return ptr[length - 1];
  }

  // Grows the buffer to hold at least n elements (exactly n when it grows).
  void reserve_exact(uint64_t n) {
    if (n <= capacity) return;
    uint64_t new_bytes = bytes_for(n);
    if (capacity == 0) {
      ptr = static_cast<T*>(mem::allocate(new_bytes, alignof(T)));
    } else {
      ptr = static_cast<T*>(mem::reallocate(ptr, capacity * sizeof(T), alignof(T), new_bytes));
    }
    capacity = n;
  }

  void push(T value) {
    if (length == capacity) reserve_exact(grown_capacity());
    new (ptr + length) T(std::move(value));
    ++length;
  }

  // Extends to n elements, each new one a copy of fill; a shorter n is left alone
  // (use truncate to shorten).
  void grow_to(uint64_t n, const T& fill) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n <= length) return;
    reserve_exact(n);
    for (uint64_t k = length; k < n; ++k) ptr[k] = fill;
    length = n;
  }

  void truncate(uint64_t n) {
    if (n >= length) return;
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (uint64_t k = n; k < length; ++k) ptr[k].~T();
    }
    length = n;
  }

  // Empties the list and keeps its storage.
  void clear() { truncate(0); }

  // Replaces the contents by a copy of other's, reusing the storage when it is large enough.
  void assign(const List& other) {
    static_assert(std::is_trivially_copyable_v<T>);
    clear();
    reserve_exact(other.length);
    if (other.length != 0) std::memcpy(ptr, other.ptr, other.length * sizeof(T));
    length = other.length;
  }

  List clone() const {
    List copy;
    copy.assign(*this);
    return copy;
  }

 private:
  static uint64_t bytes_for(uint64_t n) {
    constexpr uint64_t kLimit = (uint64_t{1} << 63) - alignof(T);
    if (n > kLimit / sizeof(T)) QKP_FAULT("capacity overflow");
    return n * sizeof(T);
  }
  uint64_t grown_capacity() const {
    if (capacity == 0) return sizeof(T) > 1024 ? 1 : (sizeof(T) == 1 ? 8 : 4);
    if (capacity > (uint64_t{1} << 62)) QKP_FAULT("capacity overflow");
    return capacity * 2;
  }
  void free_storage() {
    if (ptr == nullptr) return;
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (uint64_t k = 0; k < length; ++k) ptr[k].~T();
    }
    mem::release(ptr, capacity * sizeof(T), alignof(T));
    ptr = nullptr;
    capacity = 0;
    length = 0;
  }
};

static_assert(sizeof(List<uint32_t>) == 24 && alignof(List<uint32_t>) == 8);

}  // namespace qkp
