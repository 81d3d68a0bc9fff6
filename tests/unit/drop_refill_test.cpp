// Drop-and-refill construction: the drop order, first-fit refill passes that reuse their
// order list, the pass limit and the windows left at the end.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::selected_indices;
using qkp_test::symmetric_table;
using qkp_test::to_list;
using qkp_test::to_vector;
using Items = std::vector<uint64_t>;

TEST(DropRatio, TruncatesTowardZeroAndKeepsWeightZeroUndivided) {
  // Gains through a hub item 4 of value 1000: -1, -2, 5, -5 once everything is in.
  Challenge challenge = make_challenge({3, 6, 3, 0, 1}, {0, 0, 0, 0, 1000},
                                       symmetric_table(5, {{0, 4, -1}, {1, 4, -2}, {2, 4, 5}, {3, 4, -5}}), 100);
  State state = State::new_empty(challenge);
  state.add_item(4);
  EXPECT_EQ(drop_ratio(state, 0), -333);
  EXPECT_EQ(drop_ratio(state, 1), -333);
  EXPECT_EQ(drop_ratio(state, 2), 1666);
  EXPECT_EQ(drop_ratio(state, 3), -5000);
}

TEST(DropUntilFeasible, RemovalOrder) {
  struct Case {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<std::vector<int32_t>> table;
    uint32_t max_weight;
    Items expected;
  };
  // Item 2 is a hub of value 1000 and weight 1; items 0 and 1 have value 0.
  const Case cases[] = {
      // -1 at weight 3 and -2 at weight 6 both give -333: the lower index goes first.
      {"tie, light first", {3, 6, 1}, symmetric_table(3, {{0, 2, -1}, {1, 2, -2}}), 9, {1, 2}},
      {"tie, heavy first", {6, 3, 1}, symmetric_table(3, {{0, 2, -2}, {1, 2, -1}}), 9, {1, 2}},
      // Weight 0 and gain -5 (-5000) goes before weight 10 and gain -40 (-4000), although
      // it frees nothing; then item 0 goes too.
      {"weight 0 first", {10, 0, 1}, symmetric_table(3, {{0, 2, -40}, {1, 2, -5}}), 10, {2}},
      // -1 at weight 3 truncates to -333 (rounding down would tie it with item 1), so
      // item 1's exact -334 (-334 at weight 1000) is the smaller and goes first.
      {"exact quotient one below", {3, 1000, 1}, symmetric_table(3, {{0, 2, -1}, {1, 2, -334}}), 1001, {0, 2}},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge(c.weights, {0, 0, 1000}, c.table, c.max_weight);
    State state = State::new_empty(challenge);
    qkp_test::select(state, {0, 1, 2});
    drop_until_feasible(state);
    EXPECT_EQ(selected_indices(state), c.expected) << c.name;
    EXPECT_TRUE(qkp_test::consistent_and_feasible(state)) << c.name;
  }
}

TEST(DropUntilFeasible, ReadsOnlyTheWeightsOfSelectedItems) {
  // Three items but two weights: item 2 is never selected, so its missing weight is not
  // an index the drop reads.
  Challenge challenge = make_challenge({5, 4}, {1, 9}, {}, 6);
  challenge.num_items = 3;
  challenge.values.push(7);
  for (auto& row : challenge.interaction_values) row.push(0);
  challenge.interaction_values.push(List<int32_t>::zeroed(3));
  State state = State::new_empty(challenge);
  qkp_test::select(state, {0, 1});
  drop_until_feasible(state);
  EXPECT_EQ(selected_indices(state), Items{1});
}

TEST(RefillPass, FirstFitInDensityOrder) {
  // Densities 10, 9 and 8 per unit at weights 8, 5 and 2 into 10: 8 and 2 are taken.
  Challenge challenge = make_challenge({8, 5, 2}, {80, 45, 16}, {}, 10);
  State state = State::new_empty(challenge);
  List<uint64_t> order = to_list(Items{2, 1, 0});
  EXPECT_TRUE(refill_pass(state, order));
  EXPECT_EQ(to_vector(order), (Items{0, 1, 2}));
  EXPECT_EQ(selected_indices(state), (Items{0, 2}));
  EXPECT_FALSE(refill_pass(state, order));
}

TEST(RefillPass, TakesANegativeGainThatFits) {
  Challenge challenge = make_challenge({8, 2}, {80, 0}, symmetric_table(2, {{0, 1, -50}}), 10);
  State state = State::new_empty(challenge);
  state.add_item(0);
  List<uint64_t> order = to_list(Items{0, 1});
  EXPECT_TRUE(refill_pass(state, order));
  EXPECT_EQ(selected_indices(state), (Items{0, 1}));
  EXPECT_EQ(state.total_value, 30);
}

