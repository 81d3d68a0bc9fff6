// The cost of metering: the same workload built with and without the metering pass
// (benchmarks/metering_workload.cpp), each loaded as a shared library like the module.
// After the runs, the metered/unmetered time ratio of each case is printed (of the fastest
// repetition with --benchmark_repetitions; --benchmark_enable_random_interleaving=true
// evens out the load of a busy machine).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "qor-challenges/src/knapsack/mod.h"

namespace {

using qor_challenges::knapsack::splitmix64_next;

// dlsym carries no types, so these signatures have to be kept in step by hand with the extern "C"
// definitions in metering_workload.cpp.
struct Workload {
  void (*gain_update)(int32_t*, const int32_t*, uint64_t, int32_t);
  void (*sort)(uint32_t*, uint64_t, const int64_t*);
  int64_t (*knapsack)(const uint32_t*, const int64_t*, uint64_t, uint32_t, int64_t*);
};

// T is deduced from the target, so one template fills the function pointers and the pointer to the
// fuel counter alike. A missing symbol throws, so a Workload returned by load has no null entry.
template <class T>
void bind(void* handle, const char* name, T& target) {
  target = reinterpret_cast<T>(dlsym(handle, name));
  if (target == nullptr) throw std::runtime_error(std::string("workload lacks ") + name);
}

Workload load(const char* path, bool metered) {
  // Both builds export the same names; RTLD_LOCAL and the lookup by handle keep them apart.
  // RTLD_NOW resolves functions here rather than inside a timed loop. The handle stays open
  // because the returned pointers point into the library.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(dlerror());
  Workload w{};
  bind(handle, "workload_gain_update", w.gain_update);
  bind(handle, "workload_sort", w.sort);
  bind(handle, "workload_knapsack", w.knapsack);
  if (metered) {
    // The export is a variable, so the bound pointer is its address inside the library. It is set
    // once at load, not per run: all metered cases draw on the same budget.
    int64_t* fuel = nullptr;
    bind(handle, "__fuel_remaining", fuel);
    *fuel = INT64_MAX;  // no run of these benchmarks comes near it
  }
  return w;
}

void gain_update(benchmark::State& state, const Workload* w) {
  uint64_t n = static_cast<uint64_t>(state.range(0)), seed = 1;
  std::vector<int32_t> gains(n), row(n);
  for (int32_t& v : row) v = static_cast<int32_t>(splitmix64_next(seed) % 2001) - 1000;
  // Alternating the sign makes gains swing between row and zero. With a fixed sign, an entry of
  // 1000 would pass the int32_t limit after about 2.1 million iterations.
  int32_t sign = 1;
  for (auto _ : state) {
    w->gain_update(gains.data(), row.data(), n, sign);
    sign = -sign;
    benchmark::DoNotOptimize(gains.data());
  }
}

void sort(benchmark::State& state, const Workload* w) {
  uint64_t n = static_cast<uint64_t>(state.range(0)), seed = 2;
  std::vector<int64_t> key(n);
  // With only 1000 possible keys, 5000 items must contain ties, so the stable order matters.
  for (int64_t& v : key) v = static_cast<int64_t>(splitmix64_next(seed) % 1000);
  std::vector<uint32_t> order(n), start(n);
  std::iota(start.begin(), start.end(), 0u);
  for (auto _ : state) {
    // The kernel sorts in place; without this reset, later iterations would get sorted input. The
    // copy is timed in both builds.
    order = start;
    w->sort(order.data(), n, key.data());
    benchmark::DoNotOptimize(order.data());
  }
}

void knapsack(benchmark::State& state, const Workload* w) {
  uint32_t capacity = static_cast<uint32_t>(state.range(0));
  uint64_t n = 60, seed = 3;
  std::vector<uint32_t> weights(n);
  std::vector<int64_t> values(n), table(capacity + 1);
  for (uint64_t i = 0; i < n; ++i) {
    // Weights run from 1 to capacity / 8, so 1 to 125 at capacity 1000, and each item fits on its
    // own. A capacity below 8 would make the modulus zero.
    weights[i] = 1 + static_cast<uint32_t>(splitmix64_next(seed) % (capacity / 8));
    values[i] = static_cast<int64_t>(splitmix64_next(seed) % 1000);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(w->knapsack(weights.data(), values.data(), n, capacity, table.data()));
  }
}

// Prints the runs as usual, then each metered case's time over its unmetered twin's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions, the fastest of each case (a busy machine only adds time);
    // otherwise its one run.
    for (const Run& run : runs) {
      std::string name = run.run_name.str();
      bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      // Repetitions and their aggregates share one run_name. The "min" aggregate overwrites a
      // stored repetition, and once its name is in fastest_, plain runs no longer replace it.
      if (fastest || (run.run_type != Run::RT_Aggregate && !fastest_.count(name))) {
        times_[name] = run.GetAdjustedRealTime();
      }
      if (fastest) fastest_.insert(name);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmetered/unmetered time:\n");
    for (const auto& [name, metered] : times_) {
      size_t at = name.find("/metered/");
      if (at == std::string::npos) continue;
      // 9 is the length of "/metered/". For "sort/metered/5000", at is 4, the twin is
      // "sort/unmetered/5000" and the printed label "sort/5000". Unmetered names do not match the
      // search, since "metered" follows "un" there and not a slash.
      std::string twin = name.substr(0, at) + "/unmetered/" + name.substr(at + 9);
      auto plain = times_.find(twin);
      if (plain != times_.end() && plain->second > 0) {
        std::printf("  %-28s %.3f\n", (name.substr(0, at) + "/" + name.substr(at + 9)).c_str(),
                    metered / plain->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  // Static, because the registered benchmarks hold pointers to both objects until they run.
  static const Workload plain = load(QKP_WORKLOAD_UNMETERED, false);
  static const Workload metered = load(QKP_WORKLOAD_METERED, true);
  auto fastest = [](const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
  };
  for (auto [label, w] : {std::pair{"unmetered", &plain}, std::pair{"metered", &metered}}) {
    std::string suffix = std::string("/") + label;
    benchmark::RegisterBenchmark(("gain_update" + suffix).c_str(), gain_update, w)
        ->Arg(1000)->Arg(2000)->Arg(5000)->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark(("sort" + suffix).c_str(), sort, w)
        ->Arg(1000)->Arg(5000)->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark(("knapsack" + suffix).c_str(), knapsack, w)
        ->Arg(1000)->Arg(5000)->ComputeStatistics("min", fastest);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
