// Drop-and-refill construction: select everything, drop the lowest gain per weight
// until the selection fits, then rebuild it by first fit in density order.
#include <algorithm>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

int64_t ratio_of(int32_t gain, uint32_t weight) {
  int64_t scaled = static_cast<int64_t>(gain) * 1000;
  return weight == 0 ? scaled : scaled / static_cast<int64_t>(weight);
}

}  // namespace

int64_t drop_ratio(const State& state, uint64_t i) {
  return ratio_of(state.contrib[i], state.challenge->weights[i]);
}

bool density_order(const State& state, uint64_t a, uint64_t b) {
  const List<uint32_t>& weights = state.challenge->weights;
  return static_cast<int64_t>(state.contrib[a]) * static_cast<int64_t>(weights[b]) >
         static_cast<int64_t>(state.contrib[b]) * static_cast<int64_t>(weights[a]);
}

void drop_until_feasible(State& state) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  // Fields that keep n entries for the life of the State. The scan reads a weight only
  // for a selected item, so only a selected item beyond the weight list is a fault.
  if (state.selected.size() < n) qkp::raise_index_fault(n - 1, state.selected.size(), __FILE__, __LINE__);
  if (state.contrib.size() < n) qkp::raise_index_fault(n - 1, state.contrib.size(), __FILE__, __LINE__);
  const bool* selected = state.selected.data();
  const int32_t* contrib = state.contrib.data();
  const uint32_t* weights = challenge.weights.data();
  const uint64_t weight_count = challenge.weights.size();
  while (state.total_weight > challenge.max_weight) {
    // Lowest ratio first; the lowest index among equal ratios.
    uint64_t victim = 0;
    int64_t lowest = INT64_MAX;
    for (uint64_t i = 0; i < n; ++i) {
      if (!selected[i]) continue;
      if (i >= weight_count) qkp::raise_index_fault(i, weight_count, __FILE__, __LINE__);
      int64_t ratio = ratio_of(contrib[i], weights[i]);
      if (ratio < lowest) {
        lowest = ratio;
        victim = i;
      }
    }
    state.remove_item(victim);
  }
}

bool refill_pass(State& state, List<uint64_t>& order) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  // Sorted in place: equal items keep the order the previous pass left. Zero weights
  // can make the comparison inconsistent; the stable merge sort still ends with a
  // permutation.
  std::stable_sort(order.begin(), order.end(),
                   [&state](uint64_t a, uint64_t b) { return density_order(state, a, b); });

  List<bool> members = List<bool>::zeroed(n);
  uint32_t room = challenge.max_weight;
  for (uint64_t item : order) {
    uint32_t weight = challenge.weights[item];
    if (weight <= room) {
      members[item] = true;
      room -= weight;
    }
  }
  return apply_target_selection(state, members);
}

void build_initial_solution(State& state) {
  uint64_t n = state.challenge->num_items;
  for (uint64_t i = 0; i < n; ++i) state.add_item(i);
  drop_and_refill(state);
}

void drop_and_refill(State& state) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  drop_until_feasible(state);

  List<uint64_t> order = List<uint64_t>::with_capacity(n);
  for (uint64_t i = 0; i < n; ++i) order.push(i);
  for (int pass = 0; pass < 3; ++pass) {
    if (!refill_pass(state, order)) break;
  }

  // The windows as rebuild_windows computes them, for n = 0 too (all three empty).
  List<uint64_t> labels = compute_specialitems_from_contrib(challenge, state.contrib, bucket_count(n));
  uint64_t threshold = find_specialitem_threshold(labels, challenge.weights, challenge.max_weight);
  set_windows_from_specialitems(state, labels, threshold);
}

}  // namespace qor_algorithms::knapsack::vimbo
