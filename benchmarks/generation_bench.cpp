// Instance generation for growing item counts; the n x n interaction table dominates.
#include <benchmark/benchmark.h>

#include "qor-challenges/src/knapsack/mod.h"

namespace {

using qor_challenges::knapsack::Challenge;
using qor_challenges::knapsack::Track;

void BM_GenerateInstance(benchmark::State& state) {
  const uint8_t seed[32] = {1, 2, 3, 4, 5, 6, 7, 8};
  Track track{static_cast<uint64_t>(state.range(0)), 50};
  for (auto _ : state) {
    auto result = Challenge::generate_instance(seed, track);
    benchmark::DoNotOptimize(result.value->max_weight);
  }
}
BENCHMARK(BM_GenerateInstance)->Arg(1000)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
