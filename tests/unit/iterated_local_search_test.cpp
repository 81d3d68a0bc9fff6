// The iterated local search: the number of rounds, the plan of each round's
// improvement, the best record, and whole runs on small instances.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::random_instance;

// Tests the iterated local search from its parts up to whole runs. Two tables pin the round count
// and the choice of steps per round, and one test follows a State's selection into the best
// record. The whole runs take a start from improved_start, move it into iterated_local_search and
// judge what comes back, so anything they need from the start is read before the move.
TEST(IlsRounds, SparseBonusAndCapsBySize) {
  struct Case {
    uint64_t rounds;
    double density;
    uint64_t n;
    uint64_t expected;
  };
  // Rows come in neighbours around each limit: 100 rounds stay 100 at 1999 items and become 13 at
  // 2000, 11 at 3000 and 8 at 4500. The limits only lower a count, so 5 rounds at 4500 items stay
  // 5. Near the top of the range, UINT64_MAX - 4 plus three is UINT64_MAX - 1, while UINT64_MAX -
  // 2 plus three would wrap to 0 and has to stop at UINT64_MAX.
  const Case cases[] = {
      {0, 0.5, 100, 0},
      {0, 0.05, 600, 3},           // sparse and small: three more
      {0, 0.1, 600, 0},            // exactly 0.1 is not sparse
      {0, 0.05, 601, 0},
      {15, 0.0, 1, 18},
      {UINT64_MAX, 0.0, 600, UINT64_MAX},  // saturates, no wrap
      {UINT64_MAX - 2, 0.0, 10, UINT64_MAX},
      {UINT64_MAX - 3, 0.0, 10, UINT64_MAX},
      {UINT64_MAX - 4, 0.0, 10, UINT64_MAX - 1},
      {100, 1.0, 1999, 100},
      {100, 1.0, 2000, 13},
      {100, 1.0, 2999, 13},
      {100, 1.0, 3000, 11},
      {100, 1.0, 4499, 11},
      {100, 1.0, 4500, 8},
      {5, 1.0, 4500, 5},
      {UINT64_MAX, 0.0, 100000, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ils_rounds(c.rounds, c.density, c.n), c.expected)
        << c.rounds << " rounds, density " << c.density << ", n " << c.n;
  }
}

TEST(ImprovementPlan, TableBySizeRoundAndStallCount) {
  struct Case {
    uint64_t n, round, rounds, stall;
    bool rebuild, dp;
  };
  // Rounds count from 0, so round 14 of 15 is the last, as is round 0 of 1. The stall count works
  // both ways: at 999 items, round 1, a stall of 1 adds the rebuild, but at 1000 items a stall of
  // 5 switches both steps off.
  const Case cases[] = {
      {10, 14, 15, 0, false, false},  // the last round: local search alone
      {5000, 0, 1, 0, false, false},
      {999, 1, 15, 0, false, true},
      {999, 4, 15, 0, true, true},
      {999, 1, 15, 1, true, true},
      {999, 5, 15, 100, true, true},
      {1000, 1, 15, 4, true, true},
      {1000, 1, 15, 5, false, false},
      {1999, 2, 15, 0, false, true},
      {2000, 1, 15, 0, false, false},  // odd round
      {2000, 2, 15, 0, false, true},
      {2000, 4, 15, 0, true, true},
      {2000, 2, 15, 3, true, true},
      {2500, 2, 15, 4, false, false},
      {2501, 4, 15, 0, false, true},  // never a rebuild from here on
      {2501, 2, 15, 3, false, true},
      {3999, 3, 15, 0, false, false},
      {4000, 2, 15, 9, false, true},  // round below 3
      {4000, 4, 15, 1, false, true},
      {4000, 4, 15, 2, false, false},
      {4000, 6, 15, 0, false, false},
      {4000, 8, 15, 0, false, true},
  };
  for (const Case& c : cases) {
    ImprovementPlan plan = improvement_plan(c.n, c.round, c.rounds, c.stall);
    EXPECT_EQ(plan.run_rebuild_windows, c.rebuild)
        << "n " << c.n << ", round " << c.round << " of " << c.rounds << ", stall " << c.stall;
    // Compared apart from the rebuild flag because the refinement also runs alone, as with 999
    // items in round 1 without a stall.
    EXPECT_EQ(plan.run_dp_refinement, c.dp)
        << "n " << c.n << ", round " << c.round << " of " << c.rounds << ", stall " << c.stall;
  }
}

