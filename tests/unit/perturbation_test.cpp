// The perturbation: removal counts, the six removal keys, the six reinsertion orders,
// and the whole step on instances where its effect can be followed exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::random_instance;
using qkp_test::selected_indices;

TEST(RemovalCount, SmallestOfTheThreeTermsWithWrapping) {
  struct Case {
    uint64_t selected, round, stall, base, expected;
  };
  const Case cases[] = {
      {45, 8, 3, 3, 7},   // terms 7, 8, 15
      {45, 0, 1, 3, 3},   // terms 3, 4, 15
      {2, 0, 1, 3, 0},    // a third of 2 is 0
      {15, 40, 3, 3, 2},  // below 20 selected, term 2 is s / 2 + 1
      {45, 0, 1, 0, 0},   // base 0: rounds 0 and 1 remove nothing
      {45, 1, 1, 0, 0},
      {45, 2, 1, 0, 1},
      {45, 0, 1, UINT64_MAX, 4},  // term 1 at its maximum: the others decide
      {45, 1, 1, UINT64_MAX, 4},
      {45, 2, 1, UINT64_MAX, 0},  // term 1 wraps to r / 2 - 1
      {45, 3, 1, UINT64_MAX, 0},
      {45, 4, 1, UINT64_MAX, 1},
      {25, 0, UINT64_MAX, 3, 0},  // 2 × 2^63 wraps to 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(removal_count(c.selected, c.round, c.stall, c.base), c.expected)
        << c.selected << " selected, round " << c.round << ", stall " << c.stall << ", base " << c.base;
  }
}

// One item per case; the gain and the counter are set directly, since the keys only read them.
struct KeyCase {
  uint64_t strategy;
  int32_t contrib;
  uint32_t weight;
  uint32_t value;
  uint16_t count;
  int32_t expected;
};

TEST(RemovalKey, EachStrategyWithWrappingAndZeroWeights) {
  const KeyCase cases[] = {
      {0, -5, 3, 0, 0, -5},
      {1, 0, 7, 0, 0, -7},
      {1, 0, 0, 0, 0, 0},
      {1, 0, 2147483648u, 0, 0, INT32_MIN},
      {1, 0, UINT32_MAX, 0, 0, 1},
      {2, 5, 1, 3, 0, 2},
      {2, INT32_MIN, 1, 1, 0, INT32_MAX},
      {2, 0, 1, 2147483648u, 0, INT32_MIN},
      {3, 3000000, 1, 0, 0, 1294967296},  // the low 32 bits of 3,000,000,000
      {3, 7, 2, 0, 0, -3500},
      {3, -7, 2, 0, 0, 3500},
      {3, -1, 3, 0, 0, 333},              // -1000 / 3 truncates toward zero
      {3, 5, 0, 0, 0, -5000},
      {3, 3000000, 0, 0, 0, 1294967296},
      {4, 7, 2, 0, 0, 348},
      {4, -7, 3, 0, 0, -236},
      {4, INT32_MAX, 1, 0, 0, -101},  // low 32 bits of 214748364700 are -100
      {4, 12345, 0, 0, 0, -1},
      {4, -12345, 0, 0, 0, -1},
      {5, 10, 1, 0, 3, 7},
      {5, INT32_MIN, 1, 0, 1, INT32_MAX},
      {5, 0, 1, 0, 65535, -65535},
  };
  for (const KeyCase& c : cases) {
    Challenge challenge = make_challenge({c.weight}, {c.value}, {}, 10);
    State state = State::new_empty(challenge);
    state.contrib[0] = c.contrib;
    state.selection_count[0] = c.count;
    EXPECT_EQ(removal_key(state, c.strategy, 0), c.expected)
        << "strategy " << c.strategy << ", contrib " << c.contrib << ", weight " << c.weight;
  }
}

struct OrderCase {
  uint64_t strategy;
  std::vector<uint32_t> weights;
  std::vector<int32_t> contribs;
  std::vector<uint16_t> counts;  // empty: all 0
  std::vector<uint64_t> expected;
};

