// Greedy keys, the greedy fill and the two label-group constructions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::selected_indices;
using qkp_test::symmetric_table;
using qkp_test::to_list;
using Items = std::vector<uint64_t>;

// Item 0 selected: gains 10, 11, -1, 9; total_interaction -2, 6, -4, 0.
Challenge key_instance() {
  return make_challenge({3, 0, 4, 2}, {10, 7, 5, 9}, symmetric_table(4, {{0, 1, 4}, {0, 2, -6}, {1, 2, 2}}), 100);
}

TEST(GreedyKey, BetaVariants) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float beta;
    std::vector<int64_t> keys;
  };
  const Case cases[] = {
      // beta 0 or below: the plain gain, divided by the weight unless it is 0.
      {0.0f, {3333, 11000, -250, 4500}},
      {-1.0f, {3333, 11000, -250, 4500}},
      // 0.5: gains 11, 12, -5, 9.
      {0.5f, {3666, 12000, -1250, 4500}},
      // Infinite gains saturate before the division; item 3's infinity × 0 gives 0.
      {inf, {INT64_MAX / 3, INT64_MAX, INT64_MIN / 4, 0}},
      // Not a number fails "beta <= 0" and poisons every gain.
      {nan, {0, 0, 0, 0}},
  };
  Challenge challenge = key_instance();
  List<int64_t> total_interaction = compute_total_interaction(challenge);
  State state = State::new_empty(challenge);
  state.add_item(0);
  for (const Case& c : cases) {
    for (uint64_t i = 0; i < 4; ++i) {
      EXPECT_EQ(greedy_key(state, total_interaction, c.beta, i), c.keys[i]) << "beta " << c.beta << " item " << i;
    }
  }
  EXPECT_EQ(beta_adjusted_gain(state, total_interaction, 0.5f, 2), -5.0f);
  EXPECT_TRUE(std::isnan(beta_adjusted_gain(state, total_interaction, inf, 3)));
}

TEST(GreedyKey, SinglePrecisionStepByStep) {
  // Item 1 has c = 10 and v = 9 (d = 1); T = 16777219 becomes 16777220 in single
  // precision, so e = 2 - 16777220 = -16777218, where an exact 2 - 16777219 would round
  // to -16777216; the product by 1000 rounds to -16777207808.
  Challenge challenge = make_challenge({1, 1}, {0, 9}, symmetric_table(2, {{0, 1, 1}}), 10);
  State state = State::new_empty(challenge);
  state.add_item(0);
  List<int64_t> total_interaction = to_list(std::vector<int64_t>{0, 16777219});
  EXPECT_EQ(beta_adjusted_gain(state, total_interaction, 1.0f, 1), -16777208.0f);
  EXPECT_EQ(greedy_key(state, total_interaction, 1.0f, 1), -16777207808);
}

TEST(GreedyKey, CandidateListsSplitBySelection) {
  Challenge challenge = key_instance();
  List<int64_t> total_interaction = compute_total_interaction(challenge);
  State state = State::new_empty(challenge);
  state.add_item(0);
  state.add_item(2);
  List<GreedyCandidate> unselected = unselected_greedy_candidates(state, total_interaction, 0.0f);
  List<GreedyCandidate> selected = selected_greedy_candidates(state, total_interaction, 0.0f);
  ASSERT_EQ(unselected.size(), 2u);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(unselected[0].item, 1u);
  EXPECT_EQ(unselected[0].key, 13000);  // 7 + 4 + 2, weight 0
  EXPECT_EQ(unselected[1].item, 3u);
  EXPECT_EQ(selected[0].item, 0u);
  EXPECT_EQ(selected[0].key, 1333);  // (10 - 6) × 1000 / 3
  EXPECT_EQ(selected[1].item, 2u);
}

TEST(GreedyFill, Cases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> values;
    std::vector<std::vector<int32_t>> table;
    uint32_t max_weight;
    float beta;
    Items expected;
  };
  const Case cases[] = {
      // Item 1's gain falls to -5 once item 0 is in: skipped although its key is high.
      {"gain fell below 1", {1, 1, 1}, {50, 40, 10}, symmetric_table(3, {{0, 1, -45}}), 3, 0.0f, {0, 2}},
      // Keys are not recomputed: item 1's gain rises to 120 but it stays behind item 2.
      {"keys fixed for the pass", {1, 1, 1}, {30, 20, 25}, symmetric_table(3, {{0, 1, 100}}), 2, 0.0f, {0, 2}},
      // At full capacity a weight-0 item still fits; one with gain 0 is skipped.
      {"zero weight", {2, 0, 0}, {10, 5, 0}, {}, 2, 0.0f, {0, 1}},
      {"equal keys keep index order", {2, 2}, {10, 10}, {}, 2, 0.0f, {0}},
      // beta 1 charges item 0 for its interaction with the unselected item 2.
      {"beta 0", {1, 1, 1}, {10, 8, 0}, symmetric_table(3, {{0, 2, 5}}), 1, 0.0f, {0}},
      {"beta 1", {1, 1, 1}, {10, 8, 0}, symmetric_table(3, {{0, 2, 5}}), 1, 1.0f, {1}},
      // The capacity test wraps at 32 bits: 2 + 4294967295 counts as 1.
      {"wrapping weight test", {4294967295u, 2}, {10, 1}, {}, 4294967295u, 0.0f, {0, 1}},
      {"no items", {}, {}, {}, 10, 0.0f, {}},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge(c.weights, c.values, c.table, c.max_weight);
    List<int64_t> total_interaction = compute_total_interaction(challenge);
    State state = State::new_empty(challenge);
    greedy_fill_with_beta(state, total_interaction, c.beta);
    EXPECT_EQ(selected_indices(state), c.expected) << c.name;
  }
}

