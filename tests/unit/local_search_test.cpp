// Window local search: the move cap, the four neighbourhoods and their weight bands,
// the tie rules, slack 0 and a State above the capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::selected_indices;
using qkp_test::symmetric_table;
using qkp_test::to_list;
using Items = std::vector<uint64_t>;

// Every item in in_window (one label, threshold 0), grouped by weight.
void window_everything(State& state) {
  List<uint64_t> labels = List<uint64_t>::zeroed(state.challenge->num_items);
  for (uint64_t& label : labels) label = 1;
  set_windows_from_specialitems(state, labels, 0);
}

// The given items in in_window, the rest in below_window; groups by weight.
void window_split(State& state, const Items& in) {
  uint64_t n = state.challenge->num_items;
  List<uint64_t> labels = List<uint64_t>::zeroed(n);
  for (uint64_t& label : labels) label = 1;
  for (uint64_t i : in) labels[i] = 20;
  set_windows_from_specialitems(state, labels, 20);  // window 15..25, below it label 1
}

TEST(LocalSearch, MaxMovesAtItsSeams) {
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 80},    {999, 80},   {1000, 350}, {2999, 350},
                                                 {3000, 320}, {4499, 320}, {4500, 220}, {100000, 220}};
  for (const auto& [n, moves] : cases) EXPECT_EQ(max_moves(n), moves) << "n " << n;
}

TEST(LocalSearch, SwapDeltaWrapsAt32Bits) {
  // Gains 2147483647 and -1 (value 4294967295 read as signed): the difference wraps.
  Challenge challenge = make_challenge({1, 1, 1}, {4294967295u, 2147483647u, 10},
                                       symmetric_table(3, {{2, 1, 7}}), 10);
  State state = State::new_empty(challenge);
  EXPECT_EQ(swap_delta(state, 0, 1), INT32_MIN);
  EXPECT_EQ(swap_delta(state, 0, 2), 11);
  EXPECT_EQ(swap_delta(state, 2, 1), 2147483647 - 10 - 7);
}

TEST(LocalSearch, StopsAfterExactlyMaxMoves) {
  const uint64_t n = 100;
  Challenge challenge = make_challenge(std::vector<uint32_t>(n, 1), std::vector<uint32_t>(n, 5), {}, n);
  State state = State::new_empty(challenge);
  window_everything(state);
  local_search_vnd(state, qkp_test::table_range(*state.challenge));
  EXPECT_EQ(state.selected_items().size(), 80u);
  EXPECT_TRUE(qkp_test::consistent_and_feasible(state));
}

TEST(LocalSearch, SwapBandsAtSlackZero) {
  // A selected item e of value 0 and an unselected f of value 100, capacity = e's weight:
  // no addition, and swap_heavier never runs, so only the lighter and same-weight bands
  // can move.
  struct Case {
    uint32_t e_weight;
    uint32_t f_weight;
    bool swapped;
  };
  const Case cases[] = {
      {9, 4, false}, {9, 5, true}, {9, 8, true}, {9, 9, true}, {9, 10, false},
      {2, 0, true},  {2, 1, true}, {0, 0, true}, {2, 3, false},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge({c.e_weight, c.f_weight}, {0, 100}, {}, c.e_weight);
    State state = State::new_empty(challenge);
    state.add_item(0);
    window_everything(state);
    local_search_vnd(state, qkp_test::table_range(*state.challenge));
    EXPECT_EQ(selected_indices(state), c.swapped ? Items{1} : Items{0})
        << "weights " << c.e_weight << " -> " << c.f_weight;
  }
}

TEST(LocalSearch, SwapHeavierBand) {
  // e (weight 5) selected; f of weight 5 + extra cannot be added (gain -900 next to e)
  // but swapping gains 99. step = min(slack, 4).
  struct Case {
    uint32_t slack;
    uint32_t extra;
    bool swapped;
  };
  const Case cases[] = {{1, 1, true}, {1, 2, false}, {3, 4, false}, {10, 4, true}, {10, 5, false}};
  for (const Case& c : cases) {
    Challenge challenge =
        make_challenge({5, 5 + c.extra}, {1, 100}, symmetric_table(2, {{0, 1, -1000}}), 5 + c.slack);
    State state = State::new_empty(challenge);
    state.add_item(0);
    window_everything(state);
    local_search_vnd(state, qkp_test::table_range(*state.challenge));
    EXPECT_EQ(selected_indices(state), c.swapped ? Items{1} : Items{0})
        << "slack " << c.slack << " extra " << c.extra;
  }
}