TEST(ReinsertionOrder, EachStrategyFromTheAscendingList) {
  const OrderCase cases[] = {
      // gain descending; -2^31 negates to itself and comes first; ties keep index order
      {0, {1, 1, 1, 1}, {5, INT32_MIN, 7, 5}, {}, {1, 2, 0, 3}},
      // weight ascending (weight 0 first), then gain descending, then index order
      {1, {3, 0, 3, 1, 3}, {1, -9, 4, 2, 4}, {}, {1, 3, 2, 4, 0}},
      // weight 0 first whatever the gain; then 100 × gain / weight descending
      {3, {0, 3, 2, 0, 5}, {-5, 10, 7, 100, 1}, {}, {0, 3, 2, 1, 4}},
      // keys 0, -1, 1, 85899345 (w² wraps to a negative product), 0
      {4, {0, 1, 1, UINT32_MAX, 1}, {5, 100, -100, 1, 99}, {}, {1, 0, 4, 2, 3}},
      // keys -30000, -7500, 50000 - 30000, and 0 - 10^13 / -8589934591 = 1164
      {5, {0, 2, 1, UINT32_MAX}, {3, 3, 3, 1000000000}, {0, 0, 1000, 0}, {0, 1, 3, 2}},
  };
  for (const OrderCase& c : cases) {
    uint64_t n = c.weights.size();
    Challenge challenge = make_challenge(c.weights, std::vector<uint32_t>(n, 0), {}, 10);
    State state = State::new_empty(challenge);
    List<uint64_t> candidates;
    for (uint64_t i = 0; i < n; ++i) {
      state.contrib[i] = c.contribs[i];
      if (!c.counts.empty()) state.selection_count[i] = c.counts[i];
      candidates.push(i);
    }
    reinsertion_order(state, c.strategy, candidates);
    EXPECT_EQ(qkp_test::to_vector(candidates), c.expected) << "strategy " << c.strategy;
  }
}

TEST(ReinsertionOrder, InteractionPrefixSumsAtMostAHundredEntriesAndTruncatesTheTenth) {
  // Items 0 to 2 of 101: row sums over the first 100 entries only (the last entry of
  // row 0 lies beyond them), and c / 10 truncates toward zero.
  const uint64_t n = 101;
  std::vector<std::vector<int32_t>> table(n, std::vector<int32_t>(n, 0));
  table[0][1] = 10;
  table[0][100] = 1000;  // outside the prefix
  table[1][2] = 9;
  Challenge challenge = make_challenge(std::vector<uint32_t>(n, 1), std::vector<uint32_t>(n, 0), table, 10);
  State state = State::new_empty(challenge);
  state.contrib[0] = -15;  // key -(10 - 1) = -9
  state.contrib[1] = 0;    // key -9, after item 0
  state.contrib[2] = 101;  // key -10, first
  List<uint64_t> candidates;
  for (uint64_t i = 0; i < 3; ++i) candidates.push(i);
  reinsertion_order(state, 2, candidates);
  EXPECT_EQ(qkp_test::to_vector(candidates), (std::vector<uint64_t>{2, 0, 1}));
}

TEST(ReinsertionOrder, InteractionPrefixStopsAtAShortRow) {
  Challenge challenge = make_challenge({1, 1}, {0, 0}, {{0, 5}, {7}}, 10);
  State state = State::new_empty(challenge);
  List<uint64_t> candidates;
  candidates.push(0);
  candidates.push(1);
  reinsertion_order(state, 2, candidates);  // keys -5 and -7
  EXPECT_EQ(qkp_test::to_vector(candidates), (std::vector<uint64_t>{1, 0}));
}

// Items 0 to 7 in play, every further item too heavy to ever fit. No interactions, so
// the gains are the values. With the windows left empty, the local search cannot move.
Challenge padded_instance(uint64_t n) {
  std::vector<uint32_t> weights(n, 1000);
  std::vector<uint32_t> values(n, 1);
  const uint32_t head_weights[] = {1, 1, 1, 1, 1, 1, 1, 2};
  const uint32_t head_values[] = {5, 1, 9, 3, 7, 2, 4, 100};
  for (uint64_t i = 0; i < 8; ++i) {
    weights[i] = head_weights[i];
    values[i] = head_values[i];
  }
  return make_challenge(weights, values, {}, 6);
}

