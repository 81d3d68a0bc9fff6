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

// A selected in_window item and its gain as the round began.
struct SubsetEntry {
  int32_t gain;
  uint64_t item;
};

// The selected in_window items of one weight group, entries [begin, end) of the subset.
struct SubsetRun {
  uint32_t weight;
  uint64_t begin;
  uint64_t end;
};

// The selected in_window items, one run per weight group in ascending weight, each run
// ordered by ascending gain, so that a scan over a run meets the largest bound on a
// swap's gain first and can stop at the first e whose bound cannot count. The buffers
// are kept from round to round.
struct SelectedSubset {
  List<SubsetEntry> entries;
  List<SubsetRun> runs;
  int32_t smallest_gain = 0;
  int32_t largest_gain = 0;
  uint64_t largest_item = 0;
};

// A total order (gain, then index), so the arrangement is the same on every machine and
// with either sort: short runs by insertion, which makes no call (each call would commit
// the metering), longer ones by std::sort.
void sort_run(SubsetEntry* begin, SubsetEntry* end) {
  auto before = [](const SubsetEntry& a, const SubsetEntry& b) {
    return a.gain != b.gain ? a.gain < b.gain : a.item < b.item;
  };
  if (end - begin > 64) {
    std::sort(begin, end, before);
    return;
  }
  for (SubsetEntry* next = begin + 1; next < end; ++next) {
    SubsetEntry entry = *next;
    SubsetEntry* at = next;
    for (; at > begin && before(entry, at[-1]); --at) *at = at[-1];
    *at = entry;
  }
}

// Each item is tested once here against the lists that the swap scans then read
// unchecked.
void collect_selected_subset(const State& state, SelectedSubset& subset) {
  const PairLists lists = pair_lists(state);
  const uint64_t weight_count = state.challenge->weights.size();
  subset.entries.clear();
  subset.runs.clear();
  subset.smallest_gain = INT32_MAX;
  subset.largest_gain = INT32_MIN;
  subset.largest_item = 0;
  for (const WeightGroup& group : state.window_weight_groups) {
    const uint64_t begin = subset.entries.size();
    for (uint64_t item : group.items) {
      qkp::check_index(item, lists.limit);
      if (!lists.selected[item]) continue;
      qkp::check_index(item, weight_count);
      const int32_t gain = lists.contrib[item];
      subset.entries.push({gain, item});
      subset.smallest_gain = std::min(subset.smallest_gain, gain);
      subset.largest_gain = std::max(subset.largest_gain, gain);
      subset.largest_item = std::max(subset.largest_item, item);
    }
    const uint64_t end = subset.entries.size();
    if (begin == end) continue;
    sort_run(subset.entries.begin() + begin, subset.entries.begin() + end);
    subset.runs.push({group.weight, begin, end});
  }
}

// The runs whose weights lie from lo to hi.
struct RunRange {
  const SubsetRun* begin;
  const SubsetRun* end;
};

RunRange run_range(const SelectedSubset& subset, int64_t lo, int64_t hi) {
  auto weight_below = [](const SubsetRun& run, int64_t w) { return int64_t{run.weight} < w; };
  const SubsetRun* begin = std::lower_bound(subset.runs.begin(), subset.runs.end(), lo, weight_below);
  const SubsetRun* end = std::lower_bound(begin, subset.runs.end(), hi + 1, weight_below);
  return {begin, end};
}

// swap_delta(e, f) = contrib[f] − contrib[e] − row_f[e] wraps at 32 bits. When it cannot
// wrap for any e of the subset, it is at most contrib[f] − contrib[e] − (the table's
// smallest entry), the bound that the scans stop on.
bool delta_cannot_wrap(int32_t contrib_f, const SelectedSubset& subset, const InteractionRange& range) {
  int64_t highest = int64_t{contrib_f} - subset.smallest_gain - range.smallest;
  int64_t lowest = int64_t{contrib_f} - subset.largest_gain - range.largest;
  return highest <= INT32_MAX && lowest >= INT32_MIN;
}

// A row too short for one of the e of the runs is a fault, raised for the first such e in
// the order of the selected subset by weight and index.
void check_row_length(const SelectedSubset& subset, RunRange runs, uint64_t row_length) {
  for (const SubsetRun* run = runs.begin; run != runs.end; ++run) {
    uint64_t first = UINT64_MAX;
    for (uint64_t k = run->begin; k < run->end; ++k) {
      uint64_t e = subset.entries.data()[k].item;
      if (e >= row_length) first = std::min(first, e);
    }
    if (first != UINT64_MAX) qkp::raise_index_fault(first, row_length);
  }
}

