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

namespace {

// Every drop_ratio lies within ±2^41 (a 32-bit gain times 1000), so this start stands
// above all of them, as the largest 64-bit value does.
constexpr int64_t kAboveEveryRatio = int64_t{1} << 42;
// The fast scan keeps one threshold per weight; heavier weights take the dividing scan.
constexpr uint32_t kLargestTableWeight = 254;
// The slot of an item that is no longer selected: its threshold admits no gain.
constexpr uint8_t kNotSelected = 255;
// Items updated and tested together in the removal pass.
constexpr uint64_t kDropBlock = 4;

int64_t floor_div_1000(int64_t x) { return x >= 0 ? x / 1000 : -((999 - x) / 1000); }

// The running minimum of the drop scan, tested without division. For an integer L,
// trunc(a / b) < L exactly when a < L·b (L > 0) or a ≤ (L − 1)·b (L ≤ 0), with a = gain
// × 1000 and a weight of 0 counting as 1 (its ratio is a itself); for a whole gain that
// is gain ≤ floor((scale·b + adjust) / 1000), one threshold per weight, renewed only
// when the minimum moves. The products stay within ±2^51.
struct LowestRatio {
  int64_t threshold[256];  // by slot: the weight of a selected item, or kNotSelected
  uint32_t largest_weight;
  uint64_t item = 0;

  explicit LowestRatio(uint32_t largest) : largest_weight(largest) {
    renew(kAboveEveryRatio, -1);
    threshold[kNotSelected] = INT64_MIN;
  }
  void renew(int64_t scale, int64_t adjust) {
    for (uint32_t w = 0; w <= largest_weight; ++w) {
      threshold[w] = floor_div_1000(scale * int64_t{w == 0 ? 1 : w} + adjust);
    }
  }
  bool beaten_by(int32_t gain, uint8_t slot) const { return gain <= threshold[slot]; }
  void take(int32_t gain, uint32_t weight, uint64_t k) {
    int64_t lowest = ratio_of(gain, weight);
    renew(lowest > 0 ? lowest : lowest - 1, lowest > 0 ? -1 : 0);
    item = k;
  }
};

// The selected item with the smallest drop_ratio, the lowest index among equals.
uint64_t lowest_ratio_item(const int32_t* contrib, const uint8_t* slots, const uint32_t* weights,
                           uint64_t n, uint32_t largest_weight) {
  LowestRatio lowest(largest_weight);
  for (uint64_t k = 0;; ++k) {
    // Up to the next item that moves the minimum: an innermost loop without calls, which
    // the metering charges once when it is left rather than in every round.
    while (k < n && !lowest.beaten_by(contrib[k], slots[k])) ++k;
    if (k == n) return lowest.item;
    lowest.take(contrib[k], weights[k], k);
  }
}

// State::remove_item(victim), with the search for the next victim in the same pass over
// the gains: each gain is tested as soon as the removal has changed it.
uint64_t remove_and_find_next(State& state, uint8_t* slots, uint64_t victim, uint32_t largest_weight) {
  const Challenge& challenge = *state.challenge;
  const uint64_t n = challenge.num_items;
  int32_t* contrib = state.contrib.data();
  const uint32_t* weights = challenge.weights.data();
  remove_from_totals(state, victim);
  const List<int32_t>& row_list = challenge.interaction_values[victim];
  qkp::check_indices_below(n, row_list.size());
  const int32_t* row = row_list.data();
  state.selected.data()[victim] = false;
  slots[victim] = kNotSelected;
  LowestRatio lowest(largest_weight);
  auto update = [&](uint64_t k) {
    int32_t gain = static_cast<int32_t>(static_cast<uint32_t>(contrib[k]) - static_cast<uint32_t>(row[k]));
    contrib[k] = gain;
    return gain;
  };
  // Blocks of four: every gain of a block is updated and tested against the thresholds
  // of the block's start, in one stretch without branches. Only a block in which some
  // item beats them is gone through again item by item, each gain tested against the
  // thresholds that the items before it left, as a plain scan would.
  const uint64_t blocked = n - n % kDropBlock;
  uint64_t k = 0;
  while (k < blocked) {
    // An innermost loop without calls, which the metering charges once when it is left.
    for (; k < blocked; k += kDropBlock) {
      bool moves = false;
      for (uint64_t j = 0; j < kDropBlock; ++j) moves |= lowest.beaten_by(update(k + j), slots[k + j]);
      if (moves) break;
    }
    if (k == blocked) break;
    for (uint64_t j = k; j < k + kDropBlock; ++j) {
      if (lowest.beaten_by(contrib[j], slots[j])) lowest.take(contrib[j], weights[j], j);
    }
    k += kDropBlock;
  }
  for (; k < n; ++k) {
    int32_t gain = update(k);
    if (lowest.beaten_by(gain, slots[k])) lowest.take(gain, weights[k], k);
  }
  return lowest.item;
}

// The scan as defined, one division per selected item, for weights beyond the fast
// test's reach or a weight list shorter than num_items.
void drop_by_division(State& state) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  const bool* selected = state.selected.data();
  const int32_t* contrib = state.contrib.data();
  const uint32_t* weights = challenge.weights.data();
  const uint64_t weight_count = challenge.weights.size();
  while (state.total_weight > challenge.max_weight) {
    uint64_t victim = 0;
    int64_t lowest = INT64_MAX;
    for (uint64_t i = 0; i < n; ++i) {
      if (!selected[i]) continue;
      qkp::check_index(i, weight_count);
      int64_t ratio = ratio_of(contrib[i], weights[i]);
      if (ratio < lowest) {
        lowest = ratio;
        victim = i;
      }
    }
    state.remove_item(victim);
  }
}

}  // namespace