TEST(LocalSearch, SwapHeavierScoresGainPerExtraUnit) {
  // e1 → f1 gains 4 for one extra unit (4.0); e2 → f2 gains 9 for three (3.0). After
  // e1 → f1 only 2 units of slack are left, so e2 → f2 can no longer follow.
  Challenge challenge = make_challenge({5, 5, 6, 8}, {10, 10, 14, 19},
                                       symmetric_table(4, {{0, 2, -100}, {1, 3, -100}}), 13);
  State state = State::new_empty(challenge);
  qkp_test::select(state, {0, 1});
  window_everything(state);
  local_search_vnd(state, qkp_test::table_range(*state.challenge));
  EXPECT_EQ(selected_indices(state), (Items{1, 2}));
  EXPECT_TRUE(qkp_test::consistent_and_feasible(state));
}

TEST(LocalSearch, AdditionTies) {
  struct Case {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> values;
    uint32_t max_weight;
    Items in;  // the rest below the window
    Items expected;
  };
  const Case cases[] = {
      // Equal gains: the lighter group first; within a group the earlier item.
      {"lighter group wins", {3, 2}, {10, 10}, 3, {0, 1}, {1}},
      {"earlier in group wins", {2, 2}, {10, 10}, 2, {0, 1}, {0}},
      // below_window is looked at only when the groups offer nothing.
      {"groups before below", {1, 1}, {5, 50}, 1, {0}, {0}},
      {"below when groups empty", {1, 1}, {0, 50}, 1, {0}, {1}},
      {"below must fit", {1, 2}, {0, 50}, 1, {0}, {}},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge(c.weights, c.values, {}, c.max_weight);
    State state = State::new_empty(challenge);
    window_split(state, c.in);
    local_search_vnd(state, qkp_test::table_range(*state.challenge));
    EXPECT_EQ(selected_indices(state), c.expected) << c.name;
  }
}

TEST(LocalSearch, SlackZeroSkipsAdditions) {
  // Full knapsack: the weight-0 item of gain 5 is not added, and with no lighter or
  // equal swap the search ends there.
  Challenge challenge = make_challenge({9, 0}, {50, 5}, {}, 9);
  State state = State::new_empty(challenge);
  state.add_item(0);
  window_everything(state);
  local_search_vnd(state, qkp_test::table_range(*state.challenge));
  EXPECT_EQ(selected_indices(state), Items{0});
}

TEST(LocalSearch, AboveCapacityOnEntryAddsNothing) {
  // Weight 5 against a capacity of 3: no room counts, so item 2 (weight 0) is not added
  // until the lighter swap to item 1 has brought the weight down to 1.
  Challenge challenge = make_challenge({5, 1, 0}, {1, 10, 10}, {}, 3);
  State state = State::new_empty(challenge);
  state.add_item(0);
  window_everything(state);
  local_search_vnd(state, qkp_test::table_range(*state.challenge));
  EXPECT_EQ(selected_indices(state), (Items{1, 2}));
  EXPECT_TRUE(qkp_test::consistent_and_feasible(state));

  // Nothing that lowers the weight: the selection stays as it is.
  Challenge stuck = make_challenge({5, 0}, {10, 10}, {}, 3);
  State over = State::new_empty(stuck);
  over.add_item(0);
  window_everything(over);
  local_search_vnd(over, qkp_test::table_range(*over.challenge));
  EXPECT_EQ(selected_indices(over), Items{0});
}

TEST(LocalSearch, NothingToDo) {
  Challenge empty = make_challenge({}, {}, {}, 5);
  State none = State::new_empty(empty);
  local_search_vnd(none, qkp_test::table_range(*none.challenge));
  EXPECT_EQ(none.total_value, 0);

  // No selected window item and no addition: the call returns with the State unchanged.
  Challenge challenge = make_challenge({4, 4}, {0, 7}, {}, 3);
  State state = State::new_empty(challenge);
  window_split(state, {0});
  local_search_vnd(state, qkp_test::table_range(*state.challenge));
  EXPECT_TRUE(selected_indices(state).empty());
}

// The search as stated, pair by pair in walking order: selected_subset, then the groups
// in ascending weight, then each group's list order; a later pair replaces the kept one
// only when strictly better.
struct ReferenceSwap {
  bool found = false;
  uint64_t e = 0;
  uint64_t f = 0;
  double score = 0.0;
};

