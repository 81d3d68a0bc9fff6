// Forward incremental construction: the scores of every mode, ties, the jitter and the
// second-best choice, and where the construction stops.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::selected_indices;
using Items = std::vector<uint64_t>;

TEST(RngStep, ShiftsAndStoresTheWord) {
  uint64_t word = 1;
  EXPECT_EQ(rng_step(word), 33153u);  // 1 → 129 → 129 → 129 ^ (129 << 8)
  EXPECT_EQ(word, 33153u);
  uint64_t zero = 0;
  EXPECT_EQ(rng_step(zero), 0u);
}

TEST(ForwardIncremental, DeterministicScoreModes) {
  struct Case {
    const char* name;
    std::vector<uint32_t> weights;
    std::vector<uint32_t> values;
    uint32_t max_weight;
    uint64_t score_mode;
    Items expected;
  };
  const Case cases[] = {
      // Ratios 10000 and 10000 tie: the lower index wins, then item 1 no longer fits.
      {"ratio tie", {1, 10}, {10, 100}, 10, 1, {0}},
      {"mode 0 is the ratio", {1, 10}, {10, 100}, 10, 0, {0}},
      {"mode 2 ignores weights", {1, 10}, {10, 100}, 10, 2, {1}},
      {"mode 3 favours weight", {1, 10}, {10, 100}, 10, 3, {1}},
      // Gains 50 at weight 5 and 20 at weight 1: mode 2 takes the larger gain, mode 3
      // the ratio 20000 + 3 over 10000 + 15.
      {"ratio beats gain", {5, 1}, {50, 20}, 5, 1, {1}},
      {"gain beats ratio", {5, 1}, {50, 20}, 5, 2, {0}},
      {"mode 3 small weights", {5, 1}, {50, 20}, 5, 3, {1}},
      // The ratio is a truncated quotient: 666000 / 1000 and 2000 / 3 both give 666.
      {"truncated ratio", {1000, 3}, {666, 2}, 1000, 1, {0}},
      // A weight-0 item counts with weight 1; one with gain 0 is never added.
      {"weight 0 counts as 1", {0, 1}, {3, 2}, 1, 1, {0, 1}},
      {"gain 0 never added", {0, 1}, {0, 5}, 1, 1, {1}},
      // The capacity used up exactly ends the call although item 1 (weight 0) remains.
      {"exact fill stops", {1, 0}, {100, 1}, 1, 1, {0}},
      {"no items", {}, {}, 5, 1, {}},
  };
  for (const Case& c : cases) {
    Challenge challenge = make_challenge(c.weights, c.values, {}, c.max_weight);
    State state = State::new_empty(challenge);
    uint64_t rng = 99;
    construct_forward_incremental(state, c.score_mode, rng);
    EXPECT_EQ(selected_indices(state), c.expected) << c.name;
    EXPECT_EQ(rng, 99u) << c.name;
  }
}

TEST(ForwardIncremental, JitterAndSecondBest) {
  // Three equal items, room for one: the jitter alone decides the best; one draw per
  // candidate in index order and one for the choice.
  struct Case {
    uint64_t score_mode;
    uint64_t rng;
    uint64_t expected;
    uint64_t rng_after;
  };
  const Case cases[] = {
      {4, 0x9E3779B97F4A7C15ull, 1, 8362046496345254347ull},  // jitter 13, 8, 2; second-best taken
      {4, 0x0123456789ABCDEFull, 0, 4946607921479864617ull},  // jitter 21, 0, 9; best taken
      {5, 0x9E3779B97F4A7C15ull, 2, 8362046496345254347ull},  // jitter 13, 40, 34; second-best
      {7, 0xDEADBEEFCAFEF00Dull, 2, 13113049605096477757ull},  // jitter 94, 124, 125; best
  };
  Challenge challenge = make_challenge({1, 1, 1}, {10, 10, 10}, {}, 1);
  for (const Case& c : cases) {
    State state = State::new_empty(challenge);
    uint64_t rng = c.rng;
    construct_forward_incremental(state, c.score_mode, rng);
    EXPECT_EQ(selected_indices(state), Items{c.expected}) << "mode " << c.score_mode;
    EXPECT_EQ(rng, c.rng_after) << "mode " << c.score_mode;
  }
}

TEST(ForwardIncremental, ZeroWordAlwaysTakesTheSecondBest) {
  Challenge challenge = make_challenge({1, 1}, {10, 5}, {}, 1);
  for (uint64_t mode : {4u, 5u}) {
    State state = State::new_empty(challenge);
    uint64_t rng = 0;
    construct_forward_incremental(state, mode, rng);
    EXPECT_EQ(selected_indices(state), Items{1}) << "mode " << mode;
  }
}

TEST(ForwardIncremental, SingleCandidateDrawsOnlyItsJitter) {
  Challenge challenge = make_challenge({5, 9}, {10, 10}, {}, 6);
  State state = State::new_empty(challenge);
  uint64_t rng = 1;
  // Scan 1: item 0 is the only candidate (one draw); scan 2 finds none (no draw).
  construct_forward_incremental(state, 4, rng);
  EXPECT_EQ(selected_indices(state), Items{0});
  EXPECT_EQ(rng, 33153u);
}

TEST(ForwardIncremental, FullStateReturnsWithoutDrawing) {
  Challenge challenge = make_challenge({3, 0}, {10, 10}, {}, 3);
  State state = State::new_empty(challenge);
  state.add_item(0);
  uint64_t rng = 1;
  construct_forward_incremental(state, 4, rng);
  EXPECT_EQ(selected_indices(state), Items{0});
  EXPECT_EQ(rng, 1u);
}

TEST(ForwardIncremental, RandomInstancesEndWithNoCandidateLeft) {
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    qkp_test::RandomShape shape;
    shape.zero_weights = seed % 2 == 0;
    Challenge challenge = qkp_test::random_instance(35, seed, shape);
    for (uint64_t mode : {1u, 2u, 3u, 4u, 6u}) {
      State state = State::new_empty(challenge);
      uint64_t rng = 0x2545F4914F6CDD1Dull + seed;
      construct_forward_incremental(state, mode, rng);
      ASSERT_TRUE(qkp_test::consistent_and_feasible(state)) << "seed " << seed << " mode " << mode;
      uint32_t remaining = challenge.max_weight - state.total_weight;
      if (remaining == 0) continue;
      for (uint64_t i = 0; i < challenge.num_items; ++i) {
        bool candidate = !state.selected[i] && challenge.weights[i] <= remaining && state.contrib[i] >= 1;
        EXPECT_FALSE(candidate) << "seed " << seed << " mode " << mode << " item " << i;
      }
    }
  }
}

}  // namespace