void drop_until_feasible(State& state) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  // Fields that keep n entries for the life of the State. The scan reads a weight only
  // for a selected item, so only a selected item beyond the weight list is a fault.
  qkp::check_indices_below(n, state.selected.size());
  qkp::check_indices_below(n, state.contrib.size());
  if (state.total_weight <= challenge.max_weight) return;
  uint32_t largest_weight = 0;
  bool fast = challenge.weights.size() >= n;
  for (uint64_t k = 0; fast && k < n; ++k) largest_weight = std::max(largest_weight, challenge.weights.data()[k]);
  if (!fast || largest_weight > kLargestTableWeight) {
    drop_by_division(state);
    return;
  }
  // Each item's weight while it is selected: the threshold that its gain is tested against.
  List<uint8_t> slots = List<uint8_t>::zeroed(n);
  for (uint64_t k = 0; k < n; ++k) {
    slots[k] = state.selected.data()[k] ? static_cast<uint8_t>(challenge.weights.data()[k]) : kNotSelected;
  }
  // Lowest ratio first; the lowest index among equal ratios.
  uint64_t victim = lowest_ratio_item(state.contrib.data(), slots.data(), challenge.weights.data(), n, largest_weight);
  for (;;) {
    if (state.total_weight - challenge.weights.data()[victim] <= challenge.max_weight) {
      state.remove_item(victim);  // the last removal: no next victim to look for
      return;
    }
    victim = remove_and_find_next(state, slots.data(), victim, largest_weight);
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

  List<uint64_t> order;
  uint64_t* next = resized_for_writing(order, n);
  for (uint64_t i = 0; i < n; ++i) next[i] = i;
  for (int pass = 0; pass < 3; ++pass) {
    if (!refill_pass(state, order)) break;
  }

  // The windows as rebuild_windows computes them, for n = 0 too (all three empty).
  List<uint64_t> labels = compute_specialitems_from_contrib(challenge, state.contrib, bucket_count(n));
  uint64_t threshold = find_specialitem_threshold(labels, challenge.weights, challenge.max_weight);
  set_windows_from_specialitems(state, labels, threshold);
}

}  // namespace qor_algorithms::knapsack::vimbo
