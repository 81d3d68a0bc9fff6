// Hybrids of the two best starts: their common items and, when the starts differ
// enough, their union repaired to fit; a hybrid that beats the best start replaces it.
#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// When more than this percentage of the items that either start selects are selected by
// both, their union holds fewer than 18 % more items than their intersection, and no union
// hybrid is built.
constexpr uint64_t kMaxSimilarityForUnion = 85;

// The items that both starts select, in index order, each as long as it still fits (a
// lighter item after one that did not fit may still enter).
State intersection_of(const Challenge& challenge, const State& a, const State& b) {
  State hybrid = State::new_empty(challenge);
  for (uint64_t i = 0; i < challenge.num_items; ++i) {
    if (!a.selected[i] || !b.selected[i]) continue;
    uint32_t weight_after = hybrid.total_weight + challenge.weights[i];  // wraps at 2^32
    if (weight_after <= challenge.max_weight) hybrid.add_item(i);
  }
  return hybrid;
}

// The union of two starts that fit can exceed the capacity; it is repaired as start 0 is,
// by dropping the lowest gain per unit of weight until it fits.
State union_of(const Challenge& challenge, const State& a, const State& b) {
  State hybrid = State::new_empty(challenge);
  for (uint64_t i = 0; i < challenge.num_items; ++i) {
    if (a.selected[i] || b.selected[i]) hybrid.add_item(i);
  }
  if (hybrid.total_weight > challenge.max_weight) drop_until_feasible(hybrid);
  return hybrid;
}

}  // namespace

// Needs a nonzero either_count. The division truncates: 6 of 7 gives 85 and still passes the limit
// for a union, 7 of 8 gives 87 and does not.
uint64_t similarity_percent(uint64_t both_count, uint64_t either_count) {
  return both_count * 100 / either_count;
}

// The jittered score mode makes the two completions the only draws from rng_state in a
// solve. dp_refinement runs whatever the size: the hybrids run only up to
// kMaxHybridItems items, well below kDpItemLimit.
void complete_hybrid(State& hybrid, uint64_t& rng_state, const InteractionRange& range) {
  construct_forward_incremental(hybrid, kScoreJittered, rng_state);
  rebuild_windows(hybrid);
  dp_refinement(hybrid);
  rebuild_windows(hybrid);
  local_search_vnd(hybrid, range);
}

void combine_best_starts(const Challenge& challenge, std::optional<State>& best_start,
                         const std::optional<State>& runner_up, uint64_t& rng_state,
                         const InteractionRange& range) {
  uint64_t n = challenge.num_items;
  if (n > kMaxHybridItems || !best_start || !runner_up) return;
  const State& best = *best_start;
  const State& second = *runner_up;

  std::optional<State> accepted;
  int64_t value_to_beat = best.total_value;
  {
    State intersection = intersection_of(challenge, best, second);
    complete_hybrid(intersection, rng_state, range);
    if (intersection.total_value > best.total_value) {
      value_to_beat = intersection.total_value;
      accepted.emplace(std::move(intersection));
    }
  }

  uint64_t both_count = 0;
  uint64_t either_count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    bool in_best = best.selected[i];
    bool in_second = second.selected[i];
    both_count += in_best && in_second ? 1 : 0;
    either_count += in_best || in_second ? 1 : 0;
  }
  if (either_count != 0 && similarity_percent(both_count, either_count) <= kMaxSimilarityForUnion) {
    State union_hybrid = union_of(challenge, best, second);
    complete_hybrid(union_hybrid, rng_state, range);
    if (union_hybrid.total_value > value_to_beat) {
      accepted.reset();
      accepted.emplace(std::move(union_hybrid));
    }
  }

  if (accepted) {
    best_start.reset();
    best_start.emplace(std::move(*accepted));
  }
}

}  // namespace qor_algorithms::knapsack::vimbo