// Calls visit(e, f, delta, extra) for the swaps of a selected e of the subset for an
// unselected f of the window's groups with weights[e] − weights[f] between min_gap and
// max_gap, extra being weights[f] − weights[e], and may leave out the rest of a run as
// soon as hopeless(bound, extra) says that no pair with a delta of at most bound can
// count. The pairs come row by row of interaction_values, each unselected f in group and
// list order and then the runs of its e, since the columns of one row lie together in
// memory while the rows lie far apart.
template <class Visit, class Hopeless>
void for_each_swap_by_row(const State& state, const SelectedSubset& subset, const InteractionRange& range,
                          int64_t min_gap, int64_t max_gap, Visit&& visit, Hopeless&& hopeless) {
  const PairLists lists = pair_lists(state);
  const SubsetEntry* entries = subset.entries.data();
  for (const WeightGroup& f_group : state.window_weight_groups) {
    const int64_t f_weight = f_group.weight;
    const RunRange runs = run_range(subset, f_weight + min_gap, f_weight + max_gap);
    if (runs.begin == runs.end) continue;
    for (uint64_t f : f_group.items) {
      qkp::check_index(f, lists.limit);
      if (lists.selected[f]) continue;
      qkp::check_index(f, lists.row_count);
      const List<int32_t>& row_list = lists.rows[f];
      const int32_t* row = row_list.data();
      if (row_list.size() <= subset.largest_item) check_row_length(subset, runs, row_list.size());
      const int32_t contrib_f = lists.contrib[f];
      // Rows whose gains lie near the 32-bit limits are scanned in full.
      const bool bounded = delta_cannot_wrap(contrib_f, subset, range);
      const int64_t bound_base = int64_t{contrib_f} - range.smallest;
      for (const SubsetRun* run = runs.begin; run != runs.end; ++run) {
        const uint32_t extra = static_cast<uint32_t>(f_weight - int64_t{run->weight});
        for (uint64_t k = run->begin; k < run->end; ++k) {
          const SubsetEntry& entry = entries[k];
          if (bounded && hopeless(bound_base - entry.gain, extra)) break;
          // swap_delta(e, f), wrapping at 32 bits.
          int32_t delta = static_cast<int32_t>(static_cast<uint32_t>(contrib_f) -
                                               static_cast<uint32_t>(entry.gain) -
                                               static_cast<uint32_t>(row[entry.item]));
          visit(entry.item, f, delta, extra);
        }
      }
    }
  }
}

// The pairs are met row by row, not in the walking order that decides ties (e in
// in_window order, which is ascending; then the groups; then list order). Among equal
// scores the pair first in walking order wins: the one with the smaller e, and for the
// same e the f met first, which is also the one met first here. So a pair that can only
// equal the best score must still be looked at.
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
std::optional<Swap> best_swap_in_band(const State& state, const SelectedSubset& subset,
                                      const InteractionRange& range, bool lighter) {
  BestSwap best;
  int32_t best_delta = 0;
  for_each_swap_by_row(
      state, subset, range, lighter ? 1 : 0, lighter ? 4 : 0,
      [&](uint64_t e, uint64_t f, int32_t delta, uint32_t) {
        if (delta >= 1) best.offer(e, f, delta, best_delta);
      },
      // A candidate needs a gain of 1 or more and at least the best one so far.
      [&](int64_t bound, uint32_t) { return bound < 1 || bound < best_delta; });
  return best.swap;
}

// Best swap for an item up to step units heavier, scored by gain per extra unit.
std::optional<Swap> best_heavier_swap(const State& state, const SelectedSubset& subset,
                                      const InteractionRange& range, uint32_t step) {
  BestSwap best;
  double best_score = 0.0;
  for_each_swap_by_row(
      state, subset, range, -int64_t{step}, -1,
      [&](uint64_t e, uint64_t f, int32_t delta, uint32_t extra) {
        if (delta < 1) return;
        double score = static_cast<double>(delta) / static_cast<double>(extra);
        best.offer(e, f, score, best_score);
      },
      // Rounded division keeps the order of its dividends, so no delta up to bound scores
      // above bound / extra.
      [&](int64_t bound, uint32_t extra) {
        return bound < 1 || static_cast<double>(bound) / static_cast<double>(extra) < best_score;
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

void local_search_vnd(State& state, const InteractionRange& range) {
  const Challenge& challenge = *state.challenge;
  const uint64_t move_limit = max_moves(challenge.num_items);
  uint32_t moves = 1;
  SelectedSubset selected_subset;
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
      if (selected_subset.entries.empty()) return;  // no swap neighbourhood can find a move
      std::optional<Swap> swap = best_swap_in_band(state, selected_subset, range, true);
      if (!swap) swap = best_swap_in_band(state, selected_subset, range, false);
      if (!swap) {
        if (slack == 0) return;
        swap = best_heavier_swap(state, selected_subset, range, std::min<uint32_t>(slack, 4));
      }
      if (!swap) return;
      apply_swap(state, *swap);
    }
    if (moves == move_limit) return;
    ++moves;
  }
}

}  // namespace qor_algorithms::knapsack::vimbo
