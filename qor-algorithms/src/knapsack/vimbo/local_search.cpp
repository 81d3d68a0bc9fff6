// Window local search: a variable-neighbourhood descent that adds one item, or swaps a
// selected in_window item for a lighter, equally heavy or heavier one of the window's
// weight groups, always taking the best move of the first neighbourhood that has one.
#include <algorithm>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

struct Swap {
  uint64_t removed;
  uint64_t added;
};

// The first group whose weight is at least the given weight.
const WeightGroup* first_group_from(const List<WeightGroup>& groups, uint64_t weight) {
  return std::lower_bound(groups.begin(), groups.end(), weight,
                          [](const WeightGroup& group, uint64_t w) { return group.weight < w; });
}

// The unselected item of largest gain (at least 1) among the groups that fit into slack,
// or, only when they hold none, among the fitting below_window items.
std::optional<uint64_t> best_addition(const State& state, uint32_t slack) {
  const Challenge& challenge = *state.challenge;
  std::optional<uint64_t> best;
  int32_t best_gain = 0;
  auto consider = [&](uint64_t item) {
    if (state.selected[item]) return;
    int32_t gain = state.contrib[item];
    if (gain >= 1 && (!best || gain > best_gain)) {
      best = item;
      best_gain = gain;
    }
  };
  for (const WeightGroup& group : state.window_weight_groups) {
    if (group.weight > slack) break;
    for (uint64_t item : group.items) consider(item);
  }
  if (best) return best;
  for (uint64_t item : state.below_window) {
    if (challenge.weights[item] <= slack) consider(item);
  }
  return best;
}

// Best swap of a selected item e (weight w) for an unselected item of the groups whose
// weights lie in [lo, hi], the pairs walked in subset, group and list order; a later
// pair replaces the kept one only when its gain is strictly larger.
std::optional<Swap> best_swap_in_band(const State& state, const List<uint64_t>& subset,
                                      bool lighter) {
  const List<WeightGroup>& groups = state.window_weight_groups;
  std::optional<Swap> best;
  int32_t best_delta = 0;
  for (uint64_t e : subset) {
    uint32_t w = state.challenge->weights[e];
    const WeightGroup* group;
    const WeightGroup* end;
    if (lighter) {
      if (w == 0) continue;
      group = first_group_from(groups, w < 4 ? 0 : w - 4);
      end = first_group_from(groups, w);
    } else {
      group = first_group_from(groups, w);
      if (group == groups.end() || group->weight != w) continue;
      end = group + 1;
    }
    for (; group != end; ++group) {
      for (uint64_t f : group->items) {
        if (state.selected[f]) continue;
        int32_t delta = swap_delta(state, e, f);
        if (delta >= 1 && (!best || delta > best_delta)) {
          best = Swap{e, f};
          best_delta = delta;
        }
      }
    }
  }
  return best;
}

// Best swap for an item up to step units heavier, scored by gain per extra unit.
std::optional<Swap> best_heavier_swap(const State& state, const List<uint64_t>& subset,
                                      uint32_t step) {
  const List<WeightGroup>& groups = state.window_weight_groups;
  std::optional<Swap> best;
  double best_score = 0.0;
  for (uint64_t e : subset) {
    uint32_t w = state.challenge->weights[e];
    uint64_t hi = std::min<uint64_t>(uint64_t{w} + step, UINT32_MAX);
    for (const WeightGroup* group = first_group_from(groups, uint64_t{w} + 1);
         group != groups.end() && group->weight <= hi; ++group) {
      uint32_t extra = group->weight - w;
      for (uint64_t f : group->items) {
        if (state.selected[f]) continue;
        int32_t delta = swap_delta(state, e, f);
        if (delta < 1) continue;
        double score = static_cast<double>(delta) / static_cast<double>(extra);
        if (!best || score > best_score) {
          best = Swap{e, f};
          best_score = score;
        }
      }
    }
  }
  return best;
}

void apply_swap(State& state, const Swap& swap) {
  state.remove_item(swap.removed);
  state.add_item(swap.added);
}

}  // namespace

uint64_t max_moves(uint64_t n) {
  if (n < 1000) return 80;
  if (n < 3000) return 350;
  if (n < 4500) return 320;
  return 220;
}

int32_t swap_delta(const State& state, uint64_t e, uint64_t f) {
  uint32_t delta = static_cast<uint32_t>(state.contrib[f]) - static_cast<uint32_t>(state.contrib[e]) -
                   static_cast<uint32_t>(state.challenge->interaction_values[f][e]);
  return static_cast<int32_t>(delta);
}

void local_search_vnd(State& state) {
  const Challenge& challenge = *state.challenge;
  const uint64_t move_limit = max_moves(challenge.num_items);
  uint32_t moves = 1;
  List<uint64_t> selected_subset;
  for (;;) {
    // A State above the capacity gets no room at all, so that no move adds weight.
    uint32_t slack = state.total_weight > challenge.max_weight
                         ? 0
                         : challenge.max_weight - state.total_weight;
    std::optional<uint64_t> addition;
    if (slack != 0) addition = best_addition(state, slack);
    if (addition) {
      state.add_item(*addition);
    } else {
      selected_subset.clear();
      for (uint64_t item : state.in_window) {
        if (state.selected[item]) selected_subset.push(item);
      }
      std::optional<Swap> swap = best_swap_in_band(state, selected_subset, true);
      if (!swap) {
        if (selected_subset.empty()) return;
        swap = best_swap_in_band(state, selected_subset, false);
      }
      if (!swap) {
        if (slack == 0) return;
        swap = best_heavier_swap(state, selected_subset, std::min<uint32_t>(slack, 4));
      }
      if (!swap) return;
      apply_swap(state, *swap);
    }
    if (moves == move_limit) return;
    ++moves;
  }
}

}  // namespace qor_algorithms::knapsack::vimbo