TEST(RecordNewBest, RefillsInPlaceCountsSaturatingAndResetsTheStall) {
  Challenge challenge = qkp_test::make_challenge({1, 1, 1, 1}, {3, 4, 5, 6}, {}, 10);
  State state = State::new_empty(challenge);
  qkp_test::select(state, {1, 3});
  // The largest 16-bit count: one more would wrap it to 0, so it must stay, while the 7 below
  // becomes 8.
  state.selection_count[1] = 65535;
  state.selection_count[3] = 7;
  // Room for all four items, so a refill with any selection fits the storage and the address can
  // stay the same.
  auto best_items = List<uint64_t>::with_capacity(4);
  best_items.push(0);
  best_items.push(2);
  const uint64_t* storage = best_items.data();
  int64_t best_value = 0;
  uint64_t stall_count = 5;

  record_new_best(state, best_items, best_value, stall_count);
  EXPECT_EQ(qkp_test::to_vector(best_items), (std::vector<uint64_t>{1, 3}));
  EXPECT_EQ(best_items.data(), storage);
  EXPECT_EQ(best_value, 10);
  EXPECT_EQ(stall_count, 0u);
  EXPECT_EQ(qkp_test::to_vector(state.selection_count), (std::vector<uint16_t>{0, 65535, 0, 8}));
}

// The tests vary only the round count; the other two fields are the same for all runs.
Params params_with_rounds(uint64_t rounds) { return Params{rounds, 3, 0.0f}; }

// A start as the driver hands it over: constructed, windows rebuilt, refined, improved.
State improved_start(const Challenge& challenge) {
  // The State refers back to the challenge, as the table_range call below uses, so the caller must
  // keep the challenge alive until the search is done.
  State state = State::new_empty(challenge);
  build_initial_solution(state);
  dp_refinement(state);
  rebuild_windows(state);
  local_search_vnd(state, qkp_test::table_range(*state.challenge));
  return state;
}

TEST(IteratedLocalSearch, NoRoundsReturnsTheStartsSelection) {
  Challenge challenge = random_instance(30, 4);
  State start = improved_start(challenge);
  std::vector<uint64_t> expected = qkp_test::selected_indices(start);
  // A density of 1.0 matters here: below 0.1, ils_rounds would turn 0 rounds into 3 for an
  // instance this small.
  List<uint64_t> best = iterated_local_search(std::move(start), params_with_rounds(0), 1.0, qkp_test::table_range(challenge));
  EXPECT_EQ(qkp_test::to_vector(best), expected);
  EXPECT_EQ(best.capacity, 30u);  // reserved once for n entries
}

TEST(IteratedLocalSearch, ResultIsFeasibleAscendingAndNeverWorseThanTheStart) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    qkp_test::RandomShape shape;
    shape.zero_weights = seed % 2 == 0;
    Challenge challenge = random_instance(25 + seed * 5, seed, shape);
    State start = improved_start(challenge);
    int64_t start_value = start.total_value;
    // Also proves that start_value equals the recomputed objective, which makes the comparison at
    // the end of the loop a fair one.
    ASSERT_TRUE(qkp_test::consistent_and_feasible(start));
    List<uint64_t> best = iterated_local_search(std::move(start), params_with_rounds(15), 0.5, qkp_test::table_range(challenge));

    auto flags = List<bool>::zeroed(challenge.num_items);
    for (uint64_t k = 0; k < best.size(); ++k) {
      // Strictly ascending also rules out an index listed twice, which the flags below would hide.
      if (k > 0) EXPECT_LT(best[k - 1], best[k]) << "seed " << seed;
      flags[best[k]] = true;
    }
    EXPECT_LE(qkp_test::selection_weight(challenge, flags), challenge.max_weight) << "seed " << seed;
    EXPECT_GE(qkp_test::objective(challenge, flags), start_value) << "seed " << seed;
  }
}

TEST(IteratedLocalSearch, ReleasesItsStateAndKeepsOnlyTheResult) {
  Challenge challenge = random_instance(40, 11);
  int64_t before = __curr_memory_usage;
  {
    List<uint64_t> best = iterated_local_search(improved_start(challenge), params_with_rounds(15), 0.5,
                                                    qkp_test::table_range(challenge));
    // Counts the reserved capacity, not the number of items chosen, since the whole buffer stays
    // allocated until the inner scope ends.
    EXPECT_EQ(__curr_memory_usage - before, static_cast<int64_t>(best.capacity * sizeof(uint64_t)));
  }
  EXPECT_EQ(__curr_memory_usage, before);
}

TEST(IteratedLocalSearch, SameStartGivesTheSameResult) {
  Challenge challenge = random_instance(50, 21);
  // Each run builds its own start because the search consumes it, so the construction has to be
  // repeatable as well.
  List<uint64_t> first = iterated_local_search(improved_start(challenge), params_with_rounds(20), 0.05,
                                                    qkp_test::table_range(challenge));
  List<uint64_t> second = iterated_local_search(improved_start(challenge), params_with_rounds(20), 0.05,
                                                    qkp_test::table_range(challenge));
  EXPECT_EQ(qkp_test::to_vector(first), qkp_test::to_vector(second));
}

}  // namespace
