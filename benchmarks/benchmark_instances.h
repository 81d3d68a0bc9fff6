// The generated instances that the benchmarks solve: n items at capacity_percent of the
// total weight, from a seed fixed by n, so that every benchmark program and every build
// meets the same instance of each size.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "qor-challenges/src/knapsack/mod.h"

namespace qkp_bench {

inline qor_challenges::knapsack::Challenge generated_instance(uint64_t n, uint32_t capacity_percent = 50) {
  uint8_t seed[32] = {};
  for (unsigned b = 0; b < 32; ++b) seed[b] = static_cast<uint8_t>(b * 37 + n);
  auto result = qor_challenges::knapsack::Challenge::generate_instance(
      seed, qor_challenges::knapsack::Track{n, capacity_percent});
  if (!result.value) {
    std::fprintf(stderr, "instance generation failed for %llu items\n", static_cast<unsigned long long>(n));
    std::exit(2);
  }
  return std::move(*result.value);
}

}  // namespace qkp_bench
