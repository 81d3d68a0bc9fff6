// Dynamic-programming refinement: the four cases, the tie rules of the programme, the
// scratch tables, and a brute-force check of the chosen window subset.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::selected_indices;
using qkp_test::symmetric_table;
using qkp_test::to_list;
using Items = std::vector<uint64_t>;

void set_windows(State& state, const Items& above, const Items& in, const Items& below) {
  state.above_window = to_list(above);
  state.in_window = to_list(in);
  state.below_window = to_list(below);
}

TEST(DpRefinement, Cases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> values;
    std::vector<std::vector<int32_t>> table;
    uint32_t max_weight;
    Items entry;
    Items above, in, below;
    Items expected;
  };
  const Case cases[] = {
      // A: no window: exactly above_window, whatever was selected.
      {"A: in_window empty", {2, 3, 1, 4}, {5, 5, 5, 5}, {}, 10, {2, 3}, {0}, {}, {1, 2, 3}, {0}},
      {"A: no windows at all", {2, 3}, {5, 5}, {}, 10, {0, 1}, {}, {}, {}, {}},
      // B: above_window fills the capacity: only weight-0 items of gain >= 1 join
      // (item 1 gain 3; item 2 gain 0 and item 4 gain -10 stay out; item 3 leaves).
      {"B: above fills capacity", {5, 0, 0, 2, 0}, {1, 3, 0, 9, 0}, symmetric_table(5, {{0, 4, -10}}), 5, {0, 3},
       {0}, {1, 2, 3, 4}, {}, {0, 1}},
      // C: every positive window item fits into 8: all join; item 3 (gain 0) leaves.
      {"C: positives fit", {3, 1, 2, 1, 5}, {1, 4, 6, 0, 2}, {}, 11, {3}, {0}, {1, 2, 3, 4}, {}, {0, 1, 2, 4}},
      // D: a, b, z of weights 4, 4, 1 and gains 5, 5, 0 into 5: capacities 4 and 5 both
      // reach 5, the larger wins, and b's equal candidate never replaced a's.
      {"D: a, b, z", {4, 4, 1}, {5, 5, 0}, {}, 5, {}, {}, {0, 1, 2}, {}, {0, 2}},
      // D: an item heavier than dp_capacity 5 is never chosen, however valuable.
      {"D: too heavy", {6, 2, 3}, {100, 3, 4}, {}, 5, {}, {}, {0, 1, 2}, {}, {1, 2}},
      // D: weight-0 gain 2 joins, weight-0 gain -1 does not, item 3 ties item 2 and loses.
      {"D: weight 0", {0, 0, 3, 3, 1}, {2, 0, 5, 5, 0}, symmetric_table(5, {{1, 4, -1}}), 4, {4}, {4},
       {0, 1, 2, 3}, {}, {0, 2, 4}},
      // An above_window heavier than max_weight leaves the selection as it was.
      {"above too heavy", {4, 4, 1}, {5, 5, 5}, {}, 5, {0, 2}, {0, 1}, {2}, {}, {0, 2}},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge(c.weights, c.values, c.table, c.max_weight);
    State state = State::new_empty(challenge);
    for (uint64_t i : c.entry) state.add_item(i);
    set_windows(state, c.above, c.in, c.below);
    dp_refinement(state);
    EXPECT_EQ(selected_indices(state), c.expected) << c.name;
    EXPECT_TRUE(qkp_test::consistent_and_feasible(state)) << c.name;
  }
}

TEST(DpRefinement, ScratchTablesOnlyGrowAndLeaveNoTrace) {
  Challenge challenge = make_challenge({4, 4, 1}, {5, 5, 0}, {}, 5);
  State state = State::new_empty(challenge);
  set_windows(state, {}, {0, 1, 2}, {});
  dp_refinement(state);
  EXPECT_EQ(state.dp_values.size(), 6u);  // dp_capacity 5
  EXPECT_EQ(state.dp_take.size(), 18u);   // three rows of 6

  // A smaller programme on the same State: the tables keep their length, and the
  // result is that of a State whose tables are empty.
  challenge.max_weight = 4;
  dp_refinement(state);
  EXPECT_EQ(state.dp_values.size(), 6u);
  EXPECT_EQ(state.dp_take.size(), 18u);
  State fresh = State::new_empty(challenge);
  set_windows(fresh, {}, {0, 1, 2}, {});
  dp_refinement(fresh);
  EXPECT_EQ(fresh.dp_values.size(), 5u);
  EXPECT_EQ(selected_indices(state), selected_indices(fresh));
  EXPECT_EQ(selected_indices(state), Items{0});
}