void reference_vnd(State& state) {
  const Challenge& challenge = *state.challenge;
  const uint64_t limit = max_moves(challenge.num_items);
  const List<WeightGroup>& groups = state.window_weight_groups;
  for (uint32_t moves = 1;; ++moves) {
    uint32_t slack = challenge.max_weight - state.total_weight;
    bool added = false;
    if (slack != 0) {
      bool found = false;
      uint64_t best = 0;
      auto consider = [&](uint64_t i) {
        if (!state.selected[i] && state.contrib[i] >= 1 && (!found || state.contrib[i] > state.contrib[best])) {
          found = true;
          best = i;
        }
      };
      for (const WeightGroup& g : groups) {
        if (g.weight > slack) break;
        for (uint64_t i : g.items) consider(i);
      }
      if (!found) {
        for (uint64_t i : state.below_window) {
          if (challenge.weights[i] <= slack) consider(i);
        }
      }
      if (found) {
        state.add_item(best);
        added = true;
      }
    }
    if (!added) {
      std::vector<uint64_t> subset;
      for (uint64_t i : state.in_window) {
        if (state.selected[i]) subset.push_back(i);
      }
      // kind 0 lighter, 1 same weight, 2 heavier (score per extra unit).
      auto neighbourhood = [&](int kind) {
        ReferenceSwap best;
        for (uint64_t e : subset) {
          uint64_t w = challenge.weights[e];
          if (kind == 0 && w == 0) continue;
          uint64_t lo = kind == 0 ? (w < 4 ? 0 : w - 4) : kind == 1 ? w : w + 1;
          uint64_t hi = kind == 0 ? w - 1 : kind == 1 ? w : std::min<uint64_t>(w + std::min<uint32_t>(slack, 4), 4294967295u);
          for (const WeightGroup& g : groups) {
            if (g.weight < lo || g.weight > hi) continue;
            for (uint64_t f : g.items) {
              if (state.selected[f]) continue;
              int32_t d = swap_delta(state, e, f);
              if (d < 1) continue;
              double score = kind == 2 ? static_cast<double>(d) / static_cast<double>(g.weight - w) : d;
              if (!best.found || score > best.score) best = {true, e, f, score};
            }
          }
        }
        return best;
      };
      ReferenceSwap swap = neighbourhood(0);
      if (!swap.found) {
        if (subset.empty()) return;
        swap = neighbourhood(1);
      }
      if (!swap.found) {
        if (slack == 0) return;
        swap = neighbourhood(2);
      }
      if (!swap.found) return;
      state.remove_item(swap.e);
      state.add_item(swap.f);
    }
    if (moves == limit) return;
  }
}

TEST(LocalSearch, MatchesThePairByPairWalkOnRandomInstances) {
  // Few weights and small values give many equal gains, so every tie rule is exercised;
  // all items in the window or a split with a below_window.
  for (uint64_t seed = 1; seed <= 240; ++seed) {
    const int32_t spread[] = {2, 4, 30};
    qkp_test::RandomShape shape;
    shape.max_item_weight = 2 + static_cast<uint32_t>(seed % 9);
    shape.max_value = static_cast<uint32_t>(spread[seed % 3]);
    shape.min_interaction = -spread[seed % 3];
    shape.max_interaction = spread[seed % 3];
    shape.pair_percent = seed % 3 == 0 ? 15 : 40;
    shape.zero_weights = seed % 5 == 0;
    shape.capacity_percent = 15 + static_cast<uint32_t>(seed * 13 % 60);
    Challenge challenge = qkp_test::random_instance(40 + seed % 30, seed, shape);
    State state = State::new_empty(challenge);
    uint64_t rng = seed;
    construct_forward_incremental(state, seed % 3 == 0 ? 3 : 2, rng);
    if (seed % 4 == 0) {
      window_everything(state);
    } else {
      rebuild_windows(state);
    }
    State reference = State::new_empty(challenge);
    apply_target_selection(reference, state.selected);
    reference.above_window.assign(state.above_window);
    reference.in_window.assign(state.in_window);
    reference.below_window.assign(state.below_window);
    reference.window_weight_groups.clear();
    for (const WeightGroup& g : state.window_weight_groups) reference.window_weight_groups.push({g.weight, g.items.clone()});
    local_search_vnd(state, qkp_test::table_range(*state.challenge));
    reference_vnd(reference);
    EXPECT_EQ(selected_indices(state), selected_indices(reference)) << "seed " << seed;
    EXPECT_EQ(state.total_value, reference.total_value) << "seed " << seed;
  }
}

