// The hybrids of the two best starts: the similarity seam, the size gate, the strict
// bars, and that the runner-up is never touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::random_instance;

// Checks combine_best_starts through its effects on the arguments it takes by reference: the best
// start, the runner-up and the random state. Those tests build an instance and two starts, note
// the flag storage, value or generator state they need, make the call and compare afterwards.
// Unchanged storage shows that the same State survived, and an unchanged generator state that
// nothing was drawn. The percentages in the first test lie on both sides of the step from 85 to
// 86.
TEST(SimilarityPercent, TruncatesAtTheSeam) {
  EXPECT_EQ(similarity_percent(17, 20), 85u);
  EXPECT_EQ(similarity_percent(6, 7), 85u);  // 85.7 truncated
  EXPECT_EQ(similarity_percent(43, 50), 86u);
  EXPECT_EQ(similarity_percent(5, 5), 100u);
  EXPECT_EQ(similarity_percent(0, 9), 0u);
}

// Nothing here compares the weight with the capacity, so a caller that wants a feasible start must
// pass items that fit.
std::optional<State> state_with(const Challenge& challenge, std::initializer_list<uint64_t> items) {
  std::optional<State> state{State::new_empty(challenge)};
  qkp_test::select(*state, items);
  rebuild_windows(*state);
  return state;
}

TEST(CombineBestStarts, AboveFifteenHundredItemsDoesNothing) {
  // A pair_percent of 0 rejects every draw from 1 to 100, so the table stays all zero and only the
  // item values count.
  Challenge challenge = random_instance(1501, 3, {30, 60, 0, 0, 0, 35, false});
  std::optional<State> best = state_with(challenge, {0});
  std::optional<State> second = state_with(challenge, {1});
  // Comparing this address later catches a replacement by a hybrid with the very same items, which
  // comparing the indices would miss.
  const bool* best_flags = best->selected.data();
  uint64_t rng_state = 12345;
  combine_best_starts(challenge, best, second, rng_state, qkp_test::table_range(challenge));
  EXPECT_EQ(best->selected.data(), best_flags);
  EXPECT_EQ(qkp_test::selected_indices(*best), std::vector<uint64_t>{0});
  EXPECT_EQ(rng_state, 12345u);
}

// Together with the test at 1501 items this holds both sides of the size gate in place.
TEST(CombineBestStarts, AtFifteenHundredItemsBuildsAndDraws) {
  Challenge challenge = random_instance(1500, 3, {30, 60, 0, 0, 0, 35, false});
  std::optional<State> best = state_with(challenge, {0});
  std::optional<State> second = state_with(challenge, {1});
  uint64_t rng_state = 12345;
  combine_best_starts(challenge, best, second, rng_state, qkp_test::table_range(challenge));
  EXPECT_NE(rng_state, 12345u);
  // The hybrids fill the knapsack, so one of them beats a single item.
  EXPECT_GT(best->total_value, static_cast<int64_t>(challenge.values[0]));
  EXPECT_TRUE(qkp_test::consistent_and_feasible(*best));
  EXPECT_EQ(qkp_test::selected_indices(*second), std::vector<uint64_t>{1});
}

TEST(CombineBestStarts, WithoutBothStartsDoesNothing) {
  Challenge challenge = random_instance(20, 5);
  std::optional<State> best = state_with(challenge, {0});
  std::optional<State> none;
  uint64_t rng_state = 77;
  combine_best_starts(challenge, best, none, rng_state, qkp_test::table_range(challenge));
  EXPECT_EQ(qkp_test::selected_indices(*best), std::vector<uint64_t>{0});
  EXPECT_EQ(rng_state, 77u);
}

// Adds without the duplicate check that select makes. The indices from brute_force_optimum are
// collected in one ascending pass, so each occurs once.
std::optional<State> state_from(const Challenge& challenge, const std::vector<uint64_t>& items) {
  std::optional<State> state{State::new_empty(challenge)};
  for (uint64_t i : items) state->add_item(i);
  rebuild_windows(*state);
  return state;
}

TEST(CombineBestStarts, AHybridThatOnlyEqualsTheBestStartIsReleased) {
  // The best start is optimal, so no hybrid can beat it: the State itself stays.
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    Challenge challenge = random_instance(10, seed);
    std::optional<State> best = state_from(challenge, qkp_test::brute_force_optimum(challenge).items);
    std::optional<State> second = state_with(challenge, {});
    const bool* best_flags = best->selected.data();
    // Read once both starts exist, so their memory is part of the baseline and anything the call
    // leaves allocated shows up as a difference.
    int64_t curr_before = __curr_memory_usage;
    uint64_t rng_state = 99;
    combine_best_starts(challenge, best, second, rng_state, qkp_test::table_range(challenge));
    EXPECT_EQ(best->selected.data(), best_flags) << "seed " << seed;
    EXPECT_EQ(__curr_memory_usage, curr_before) << "seed " << seed;  // every hybrid released
  }
}

TEST(CombineBestStarts, BetterHybridReplacesTheBestStartAndLeavesTheRunnerUp) {
  int replaced = 0;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    Challenge challenge = random_instance(30, seed);
    // Two poor starts: one item each (different), so the union hybrid is built too.
    std::optional<State> best = state_with(challenge, {0});
    std::optional<State> second = state_with(challenge, {1});
    std::vector<uint64_t> second_items = qkp_test::selected_indices(*second);
    const bool* second_flags = second->selected.data();
    int64_t start_value = best->total_value;
    uint64_t rng_state = 0x439dc33dd0731674ULL;
    combine_best_starts(challenge, best, second, rng_state, qkp_test::table_range(challenge));
    ASSERT_TRUE(qkp_test::consistent_and_feasible(*best)) << "seed " << seed;
    EXPECT_GE(best->total_value, start_value);
    // Counts strict gains. Without the final check that some seed gained, a call that does nothing
    // would pass the whole loop.
    replaced += best->total_value > start_value ? 1 : 0;
    EXPECT_EQ(second->selected.data(), second_flags);
    EXPECT_EQ(qkp_test::selected_indices(*second), second_items);
  }
  EXPECT_GT(replaced, 0);
}

TEST(CombineBestStarts, OverfullUnionIsRepairedToFit) {
  // Both starts together break the capacity; whatever wins stays within it.
  Challenge challenge = qkp_test::make_challenge({6, 6, 6, 6}, {10, 9, 8, 7}, {}, 12);
  std::optional<State> best = state_with(challenge, {0, 1});
  std::optional<State> second = state_with(challenge, {2, 3});
  uint64_t rng_state = 5;
  combine_best_starts(challenge, best, second, rng_state, qkp_test::table_range(challenge));
  EXPECT_TRUE(qkp_test::consistent_and_feasible(*best));
  EXPECT_EQ(best->total_value, 19);
}

TEST(CombineBestStarts, EmptyInstanceMakesOneHybridAndKeepsTheStart) {
  // Without items table_range returns 0 and 0, so the call still gets a defined range.
  Challenge challenge = qkp_test::make_challenge({}, {}, {}, 10);
  std::optional<State> best = state_with(challenge, {});
  std::optional<State> second = state_with(challenge, {});
  uint64_t rng_state = 5;
  combine_best_starts(challenge, best, second, rng_state, qkp_test::table_range(challenge));
  EXPECT_EQ(best->total_value, 0);
  EXPECT_EQ(rng_state, 5u);  // nothing to choose from, nothing drawn
}

}  // namespace
