// Greedy constructions: whole density-label groups while they fit, or up to the first
// group that overflows and then a repair, each completed by one greedy fill pass.
#include <algorithm>
#include <cmath>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// Truncates toward zero, saturating at the signed 64-bit limits; not-a-number gives 0.
int64_t float_to_i64(float x) {
  // Not-a-number fails both comparisons below, so it must be caught before the cast, which is
  // undefined for it.
  if (std::isnan(x)) return 0;
  // The bound is 2^63, exact as a float while INT64_MAX is not; casting a value that large would
  // be undefined.
  if (x >= 9223372036854775808.0f) return INT64_MAX;
  if (x <= -9223372036854775808.0f) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// The gain and the key, inline into the candidate loops so that no key costs a call.
[[gnu::always_inline]] inline float gain_of(const State& state, const List<int64_t>& total_interaction,
                                            float beta, uint64_t i) {
  float c = static_cast<float>(state.contrib[i]);
  if (beta <= 0.0f) return c;
  float v = static_cast<float>(state.challenge->values[i]);
  float t = static_cast<float>(total_interaction[i]);
  float d = c - v;
  float twice = d + d;
  float e = twice - t;
  float p = beta * e;
  return p + c;
}

[[gnu::always_inline]] inline int64_t key_of(const State& state, const List<int64_t>& total_interaction,
                                             float beta, uint64_t i) {
  float gain = gain_of(state, total_interaction, beta, i);
  float scaled = gain * 1000.0f;
  int64_t key = float_to_i64(scaled);
  uint32_t weight = state.challenge->weights[i];
  if (weight != 0) key /= static_cast<int64_t>(weight);
  return key;
}

List<GreedyCandidate> greedy_candidates(const State& state, const List<int64_t>& total_interaction,
                                        float beta, bool want_selected) {
  uint64_t n = state.challenge->num_items;
  uint64_t count = 0;
  for (uint64_t i = 0; i < n; ++i) count += state.selected[i] == want_selected ? 1 : 0;
  List<GreedyCandidate> candidates;
  GreedyCandidate* next = resized_for_writing(candidates, count);
  for (uint64_t i = 0; i < n; ++i) {
    if (state.selected.data()[i] == want_selected) *next++ = {i, key_of(state, total_interaction, beta, i)};
  }
  return candidates;
}

// The number of label groups, from position 0 upward, whose running weight stays
// within max_weight; groups.size() when every group fits.
uint64_t fitting_group_count(const List<List<uint64_t>>& groups, const List<uint32_t>& weights,
                             uint32_t max_weight) {
  // Counting stops at the first overflow, even if a later group would fit. Group weights 4, 5, 3
  // under a limit of 10 run 4, 9, 12 and give 2, which is also the position of the overflowing
  // group.
  uint32_t running = 0;
  for (uint64_t g = 0; g < groups.size(); ++g) {
    uint32_t group_weight = 0;
    for (uint64_t item : groups[g]) group_weight += weights[item];
    running += group_weight;
    if (running > max_weight) return g;
  }
  return groups.size();
}

// Adds the members of the groups first to end − 1, each unless already selected.
void add_groups(State& state, const List<List<uint64_t>>& groups, uint64_t first, uint64_t end) {
  for (uint64_t g = first; g < end; ++g) {
    for (uint64_t item : groups[g]) {
      if (!state.selected[item]) state.add_item(item);
    }
  }
}

// The repair of construct_groups_with_repair once the overflowing group is in: remove the
// lowest-keyed items until the selection fits again, then fill.
void repair_and_fill(State& state, const List<int64_t>& total_interaction, float beta) {
  const Challenge& challenge = *state.challenge;
  List<GreedyCandidate> candidates = selected_greedy_candidates(state, total_interaction, beta);
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const GreedyCandidate& a, const GreedyCandidate& b) { return a.key < b.key; });
  for (const GreedyCandidate& candidate : candidates) {
    if (state.total_weight <= challenge.max_weight) break;
    if (state.selected[candidate.item]) state.remove_item(candidate.item);
  }
  greedy_fill_with_beta(state, total_interaction, beta);
}

}  // namespace

