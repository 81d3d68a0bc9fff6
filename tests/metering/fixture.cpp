// A small library built like the module (metering pass, metering runtime, the host's
// allocator, internal faults) for the tests of the metering. Its loops take the shapes
// that the pass charges in different ways; the tests hold the build that charges every
// block against the one that charges call-free loops where they are left.
#include <cstdint>
#include <new>

#include "metering/runtime.h"
#include "qor-challenges/src/fault.h"
#include "qor-challenges/src/list.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

// n rounds of a hash step in one block.
FIXTURE_EXPORT uint64_t fixture_rounds(uint64_t n) {
  uint64_t x = 0x243f6a8885a308d3ULL;
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t k = 0; k < n; ++k) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    x ^= x >> 29;
  }
  return x;
}

// A loop whose rounds take different paths.
FIXTURE_EXPORT uint64_t fixture_branchy(uint64_t n) {
  uint64_t x = n | 1, y = 0;
  for (uint64_t k = 0; k < n; ++k) {
    if ((x >> 7) % 3 == 0) {
      x = x * 0x9e3779b97f4a7c15ULL + k;
      y += x >> 11;
    } else {
      x ^= x << 13;
      x ^= x >> 7;
      y ^= x * 31;
    }
  }
  return x + y;
}

// Induction variables of different widths and steps: a 32-bit one counting down, strides
// of 3 and 12, a pointer walking an array backwards, and a search left from two places.
FIXTURE_EXPORT uint64_t fixture_strides(uint64_t n) {
  uint64_t x = 0;
  int32_t down = static_cast<int32_t>(n % 1000);
#pragma clang loop unroll(disable) vectorize(disable)
  for (int32_t k = down; k > 0; --k) x = x * 31 + static_cast<uint64_t>(k);
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t k = 1; k < n; k += 3) x ^= (x << 5) + k;
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t k = 2; k < 4 * n; k += 12) x += (x >> 3) ^ k;

  uint32_t table[64];
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint32_t k = 0; k < 64; ++k) table[k] = (k * 2654435761u) >> 7;
  const uint32_t* p = table + 63;
#pragma clang loop unroll(disable) vectorize(disable)
  while (p >= table + n % 64) x += *p--;
  uint64_t found = 0;
  uint32_t key = table[n % 97 < 64 ? n % 97 : 0];
#pragma clang loop unroll(disable) vectorize(disable)
  while (found < n % 70 && found < 64 && table[found] != key) ++found;
  return x + found;
}

// A 0/1 knapsack table over a few items (nested loops, the inner one counting down).
FIXTURE_EXPORT int64_t fixture_knapsack(uint64_t capacity) {
  constexpr uint32_t kWeights[] = {3, 7, 2, 9, 4, 6, 1, 8};
  constexpr int64_t kValues[] = {4, 9, 3, 11, 5, 8, 1, 10};
  int64_t best[128] = {};
  if (capacity > 127) capacity = 127;
  for (uint32_t i = 0; i < 8; ++i) {
    for (uint64_t w = capacity; w >= kWeights[i]; --w) {
      int64_t with = best[w - kWeights[i]] + kValues[i];
      if (with > best[w]) best[w] = with;
    }
  }
  return best[capacity];
}

namespace {

// Works for a number of rounds, then reads list[index]: an index out of range raises
// the fault here, and this function never returns.
__attribute__((noinline)) uint64_t work_then_read(const qkp::List<uint64_t>& list, uint64_t index,
                                                  uint64_t rounds) {
  return fixture_rounds(rounds) + list[index];
}

// A frame that holds a buffer of its own while the fault unwinds through it.
__attribute__((noinline)) uint64_t hold_and_read(const qkp::List<uint64_t>& list, uint64_t index,
                                                 uint64_t rounds) {
  qkp::List<uint32_t> scratch = qkp::List<uint32_t>::zeroed(16);
  return work_then_read(list, index, rounds) + scratch[3];
}

}  // namespace

// Catches the internal fault at its own boundary, as the module entry does: 1 when it
// was raised, 0 otherwise.
FIXTURE_EXPORT int fixture_fault_guard(uint64_t length, uint64_t index, uint64_t rounds) {
  try {
    qkp::List<uint64_t> list = qkp::List<uint64_t>::zeroed(length);
    return hold_and_read(list, index, rounds) == 0xffffffffffffffffULL ? 2 : 0;
  } catch (const qkp::Fault&) {
    return 1;
  }
}

// The smallest kind of function: no charge, only the commit.
FIXTURE_EXPORT void fixture_nothing() {}
FIXTURE_EXPORT int64_t fixture_pending_fuel() { return __thread_local_fuel_used; }
FIXTURE_EXPORT uint64_t fixture_pending_signature() { return __thread_local_runtime_signature; }

// The module's nothrow operator new (built in from metering/operator_new.cpp): whether it
// answers a request with null (the block it gives otherwise is released again). An
// alignment of 0 asks for the default one.
FIXTURE_EXPORT bool fixture_nothrow_new_is_null(uint64_t size, uint64_t align) {
  void* block = align == 0 ? ::operator new(size, std::nothrow)
                           : ::operator new(size, std::align_val_t{align}, std::nothrow);
  ::operator delete(block);
  return block == nullptr;
}