TEST(RefillPass, EqualDensitiesKeepThePreviousPassOrder) {
  // Pass 1 (item 2 selected) ranks 2, 1, 0. Pass 2 sees items 0 and 1 tied at gain 8:
  // sorting the same list keeps 1 ahead of 0, so nothing changes; index order would
  // have swapped item 1 for item 0.
  Challenge challenge =
      make_challenge({1, 1, 1}, {5, 5, 10}, symmetric_table(3, {{0, 1, 3}, {1, 2, 3}}), 2);
  State state = State::new_empty(challenge);
  state.add_item(2);
  List<uint64_t> order = to_list(Items{0, 1, 2});
  EXPECT_TRUE(refill_pass(state, order));
  EXPECT_EQ(selected_indices(state), (Items{1, 2}));
  EXPECT_EQ(state.contrib[0], state.contrib[1]);
  EXPECT_FALSE(refill_pass(state, order));
  EXPECT_EQ(to_vector(order), (Items{2, 1, 0}));
}

TEST(BuildInitialSolution, Cases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> values;
    std::vector<std::vector<int32_t>> table;
    uint32_t max_weight;
    Items expected;
  };
  const Case cases[] = {
      // Everything fits: nothing is dropped and the negative item stays.
      {"all fit", {1, 2, 3}, {5, 0, 5}, symmetric_table(3, {{0, 1, -20}}), 6, {0, 1, 2}},
      // Two items that each make the other denser: the drop keeps 1, the passes go
      // 1 → 0 → 1 → 0, and no fourth pass follows.
      {"three passes at most", {1, 1}, {10, 10}, symmetric_table(2, {{0, 1, 5}}), 1, {0}},
      {"no items", {}, {}, {}, 3, {}},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge(c.weights, c.values, c.table, c.max_weight);
    State state = State::new_empty(challenge);
    build_initial_solution(state);
    EXPECT_EQ(selected_indices(state), c.expected) << c.name;
    EXPECT_TRUE(qkp_test::consistent_and_feasible(state)) << c.name;
  }
}

TEST(BuildInitialSolution, RandomInstancesKeepWeightZeroAndLeaveTheWindowsOfARebuild) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    qkp_test::RandomShape shape;
    shape.zero_weights = seed % 3 == 0;  // inconsistent density comparisons too
    shape.capacity_percent = 5 + static_cast<uint32_t>(seed * 11 % 80);
    Challenge challenge = qkp_test::random_instance(30 + seed, seed, shape);
    State state = State::new_empty(challenge);
    build_initial_solution(state);
    ASSERT_TRUE(qkp_test::consistent_and_feasible(state)) << "seed " << seed;
    for (uint64_t i = 0; i < challenge.num_items; ++i) {
      if (challenge.weights[i] == 0) EXPECT_TRUE(state.selected[i]) << "seed " << seed << " weight-0 item " << i;
    }
    std::vector<uint64_t> above = to_vector(state.above_window);
    std::vector<uint64_t> in = to_vector(state.in_window);
    std::vector<uint64_t> below = to_vector(state.below_window);
    std::vector<std::pair<uint32_t, Items>> groups;
    for (const WeightGroup& g : state.window_weight_groups) groups.push_back({g.weight, to_vector(g.items)});
    EXPECT_EQ(above.size() + in.size() + below.size(), challenge.num_items);
    rebuild_windows(state);
    EXPECT_EQ(to_vector(state.above_window), above) << "seed " << seed;
    EXPECT_EQ(to_vector(state.in_window), in) << "seed " << seed;
    EXPECT_EQ(to_vector(state.below_window), below) << "seed " << seed;
    ASSERT_EQ(state.window_weight_groups.size(), groups.size()) << "seed " << seed;
    for (uint64_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(state.window_weight_groups[g].weight, groups[g].first);
      EXPECT_EQ(to_vector(state.window_weight_groups[g].items), groups[g].second);
    }
  }
}

TEST(BuildInitialSolution, EmptyInstanceEmptiesTheWindows) {
  Challenge challenge = make_challenge({}, {}, {}, 3);
  State state = State::new_empty(challenge);
  state.in_window.push(7);  // stale content from elsewhere
  state.window_weight_groups.push(WeightGroup{1, List<uint64_t>()});
  build_initial_solution(state);
  EXPECT_TRUE(state.in_window.empty());
  EXPECT_TRUE(state.window_weight_groups.empty());
}

}  // namespace
