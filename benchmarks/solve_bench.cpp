// Whole solves: in process on the plain build, and through the loaded module (metered,
// and unmetered when QKP_UNMETERED_MODULE names a module built with -DQKP_METERING=OFF).
// Instances are generated. Reports fuel and the peak of the module's memory counter per solve.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>

#include "benchmarks/benchmark_instances.h"
#include "host/harness.h"
#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace {

using qor_algorithms::knapsack::vimbo::Solver;
using qor_challenges::knapsack::Challenge;

// Builds the instance of a size on first request and keeps it for the life of the process. The
// library may call a benchmark function several times while it settles the iteration count, and
// all three benchmarks use the same sizes, so they share one instance per size. Callers fetch it
// before their timed loop, which keeps generation out of the measurement.
const Challenge& instance(uint64_t n) {
  static std::map<uint64_t, std::unique_ptr<Challenge>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<Challenge>(qkp_bench::generated_instance(n));
  return *slot;
}

void BM_SolvePlain(benchmark::State& state) {
  const Challenge& challenge = instance(static_cast<uint64_t>(state.range(0)));
  uint64_t selected = 0;
  for (auto _ : state) {
    auto solution = Solver::solve(challenge, nullptr);
    selected = solution.items.size();
    benchmark::DoNotOptimize(solution.items.data());
  }
  state.counters["selected"] = static_cast<double>(selected);
}

void solve_through(benchmark::State& state, const qkp_host::Module& module) {
  const Challenge& challenge = instance(static_cast<uint64_t>(state.range(0)));
  qkp_host::SolveResult solved;
  for (auto _ : state) {
    // The cast reads the C++ Challenge in place as the module's C record, so both types must keep
    // the same field layout.
    solved = qkp_host::solve_once(module, reinterpret_cast<const QkpChallenge&>(challenge),
                                  qkp_host::no_text(), {.measure_peak = true});
    if (solved.failed) state.SkipWithError("the solve failed");
  }
  // Both counters hold the figures of the last solve, not a sum or mean over the iterations.
  state.counters["fuel"] = static_cast<double>(solved.fuel_drawn);
  state.counters["peak_bytes"] = static_cast<double>(solved.peak_memory);
}

// Loaded on the first call, then shared by every size.
const qkp_host::Module& metered_module() {
  static qkp_host::Module module = qkp_host::load_module(QKP_MODULE_PATH);
  return module;
}

void BM_SolveModule(benchmark::State& state) { solve_through(state, metered_module()); }

void BM_SolveUnmeteredModule(benchmark::State& state) {
  const char* path = std::getenv("QKP_UNMETERED_MODULE");
  if (path == nullptr) {
    state.SkipWithError("set QKP_UNMETERED_MODULE to a module built with -DQKP_METERING=OFF");
    // The error set beforehand makes this loop run zero times.
    for (auto _ : state) {
    }
    return;
  }
  // Initialised only once the null check has passed; later calls reuse the module, whatever the
  // variable then holds.
  static qkp_host::Module module = qkp_host::load_module(path);
  solve_through(state, module);
}

void sizes(benchmark::internal::Benchmark* bench) {
  for (int64_t n : {500, 1000, 2500, 5000}) bench->Arg(n);
  bench->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

BENCHMARK(BM_SolvePlain)->Apply(sizes);
BENCHMARK(BM_SolveModule)->Apply(sizes);
BENCHMARK(BM_SolveUnmeteredModule)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