float beta_adjusted_gain(const State& state, const List<int64_t>& total_interaction, float beta,
                         uint64_t i) {
  return gain_of(state, total_interaction, beta, i);
}

int64_t greedy_key(const State& state, const List<int64_t>& total_interaction, float beta,
                   uint64_t i) {
  return key_of(state, total_interaction, beta, i);
}

List<GreedyCandidate> unselected_greedy_candidates(const State& state,
                                                   const List<int64_t>& total_interaction,
                                                   float beta) {
  return greedy_candidates(state, total_interaction, beta, false);
}

List<GreedyCandidate> selected_greedy_candidates(const State& state,
                                                 const List<int64_t>& total_interaction,
                                                 float beta) {
  return greedy_candidates(state, total_interaction, beta, true);
}

// Keys are computed once and fix the visiting order, although each addition can change the gains
// of the items still to come. Every candidate is looked at once, so an item skipped here is not
// tried again in this pass.
void greedy_fill_with_beta(State& state, const List<int64_t>& total_interaction, float beta) {
  List<GreedyCandidate> candidates = unselected_greedy_candidates(state, total_interaction, beta);
  if (candidates.empty()) return;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const GreedyCandidate& a, const GreedyCandidate& b) { return a.key > b.key; });
  const Challenge& challenge = *state.challenge;
  for (const GreedyCandidate& candidate : candidates) {
    uint64_t i = candidate.item;
    uint32_t weight_after = state.total_weight + challenge.weights[i];
    // Skips instead of stopping, because a later candidate may be lighter: with room for 5, an
    // item of weight 8 is passed over and one of weight 3 still goes in.
    if (weight_after > challenge.max_weight) continue;
    // The gain as the additions of this pass left it, not as it was keyed.
    if (state.contrib[i] < 1) continue;
    state.add_item(i);
  }
}

void construct_from_specialitems(State& state, const List<uint64_t>& labels,
                                 const List<int64_t>& total_interaction, float beta) {
  const Challenge& challenge = *state.challenge;
  List<List<uint64_t>> groups = group_by_specialitem(labels, challenge.num_items);
  uint64_t fitting = fitting_group_count(groups, challenge.weights, challenge.max_weight);
  add_groups(state, groups, 0, fitting);
  greedy_fill_with_beta(state, total_interaction, beta);
}

void construct_groups_with_repair(State& state, const List<uint64_t>& labels,
                                  const List<int64_t>& total_interaction, float beta) {
  const Challenge& challenge = *state.challenge;
  List<List<uint64_t>> groups = group_by_specialitem(labels, challenge.num_items);
  uint64_t overflowing = fitting_group_count(groups, challenge.weights, challenge.max_weight);
  if (overflowing == groups.size()) {
    construct_from_specialitems(state, labels, total_interaction, beta);
    return;
  }
  // Take the groups up to and including the one that overflows, then repair.
  add_groups(state, groups, 0, overflowing + 1);
  repair_and_fill(state, total_interaction, beta);
}

void construct_label_group_starts(State& from_groups, State& with_repair, const List<uint64_t>& labels,
                                  const List<int64_t>& total_interaction, float beta) {
  const Challenge& challenge = *from_groups.challenge;
  List<List<uint64_t>> groups = group_by_specialitem(labels, challenge.num_items);
  uint64_t fitting = fitting_group_count(groups, challenge.weights, challenge.max_weight);
  add_groups(from_groups, groups, 0, fitting);
  // Both constructions add these groups first, in this order, to a fresh State.
  with_repair.selected.assign(from_groups.selected);
  with_repair.contrib.assign(from_groups.contrib);
  with_repair.total_value = from_groups.total_value;
  with_repair.total_weight = from_groups.total_weight;
  greedy_fill_with_beta(from_groups, total_interaction, beta);
  // When every group fits, construct_groups_with_repair is construct_from_specialitems.
  if (fitting != groups.size()) {
    add_groups(with_repair, groups, fitting, fitting + 1);
    repair_and_fill(with_repair, total_interaction, beta);
  } else {
    greedy_fill_with_beta(with_repair, total_interaction, beta);
  }
}

}  // namespace qor_algorithms::knapsack::vimbo