// The best sum of entry gains over subsets of the window within the free capacity.
int64_t best_window_value(const Challenge& challenge, const std::vector<int32_t>& gains, const Items& in,
                          uint64_t free_capacity) {
  int64_t best = 0;
  for (uint64_t mask = 0; mask < (uint64_t{1} << in.size()); ++mask) {
    uint64_t weight = 0;
    int64_t value = 0;
    for (uint64_t j = 0; j < in.size(); ++j) {
      if ((mask >> j & 1) == 0) continue;
      weight += challenge.weights[in[j]];
      value += gains[in[j]];
    }
    if (weight <= free_capacity && value > best) best = value;
  }
  return best;
}

TEST(DpRefinement, ChoosesAnOptimalWindowSubset) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    qkp_test::RandomShape shape;
    shape.max_item_weight = 9;
    shape.zero_weights = seed % 4 == 0;
    shape.min_interaction = -40;
    shape.capacity_percent = 20 + static_cast<uint32_t>(seed % 50);
    Challenge challenge = qkp_test::random_instance(10, seed, shape);
    qkp_test::TestRng rng{seed * 7919};
    Items above, in, below, entry;
    uint64_t above_weight = 0;
    for (uint64_t i = 0; i < challenge.num_items; ++i) {
      int64_t where = rng.between(0, 5);
      if (where == 0 && above_weight + challenge.weights[i] <= challenge.max_weight) {
        above.push_back(i);
        above_weight += challenge.weights[i];
      } else if (where == 1) {
        below.push_back(i);
      } else {
        in.push_back(i);
      }
      if (rng.between(0, 2) == 0) entry.push_back(i);
    }
    State state = State::new_empty(challenge);
    if (seed % 2 == 0) {
      // Leave larger, dirty scratch tables behind first: the call below must not see them.
      Items everything(challenge.num_items);
      for (uint64_t i = 0; i < everything.size(); ++i) everything[i] = i;
      set_windows(state, {}, everything, {});
      challenge.max_weight += 20;
      dp_refinement(state);
      challenge.max_weight -= 20;
    }
    apply_target_selection(state, to_list(entry));
    std::vector<int32_t> gains = qkp_test::to_vector(state.contrib);
    set_windows(state, above, in, below);
    dp_refinement(state);

    uint64_t free_capacity = challenge.max_weight - above_weight;
    uint64_t chosen_weight = 0;
    int64_t chosen_value = 0;
    for (uint64_t i : in) {
      if (!state.selected[i]) continue;
      chosen_weight += challenge.weights[i];
      chosen_value += gains[i];
    }
    EXPECT_LE(chosen_weight, free_capacity) << "seed " << seed;
    EXPECT_EQ(chosen_value, best_window_value(challenge, gains, in, free_capacity)) << "seed " << seed;
    for (uint64_t i : in) {
      if (challenge.weights[i] == 0) EXPECT_EQ(state.selected[i], gains[i] >= 1) << "seed " << seed << " item " << i;
    }
    for (uint64_t i : above) EXPECT_TRUE(state.selected[i]) << "seed " << seed;
    for (uint64_t i : below) EXPECT_FALSE(state.selected[i]) << "seed " << seed;
    ASSERT_TRUE(qkp_test::consistent_and_feasible(state)) << "seed " << seed;
  }
}

TEST(DpRefinement, RebuiltWindowsOnRandomInstances) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    qkp_test::RandomShape shape;
    shape.zero_weights = seed % 2 == 0;
    Challenge challenge = qkp_test::random_instance(60, seed, shape);
    List<int64_t> total_interaction = compute_total_interaction(challenge);
    State state = State::new_empty(challenge);
    greedy_fill_with_beta(state, total_interaction, 0.0f);
    rebuild_windows(state);
    dp_refinement(state);
    EXPECT_TRUE(qkp_test::consistent_and_feasible(state)) << "seed " << seed;
  }
}

}  // namespace
