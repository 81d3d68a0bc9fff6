// The drop of the drop-and-refill start from every item selected, and the two
// improvement steps of every start on their own: dp_refinement and
// local_search_vnd, each from the State that the start pipeline hands it: the
// drop-and-refill start with its windows, for the local search after the refinement
// and a second window rebuild below 2501 items. A second local-search case starts
// from the gain-first forward construction, which leaves far more moves to make.
// Every iteration restores the saved selection first (untimed).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"
#include "tests/unit/instance_fixtures.h"

namespace {

using qkp::List;
using namespace qor_algorithms::knapsack::vimbo;

// A deterministic symmetric instance with a zero diagonal: a tenth of the pairs
// interact, with values from 1 to 100; weights 1 to 50; capacity a quarter of the
// total weight.
Challenge step_instance(uint64_t n) {
  qkp_test::TestRng rng{n * 104729 + 7};
  Challenge challenge{};
  challenge.num_items = n;
  challenge.weights = List<uint32_t>::with_capacity(n);
  challenge.values = List<uint32_t>::with_capacity(n);
  uint64_t total_weight = 0;
  for (uint64_t i = 0; i < n; ++i) {
    auto weight = static_cast<uint32_t>(rng.between(1, 50));
    challenge.weights.push(weight);
    challenge.values.push(static_cast<uint32_t>(rng.between(1, 100)));
    total_weight += weight;
  }
  challenge.interaction_values = List<List<int32_t>>::with_capacity(n);
  for (uint64_t i = 0; i < n; ++i) challenge.interaction_values.push(List<int32_t>::zeroed(n));
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = i + 1; j < n; ++j) {
      if (rng.between(0, 9) != 0) continue;
      auto value = static_cast<int32_t>(rng.between(1, 100));
      challenge.interaction_values[i][j] = value;
      challenge.interaction_values[j][i] = value;
    }
  }
  challenge.max_weight = static_cast<uint32_t>(total_weight / 4);
  return challenge;
}

const Challenge& instance(uint64_t n) {
  static std::map<uint64_t, std::unique_ptr<Challenge>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<Challenge>(step_instance(n));
  return *slot;
}

struct Start {
  State state;
  int64_t value;
  uint32_t weight;
};

Start saved(State&& state) {
  state.save_snapshot();
  int64_t value = state.total_value;
  uint32_t weight = state.total_weight;
  return Start{std::move(state), value, weight};
}

// Start 0 as the step receives it.
Start drop_refill_start(const Challenge& challenge, bool refined) {
  State state = State::new_empty(challenge);
  build_initial_solution(state);
  if (refined) {
    dp_refinement(state);
    rebuild_windows(state);
  }
  return saved(std::move(state));
}

// Start 4 (score_mode 2) with its windows, without the refinement.
Start gain_first_start(const Challenge& challenge) {
  State state = State::new_empty(challenge);
  uint64_t rng = 1;
  construct_forward_incremental(state, 2, rng);
  rebuild_windows(state);
  return saved(std::move(state));
}

// Every item selected, as the drop-and-refill start has it before its first drop.
Start everything_selected(const Challenge& challenge) {
  State state = State::new_empty(challenge);
  for (uint64_t i = 0; i < challenge.num_items; ++i) state.add_item(i);
  return saved(std::move(state));
}

// Times step on the saved start, restored before every iteration.
template <class Step>
void run_step(benchmark::State& bench, Start& start, Step step) {
  for (auto _ : bench) {
    bench.PauseTiming();
    start.state.restore_snapshot(start.value, start.weight);
    bench.ResumeTiming();
    step(start.state);
    benchmark::DoNotOptimize(start.state.total_value);
  }
}

void run_local_search(benchmark::State& bench, Start& start) {
  // The table's range, as the solve takes it while it totals the rows.
  List<int64_t> totals = List<int64_t>::zeroed(start.state.challenge->num_items);
  State scratch = State::new_empty(*start.state.challenge);
  const InteractionRange range = add_every_item_and_total_rows(scratch, totals);
  run_step(bench, start, [&range](State& state) { local_search_vnd(state, range); });
  bench.counters["value_gain"] = static_cast<double>(start.state.total_value - start.value);
}

void BM_DpRefinement(benchmark::State& bench) {
  const Challenge& challenge = instance(static_cast<uint64_t>(bench.range(0)));
  Start start = drop_refill_start(challenge, false);
  run_step(bench, start, dp_refinement);
  bench.counters["in_window"] = static_cast<double>(start.state.in_window.size());
  bench.counters["table_bytes"] = static_cast<double>(start.state.dp_take.size());
  bench.counters["value_change"] = static_cast<double>(start.state.total_value - start.value);
}

void BM_DropUntilFeasible(benchmark::State& bench) {
  const Challenge& challenge = instance(static_cast<uint64_t>(bench.range(0)));
  Start start = everything_selected(challenge);
  run_step(bench, start, drop_until_feasible);
  uint64_t kept = 0;
  for (bool flag : start.state.selected) kept += flag ? 1 : 0;
  bench.counters["removed"] = static_cast<double>(challenge.num_items - kept);
}

void BM_LocalSearchVnd(benchmark::State& bench) {
  const Challenge& challenge = instance(static_cast<uint64_t>(bench.range(0)));
  Start start = drop_refill_start(challenge, challenge.num_items < 2501);
  run_local_search(bench, start);
}

void BM_LocalSearchVndGainFirst(benchmark::State& bench) {
  const Challenge& challenge = instance(static_cast<uint64_t>(bench.range(0)));
  Start start = gain_first_start(challenge);
  run_local_search(bench, start);
}

BENCHMARK(BM_DpRefinement)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropUntilFeasible)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalSearchVnd)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalSearchVndGainFirst)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
