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

// The lists that the swap scans read for every pair, taken once. Flags and gains keep n
// entries for the life of the State, so an item below limit indexes both.
struct PairLists {
  const bool* selected;
  const int32_t* contrib;
  const List<int32_t>* rows;
  uint64_t limit;
  uint64_t row_count;
};

PairLists pair_lists(const State& state) {
  uint64_t limit = std::min(state.selected.size(), state.contrib.size());
  const List<List<int32_t>>& rows = state.challenge->interaction_values;
  return {state.selected.data(), state.contrib.data(), rows.data(), limit, rows.size()};
}

void check_item(const PairLists& lists, uint64_t i) {
  if (i >= lists.limit) qkp::raise_index_fault(i, lists.limit, __FILE__, __LINE__);
}

// The selected in_window items, taken group by group (the groups hold exactly the
// in_window items) so that the items of one weight lie together, ascending by weight.
// Each is tested once here against the lists that the swap scans then read unchecked.
void collect_selected_subset(const State& state, List<uint64_t>& subset) {
  const PairLists lists = pair_lists(state);
  const uint64_t weight_count = state.challenge->weights.size();
  subset.clear();
  for (const WeightGroup& group : state.window_weight_groups) {
    for (uint64_t item : group.items) {
      check_item(lists, item);
      if (!lists.selected[item]) continue;
      if (item >= weight_count) qkp::raise_index_fault(item, weight_count, __FILE__, __LINE__);
      subset.push(item);
    }
  }
}

// The part of the weight-ordered subset whose weights lie from lo to hi.
struct SubsetRange {
  const uint64_t* begin;
  const uint64_t* end;
};

SubsetRange subset_range(const List<uint64_t>& subset, const uint32_t* weights, int64_t lo, int64_t hi) {
  auto weight_below = [weights](uint64_t e, int64_t w) { return int64_t{weights[e]} < w; };
  const uint64_t* begin = std::lower_bound(subset.begin(), subset.end(), lo, weight_below);
  const uint64_t* end = std::lower_bound(begin, subset.end(), hi + 1, weight_below);
  return {begin, end};
}

// Calls visit(e, f, delta, extra) for every swap of a selected e of the subset for an
// unselected f of the window's groups with weights[e] − weights[f] between min_gap and
// max_gap, extra being weights[f] − weights[e]. The pairs come row by row of
// interaction_values, each unselected f in group and list order and then its e in
// subset order, since the columns of one row lie together in memory while the rows lie
// far apart. The subset holds the selected in_window items ordered by weight.
template <class Visit>
void for_each_swap_by_row(const State& state, const List<uint64_t>& subset, int64_t min_gap,
                          int64_t max_gap, Visit&& visit) {
  const PairLists lists = pair_lists(state);
  const uint32_t* weights = state.challenge->weights.data();
  for (const WeightGroup& f_group : state.window_weight_groups) {
    const int64_t f_weight = f_group.weight;
    const SubsetRange range = subset_range(subset, weights, f_weight + min_gap, f_weight + max_gap);
    if (range.begin == range.end) continue;
    for (uint64_t f : f_group.items) {
      check_item(lists, f);
      if (lists.selected[f]) continue;
      if (f >= lists.row_count) qkp::raise_index_fault(f, lists.row_count, __FILE__, __LINE__);
      const List<int32_t>& row_list = lists.rows[f];
      const int32_t* row = row_list.data();
      const uint64_t row_length = row_list.size();
      const uint32_t contrib_f = static_cast<uint32_t>(lists.contrib[f]);
      for (const uint64_t* at = range.begin; at != range.end; ++at) {
        const uint64_t e = *at;
        if (e >= row_length) qkp::raise_index_fault(e, row_length, __FILE__, __LINE__);
        // swap_delta(e, f), wrapping at 32 bits.
        int32_t delta = static_cast<int32_t>(contrib_f - static_cast<uint32_t>(lists.contrib[e]) -
                                             static_cast<uint32_t>(row[e]));
        visit(e, f, delta, static_cast<uint32_t>(f_weight - int64_t{weights[e]}));
      }
    }
  }
}

// The pairs are met row by row, not in the walking order that decides ties (e in
// in_window order, which is ascending; then the groups; then list order). Among equal
// scores the pair first in walking order wins: the one with the smaller e, and for the
// same e the f met first, which is also the one met first here.
struct BestSwap {
  std::optional<Swap> swap;
  template <class Score>
  void offer(uint64_t e, uint64_t f, Score score, Score& best_score) {
    if (!swap || score > best_score || (score == best_score && e < swap->removed)) {
      swap = Swap{e, f};
      best_score = score;
    }
  }
};

// Best swap of a selected item e of weight w for an unselected item of the groups of
// weights w − 4 (or 0) to w − 1 (lighter), or of weight w; the largest gain wins.
std::optional<Swap> best_swap_in_band(const State& state, const List<uint64_t>& subset, bool lighter) {
  BestSwap best;
  int32_t best_delta = 0;
  for_each_swap_by_row(state, subset, lighter ? 1 : 0, lighter ? 4 : 0,
                       [&](uint64_t e, uint64_t f, int32_t delta, uint32_t) {
                         if (delta >= 1) best.offer(e, f, delta, best_delta);
                       });
  return best.swap;
}

// Best swap for an item up to step units heavier, scored by gain per extra unit.
std::optional<Swap> best_heavier_swap(const State& state, const List<uint64_t>& subset, uint32_t step) {
  BestSwap best;
  double best_score = 0.0;
  for_each_swap_by_row(state, subset, -int64_t{step}, -1,
                       [&](uint64_t e, uint64_t f, int32_t delta, uint32_t extra) {
                         if (delta < 1) return;
                         double score = static_cast<double>(delta) / static_cast<double>(extra);
                         best.offer(e, f, score, best_score);
                       });
  return best.swap;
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
      collect_selected_subset(state, selected_subset);
      if (selected_subset.empty()) return;  // no swap neighbourhood can find a move
      std::optional<Swap> swap = best_swap_in_band(state, selected_subset, true);
      if (!swap) swap = best_swap_in_band(state, selected_subset, false);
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
