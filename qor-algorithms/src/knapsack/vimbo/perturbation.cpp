// The perturbation of the iterated local search: remove some selected items in one of
// six orders, reinsert unselected items that fit in a matching order, then improve.
#include <algorithm>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// Two's-complement helpers on the 32-bit patterns, so that wrapping stays defined.
int32_t wrap_neg32(uint32_t x) { return static_cast<int32_t>(0u - x); }
int32_t wrap_sub32(int32_t a, uint32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - b);
}
uint32_t low32(int64_t x) { return static_cast<uint32_t>(static_cast<uint64_t>(x)); }

struct RemovalEntry {
  uint64_t item;
  int32_t key;
};

// A reinsertion candidate with its sort key; `secondary` breaks ties only in the
// weight-then-gain order and is 0 elsewhere.
struct KeyedCandidate {
  int64_t key;
  int64_t secondary;
  uint64_t item;
};

int64_t contrib_key(int32_t c) { return wrap_neg32(static_cast<uint32_t>(c)); }

// Minus the sum of the first min(n, row length, 100) entries of the item's row and a
// tenth of its gain.
int64_t interaction_prefix_key(const State& state, uint64_t i, int32_t c) {
  const Challenge& challenge = *state.challenge;
  const List<int32_t>& row = challenge.interaction_values[i];
  uint64_t m = std::min<uint64_t>(std::min<uint64_t>(challenge.num_items, row.size()), 100);
  int64_t prefix = 0;
  for (uint64_t j = 0; j < m; ++j) prefix += row.data()[j];
  return -(prefix + static_cast<int64_t>(c / 10));
}

int64_t scaled_density_key(int32_t c, uint32_t w) {
  if (w == 0) return INT64_MIN;
  return -((static_cast<int64_t>(c) * 100) / static_cast<int64_t>(w));
}

int64_t weight_squared_contrib_key(int32_t c, uint32_t w) {
  uint64_t squared = static_cast<uint64_t>(w) * w;
  uint64_t product = squared * static_cast<uint64_t>(static_cast<int64_t>(c));
  return static_cast<int64_t>(product) / -100;
}

int64_t frequency_density_key(int32_t c, uint32_t w, uint16_t count) {
  uint64_t base = std::max<uint32_t>(w, 1);
  // The square of a weight above 2^31.5 reads as a negative divisor, by design of the key.
  auto divisor = static_cast<int64_t>(base * base);
  return 50 * static_cast<int64_t>(count) - (static_cast<int64_t>(c) * 10000) / divisor;
}

KeyedCandidate reinsertion_key(const State& state, uint64_t strategy, uint64_t i) {
  int32_t c = state.contrib[i];
  uint32_t w = state.challenge->weights[i];
  switch (strategy) {
    case kByGain:
      return {contrib_key(c), 0, i};
    case kByWeight:  // weight ascending, then gain descending
      return {static_cast<int64_t>(w), -static_cast<int64_t>(c), i};
    case kByInteractionPrefix:
      return {interaction_prefix_key(state, i, c), 0, i};
    case kByDensity:
      return {scaled_density_key(c, w), 0, i};
    case kByWeightSquaredGain:
      return {weight_squared_contrib_key(c, w), 0, i};
    default:  // kBySelectionCount: the strategy is a round number mod 6
      return {frequency_density_key(c, w, state.selection_count[i]), 0, i};
  }
}

// Inline into the removal loop, so that no key costs a call.
[[gnu::always_inline]] inline int32_t removal_key_of(const State& state, uint64_t strategy, uint64_t i) {
  const Challenge& challenge = *state.challenge;
  int32_t c = state.contrib[i];
  switch (strategy) {
    case kByGain:
      return c;
    case kByWeight:
      return wrap_neg32(challenge.weights[i]);
    case kByInteractionPrefix:
      return wrap_sub32(c, challenge.values[i]);
    case kByDensity: {
      uint32_t w = challenge.weights[i];
      int64_t scaled = static_cast<int64_t>(c) * 1000;
      int64_t q = w == 0 ? scaled : scaled / static_cast<int64_t>(w);
      return wrap_neg32(low32(q));
    }
    case kByWeightSquaredGain: {
      uint32_t w = challenge.weights[i];
      if (w == 0) return -1;
      int64_t q = (static_cast<int64_t>(c) * 100) / static_cast<int64_t>(w);
      return static_cast<int32_t>(low32(q) - w);
    }
    default:  // kBySelectionCount: the strategy is a round number mod 6
      return wrap_sub32(c, state.selection_count[i]);
  }
}

}  // namespace

int32_t removal_key(const State& state, uint64_t strategy, uint64_t i) {
  return removal_key_of(state, strategy, i);
}

uint64_t removal_count(uint64_t selected_count, uint64_t ils_round, uint64_t stall_count,
                       uint64_t perturbation_strength_base) {
  uint64_t by_round = perturbation_strength_base + ils_round / 2;
  uint64_t by_stall = std::max<uint64_t>(selected_count / 10, 1) * (stall_count / 2 + 1);
  uint64_t by_size = selected_count / 3;
  return std::min({by_round, by_stall, by_size});
}

void reinsertion_order(const State& state, uint64_t strategy, List<uint64_t>& candidates) {
  List<KeyedCandidate> keyed;
  KeyedCandidate* next = resized_for_writing(keyed, candidates.size());
  for (uint64_t item : candidates) *next++ = reinsertion_key(state, strategy, item);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const KeyedCandidate& a, const KeyedCandidate& b) {
                     if (a.key != b.key) return a.key < b.key;
                     return a.secondary < b.secondary;
                   });
  for (uint64_t k = 0; k < keyed.size(); ++k) candidates.data()[k] = keyed.data()[k].item;
}

void perturb_and_rebuild(State& state, uint64_t perturbation_strategy, uint64_t ils_round,
                         uint64_t stall_count, uint64_t perturbation_strength_base,
                         const InteractionRange& range) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;

  uint64_t selected_count = 0;
  for (bool flag : state.selected) selected_count += flag ? 1 : 0;

  uint64_t count = removal_count(selected_count, ils_round, stall_count, perturbation_strength_base);
  {
    List<RemovalEntry> removal_list;
    RemovalEntry* next = resized_for_writing(removal_list, selected_count);
    for (uint64_t i = 0; i < n; ++i) {
      if (state.selected[i]) *next++ = {i, removal_key_of(state, perturbation_strategy, i)};
    }
    std::stable_sort(removal_list.begin(), removal_list.end(),
                     [](const RemovalEntry& a, const RemovalEntry& b) { return a.key < b.key; });
    // count never exceeds selected_count / 3, so the list holds that many entries.
    for (uint64_t k = 0; k < count; ++k) state.remove_item(removal_list[k].item);
  }

  {
    List<uint64_t> candidates;
    uint64_t* next = resized_for_writing(candidates, n - (selected_count - count));
    for (uint64_t i = 0; i < n; ++i) {
      if (!state.selected[i]) *next++ = i;
    }
    reinsertion_order(state, perturbation_strategy, candidates);
    for (uint64_t item : candidates) {
      uint32_t weight_after = state.total_weight + challenge.weights[item];  // wraps at 2^32
      if (weight_after <= challenge.max_weight) state.add_item(item);
    }
  }

  if (n < kDpItemLimit) rebuild_windows(state);
  local_search_vnd(state, range);
}

}  // namespace qor_algorithms::knapsack::vimbo
