// The solver driver: settings, generator seed, density estimate, the starts, the
// hybrids and the iterated local search; and the entry that saves the result.
#include <algorithm>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"
#include "qor-challenges/src/error.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// Rows and columns sampled for the density estimate.
constexpr uint64_t kDensitySample = 96;

uint64_t rotate_left(uint64_t x, unsigned bits) { return (x << bits) | (x >> (64 - bits)); }

// Start 0 arrives holding every item (added while the row totals were read); starts 1
// and 2 are built together at start 1, start 2 waiting in `second` until its turn.
void construct_start(uint64_t start, State& state, std::optional<State>& second, const List<uint64_t>& labels,
                     const List<int64_t>& total_interaction, float beta, uint64_t& rng_state) {
  switch (start) {
    case 0:
      drop_and_refill(state);
      break;
    case 1:
      second.emplace(State::new_empty(*state.challenge));
      construct_label_group_starts(state, *second, labels, total_interaction, beta);
      break;
    case 2:
      break;  // built with start 1
    case 3:
      construct_forward_incremental(state, kScoreRatio, rng_state);
      break;
    default:  // 4
      construct_forward_incremental(state, kScoreGain, rng_state);
      break;
  }
}

static_assert(sizeof(Solution) == sizeof(QkpSolution));

}  // namespace

uint64_t seed_rng_state(const uint8_t (&seed)[32]) {
  uint64_t h = 0x9e3779b97f4a7c15ULL;
  for (unsigned i = 0; i < 32; ++i) {
    h ^= static_cast<uint64_t>(seed[i]) << (8 * (i % 8));
    h = rotate_left(h, 7) * 0xbf58476d1ce4e5b9ULL;
  }
  return h == 0 ? 1 : h;  // the generator word must never be 0
}

double interaction_density(const Challenge& challenge) {
  uint64_t m = std::min<uint64_t>(challenge.num_items, kDensitySample);
  if (m <= 1) return 1.0;
  uint64_t non_zero = 0;
  for (uint64_t i = 1; i < m; ++i) {
    const List<int32_t>& row = challenge.interaction_values[i];
    for (uint64_t j = 0; j < i; ++j) non_zero += row[j] != 0 ? 1 : 0;
  }
  uint64_t pairs = m * (m - 1) / 2;
  return static_cast<double>(non_zero) / static_cast<double>(pairs);
}

uint64_t num_starts(uint64_t n, double interaction_density) {
  bool sparse = interaction_density < kSparseDensity;
  if (n <= kMaxSmallItems) return sparse ? 5 : 4;
  if (n <= kMaxHybridItems) return sparse ? 4 : 3;
  return 3;
}

void keep_top_two(State&& candidate, std::optional<State>& best_start,
                  std::optional<State>& runner_up) {
  // Owned here, so that a candidate that is not kept is released on return.
  State incoming = std::move(candidate);
  if (!best_start || incoming.total_value > best_start->total_value) {
    runner_up.reset();
    if (best_start) runner_up.emplace(std::move(*best_start));
    best_start.reset();
    best_start.emplace(std::move(incoming));
  } else if (!runner_up || incoming.total_value > runner_up->total_value) {
    runner_up.reset();
    runner_up.emplace(std::move(incoming));
  }
}

Solution Solver::solve(const Challenge& challenge, const HyperparameterMap* hyperparameters) {
  Params params = Params::initialize(hyperparameters);
  uint64_t rng_state = seed_rng_state(challenge.seed);
  double density = interaction_density(challenge);
  uint64_t n = challenge.num_items;
  // The row totals and the first step of start 0 (every item added) share one read of
  // the table, the largest piece of memory a solve touches.
  List<int64_t> total_interaction = List<int64_t>::zeroed(n);
  State first_start = State::new_empty(challenge);
  const InteractionRange range = add_every_item_and_total_rows(first_start, total_interaction);
  List<uint64_t> labels =
      compute_specialitems_from_interaction(challenge, total_interaction, bucket_count(n));

  // Declared after the lists, so that they are released first.
  std::optional<State> best_start;
  std::optional<State> runner_up;
  uint64_t starts = num_starts(n, density);
  std::optional<State> second_start;
  for (uint64_t start = 0; start < starts; ++start) {
    State state = start == 0 ? std::move(first_start)
                  : start == 2 ? std::move(*second_start)
                               : State::new_empty(challenge);
    if (start == 2) second_start.reset();
    construct_start(start, state, second_start, labels, total_interaction, params.beta, rng_state);
    if (start != 0) rebuild_windows(state);  // start 0 leaves its windows built
    if (n < kDpItemLimit) {
      dp_refinement(state);
      rebuild_windows(state);
    }
    local_search_vnd(state, range);
    keep_top_two(std::move(state), best_start, runner_up);
  }

  combine_best_starts(challenge, best_start, runner_up, rng_state, range);
  if (!best_start) QKP_FAULT("no start solution");  // at least three starts always run
  List<uint64_t> best_items =
      iterated_local_search(std::move(*best_start), params, density, range);
  best_start.reset();
  return Solution{std::move(best_items)};
}

QkpErrorHandle solve_challenge(const Challenge& challenge, QkpSaveFunction save_solution,
                               const HyperparameterMap* hyperparameters) {
  // Released on every way out, also when the save function unwinds.
  Solution solution = Solver::solve(challenge, hyperparameters);
  QkpErrorHandle error =
      save_solution.table->call(save_solution.context, reinterpret_cast<const QkpSolution*>(&solution));
  qkp::release_error(error);  // an error from the save function is released and ignored
  return nullptr;
}

}  // namespace qor_algorithms::knapsack::vimbo
