// Accounted heap access: every allocation of the module goes through these four
// calls, which update the exported memory counters and then call the host allocator.
#pragma once
#include <cstddef>
#include <cstdint>

#include "include/qkp/module.h"

extern "C" {
extern int64_t __curr_memory_usage;
extern int64_t __total_memory_usage;
extern int64_t __max_memory_usage;
}

namespace qkp::mem {

// Each returns a non-null block; a failed request goes to __host_alloc_error.
void* allocate(uint64_t size, uint64_t align);
void* allocate_zeroed(uint64_t size, uint64_t align);
void* reallocate(void* ptr, uint64_t old_size, uint64_t align, uint64_t new_size);
void release(void* ptr, uint64_t size, uint64_t align);

}  // namespace qkp::mem
