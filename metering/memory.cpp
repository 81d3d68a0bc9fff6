#include "metering/memory.h"

#include <new>

extern "C" {
__attribute__((visibility("default"))) int64_t __curr_memory_usage = 0;
__attribute__((visibility("default"))) int64_t __total_memory_usage = 0;
__attribute__((visibility("default"))) int64_t __max_memory_usage = 0;
}

namespace qkp::mem {
namespace {

// One atomic signed maximum, not a compare-and-swap loop in the module's own code: a loop
// would run a number of metered blocks that depends on the counter's history and on other
// threads, so the same call would draw different fuel and fold a different signature.
void raise_max(int64_t previous) {
  __atomic_fetch_max(&__max_memory_usage, previous, __ATOMIC_RELAXED);
}

void account_allocation(uint64_t size) {
  int64_t previous = __atomic_fetch_add(&__curr_memory_usage, static_cast<int64_t>(size),
                                        __ATOMIC_RELAXED);
  __atomic_fetch_add(&__total_memory_usage, static_cast<int64_t>(size), __ATOMIC_RELAXED);
  raise_max(previous);
}

void* checked(void* block, uint64_t size, uint64_t align) {
  if (block == nullptr) __host_alloc_error(size, align);
  return block;
}

}  // namespace

void* allocate(uint64_t size, uint64_t align) {
  account_allocation(size);
  return checked(__host_alloc(size, align), size, align);
}

void* allocate_zeroed(uint64_t size, uint64_t align) {
  account_allocation(size);
  return checked(__host_alloc_zeroed(size, align), size, align);
}

void* reallocate(void* ptr, uint64_t old_size, uint64_t align, uint64_t new_size) {
  int64_t delta = static_cast<int64_t>(new_size - old_size);  // wraps when shrinking
  int64_t previous = __atomic_fetch_add(&__curr_memory_usage, delta, __ATOMIC_RELAXED);
  __atomic_fetch_add(&__total_memory_usage,
                     static_cast<int64_t>(new_size) > static_cast<int64_t>(old_size) ? delta : 0,
                     __ATOMIC_RELAXED);
  raise_max(previous);
  return checked(__host_realloc(ptr, old_size, align, new_size), new_size, align);
}

void release(void* ptr, uint64_t size, uint64_t align) {
  __atomic_fetch_sub(&__curr_memory_usage, static_cast<int64_t>(size), __ATOMIC_RELAXED);
  __host_dealloc(ptr, size, align);
}

}  // namespace qkp::mem