TEST(GreedyConstructions, LabelGroupCases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> values;
    std::vector<std::vector<int32_t>> table;
    std::vector<uint64_t> labels;
    uint32_t max_weight;
    Items from_specialitems;
    Items with_repair;
  };
  const Case cases[] = {
      // Every group fits: everything is taken, the negative pair and the weight-0 item too.
      {"every group fits", {1, 2, 3, 0}, {5, 5, 5, 0}, symmetric_table(4, {{0, 1, -100}}), {1, 2, 3, 1}, 6,
       {0, 1, 2, 3}, {0, 1, 2, 3}},
      // Label 1 alone (weight 8) is over 5: a plain fill takes item 2 first; the repair
      // keeps item 0 and drops item 1, the lowest key.
      {"label 1 alone over capacity", {4, 4, 3}, {10, 1, 9}, {}, {1, 1, 2}, 5, {2}, {0}},
      // Groups are taken least dense first: label 1 fits, label 2 does not.
      {"least dense first", {3, 3}, {1, 100}, {}, {1, 2}, 4, {0}, {1}},
      // Group weights wrap at 32 bits: 4294967295 + 2 counts as 1, so every group fits.
      {"wrapping group sums", {4294967295u, 2, 3}, {1, 1, 1}, {}, {1, 1, 2}, 5, {0, 1, 2}, {0, 1, 2}},
      {"no items", {}, {}, {}, {}, 5, {}, {}},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge(c.weights, c.values, c.table, c.max_weight);
    List<int64_t> total_interaction = compute_total_interaction(challenge);
    List<uint64_t> labels = to_list(c.labels);
    State from = State::new_empty(challenge);
    construct_from_specialitems(from, labels, total_interaction, 0.0f);
    EXPECT_EQ(selected_indices(from), c.from_specialitems) << c.name;
    State repaired = State::new_empty(challenge);
    construct_groups_with_repair(repaired, labels, total_interaction, 0.0f);
    EXPECT_EQ(selected_indices(repaired), c.with_repair) << c.name;
  }
}

TEST(GreedyConstructions, NoFittingGroupIsAPlainFill) {
  Challenge challenge = make_challenge({4, 4, 3}, {10, 1, 9}, {}, 5);
  List<int64_t> total_interaction = compute_total_interaction(challenge);
  List<uint64_t> labels = to_list(std::vector<uint64_t>{1, 1, 2});
  State constructed = State::new_empty(challenge);
  construct_from_specialitems(constructed, labels, total_interaction, 0.0f);
  State filled = State::new_empty(challenge);
  greedy_fill_with_beta(filled, total_interaction, 0.0f);
  EXPECT_EQ(selected_indices(constructed), selected_indices(filled));
}

TEST(GreedyConstructions, RandomInstancesStayConsistentAndFeasible) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    qkp_test::RandomShape shape;
    shape.zero_weights = seed % 3 == 0;
    shape.capacity_percent = 10 + static_cast<uint32_t>(seed * 7 % 60);
    Challenge challenge = qkp_test::random_instance(40, seed, shape);
    List<int64_t> total_interaction = compute_total_interaction(challenge);
    List<uint64_t> labels =
        compute_specialitems_from_interaction(challenge, total_interaction, bucket_count(challenge.num_items));
    for (float beta : {0.0f, 0.15f, -2.0f}) {
      State from = State::new_empty(challenge);
      construct_from_specialitems(from, labels, total_interaction, beta);
      EXPECT_TRUE(qkp_test::consistent_and_feasible(from)) << "seed " << seed << " beta " << beta;
      State repaired = State::new_empty(challenge);
      construct_groups_with_repair(repaired, labels, total_interaction, beta);
      EXPECT_TRUE(qkp_test::consistent_and_feasible(repaired)) << "seed " << seed << " beta " << beta;
    }
  }
}

}  // namespace