TEST(PerturbAndRebuild, AboveTheSizeGateRemovesAndReinsertsExactlyAndKeepsTheWindows) {
  Challenge challenge = padded_instance(2501);
  State state = State::new_empty(challenge);
  qkp_test::select(state, {0, 1, 2, 3, 4, 5});  // full: weight 6
  state.above_window.push(2500);                // a marker the step must leave alone

  // Six selected, round 0, stall 1, base 3: terms 3, 1, 2, so one item goes: the lowest
  // gain (item 1). In gain order item 7 (gain 100, weight 2) no longer fits, item 6 does,
  // and item 1 then finds no room.
  perturb_and_rebuild(state, 0, 0, 1, 3, qkp_test::table_range(*state.challenge));
  EXPECT_EQ(selected_indices(state), (std::vector<uint64_t>{0, 2, 3, 4, 5, 6}));
  EXPECT_EQ(state.total_value, 30);
  EXPECT_EQ(state.total_weight, 6u);
  EXPECT_EQ(qkp_test::to_vector(state.above_window), std::vector<uint64_t>{2500});
  EXPECT_TRUE(state.in_window.empty());
  EXPECT_TRUE(state.below_window.empty());
}

TEST(PerturbAndRebuild, RemovedItemReturnsWhenItComesUpAndFits) {
  Challenge challenge = padded_instance(2501);
  State state = State::new_empty(challenge);
  qkp_test::select(state, {0, 2, 3, 4, 5, 6});
  // Strategy 1 removes the heaviest first: all weigh 1, so the first in index order,
  // item 0. Reinsertion by weight: item 0 (weight 1, gain 5) before item 1 (gain 1).
  perturb_and_rebuild(state, 1, 1, 1, 3, qkp_test::table_range(*state.challenge));
  EXPECT_EQ(selected_indices(state), (std::vector<uint64_t>{0, 2, 3, 4, 5, 6}));
}

TEST(PerturbAndRebuild, AtTheSizeGateRebuildsTheWindows) {
  Challenge challenge = padded_instance(2500);
  State state = State::new_empty(challenge);
  qkp_test::select(state, {0, 1, 2, 3, 4, 5});
  perturb_and_rebuild(state, 0, 0, 1, 3, qkp_test::table_range(*state.challenge));
  EXPECT_EQ(state.above_window.size() + state.in_window.size() + state.below_window.size(), 2500u);
  EXPECT_TRUE(qkp_test::consistent_and_feasible(state));
}

TEST(PerturbAndRebuild, NothingSelectedFillsInTheStrategysOrder) {
  // Strategy 0 takes the largest gains first, negative gains included when they fit.
  Challenge challenge = padded_instance(2501);
  State state = State::new_empty(challenge);
  perturb_and_rebuild(state, 0, 0, 1, 3, qkp_test::table_range(*state.challenge));
  // Item 7 (100, weight 2), 2, 4, 0, 6: weight 6.
  EXPECT_EQ(selected_indices(state), (std::vector<uint64_t>{0, 2, 4, 6, 7}));
}

TEST(PerturbAndRebuild, EveryStrategyKeepsTheStateConsistentAndFeasible) {
  qkp_test::RandomShape shape;
  shape.zero_weights = true;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    Challenge challenge = random_instance(40, seed, shape);
    State state = State::new_empty(challenge);
    build_initial_solution(state);
    for (uint64_t round = 0; round < 12; ++round) {
      state.selection_count[round % 40] = static_cast<uint16_t>(round * 7);
      perturb_and_rebuild(state, round % 6, round, round / 2 + 1, 3, qkp_test::table_range(*state.challenge));
      ASSERT_TRUE(qkp_test::consistent_and_feasible(state)) << "seed " << seed << ", round " << round;
    }
  }
}

}  // namespace