// Two heavier swaps with the same score: the one with the lower e wins, also when the
// scan meets the other first (e of lower gain come first in a run).
TEST(LocalSearch, EqualHeavierScoresGoToTheLowerE) {
  // Items 0 and 1 (weight 1) are selected; item 2 (weight 2) scores 25 per extra unit
  // against either: 35 − 10 − 0 and 35 − 5 − 5.
  Challenge challenge = make_challenge({1, 1, 2}, {10, 5, 30}, symmetric_table(3, {{1, 2, 5}}), 3);
  State state = State::new_empty(challenge);
  state.add_item(0);
  state.add_item(1);
  window_everything(state);
  local_search_vnd(state, qkp_test::table_range(challenge));
  EXPECT_EQ(selected_indices(state), (Items{1, 2}));
}

// Gains and entries near the 32-bit limits make swap_delta wrap, so the scans must fall
// back to every pair of such rows; negative entries loosen the bound on the others.
TEST(LocalSearch, MatchesThePairByPairWalkWhenGainsWrap) {
  struct Shape {
    uint32_t max_value;
    int32_t min_interaction;
    int32_t max_interaction;
  };
  const Shape shapes[] = {
      {4000000000u, -1073741824, 1073741823},  // some rows wrap, others do not
      {2147483647u, INT32_MIN, INT32_MAX},     // the extremes
      {100u, -2000000000, 5},                  // a very low smallest entry, no wrap
      {2147483647u, 0, 0},                     // large gains, no interactions
  };
  for (const Shape& s : shapes) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      qkp_test::RandomShape shape;
      shape.max_item_weight = 2 + static_cast<uint32_t>(seed % 7);
      shape.max_value = s.max_value;
      shape.min_interaction = s.min_interaction;
      shape.max_interaction = s.max_interaction;
      shape.pair_percent = 25;
      shape.zero_weights = seed % 4 == 0;
      shape.capacity_percent = 20 + static_cast<uint32_t>(seed * 11 % 50);
      Challenge challenge = qkp_test::random_instance(30 + seed % 20, seed, shape);
      State state = State::new_empty(challenge);
      // Half the items by index, whatever their gains, so that both sides of each swap
      // are populated.
      for (uint64_t i = 0; i < challenge.num_items; i += 2) {
        if (state.total_weight + challenge.weights[i] <= challenge.max_weight) state.add_item(i);
      }
      window_everything(state);
      State reference = State::new_empty(challenge);
      apply_target_selection(reference, state.selected);
      reference.in_window.assign(state.in_window);
      for (const WeightGroup& g : state.window_weight_groups) reference.window_weight_groups.push({g.weight, g.items.clone()});
      local_search_vnd(state, qkp_test::table_range(challenge));
      reference_vnd(reference);
      EXPECT_EQ(selected_indices(state), selected_indices(reference)) << "value " << s.max_value << " seed " << seed;
      EXPECT_EQ(state.total_value, reference.total_value) << "value " << s.max_value << " seed " << seed;
      EXPECT_EQ(qkp_test::to_vector(state.contrib), qkp_test::to_vector(reference.contrib)) << "seed " << seed;
    }
  }
}

TEST(LocalSearch, RandomInstancesImproveWithinCapacity) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    qkp_test::RandomShape shape;
    shape.zero_weights = seed % 3 == 0;
    Challenge challenge = qkp_test::random_instance(70, seed, shape);
    State state = State::new_empty(challenge);
    uint64_t rng = seed;
    construct_forward_incremental(state, 2, rng);
    rebuild_windows(state);
    std::vector<bool> entry(state.selected.begin(), state.selected.end());
    std::vector<bool> above(challenge.num_items), below(challenge.num_items);
    for (uint64_t i : state.above_window) above[i] = true;
    for (uint64_t i : state.below_window) below[i] = true;
    int64_t before = state.total_value;
    local_search_vnd(state, qkp_test::table_range(*state.challenge));
    ASSERT_TRUE(qkp_test::consistent_and_feasible(state)) << "seed " << seed;
    EXPECT_GE(state.total_value, before) << "seed " << seed;
    for (uint64_t i = 0; i < challenge.num_items; ++i) {
      // above_window items never change; below_window items are only ever added.
      if (above[i]) EXPECT_EQ(state.selected[i], entry[i]) << "seed " << seed << " above item " << i;
      if (below[i] && entry[i]) EXPECT_TRUE(state.selected[i]) << "seed " << seed << " below item " << i;
    }
  }
}

}  // namespace
