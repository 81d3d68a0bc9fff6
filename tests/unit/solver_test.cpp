// The solver driver: the generator seed, the density estimate, the number of starts,
// keeping the best two starts, whole solves checked against brute force, and the entry
// that hands the result to the save function.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/harness.h"
#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::random_instance;

TEST(SeedRngState, AllZeroSeedGivesTheKnownWord) {
  const uint8_t zero[32] = {};
  EXPECT_EQ(seed_rng_state(zero), 0x439dc33dd0731674ULL);
  uint8_t other[32] = {};
  // Only the last byte differs from the zero seed, so a function that stopped before byte 31 would
  // return the same word for both.
  other[31] = 1;
  EXPECT_NE(seed_rng_state(other), seed_rng_state(zero));
  EXPECT_NE(seed_rng_state(other), 0u);
}

// An n × n table with the given entries set (row, column), nothing mirrored.
Challenge table_instance(uint64_t n, const std::vector<std::pair<uint64_t, uint64_t>>& entries) {
  std::vector<std::vector<int32_t>> table(n, std::vector<int32_t>(n, 0));
  for (auto [row, column] : entries) table[row][column] = 1;
  return make_challenge(std::vector<uint32_t>(n, 1), std::vector<uint32_t>(n, 1), table, 1);
}

// The first k pairs (i, j), i > j, of the lower triangle of the first 96 rows.
std::vector<std::pair<uint64_t, uint64_t>> lower_entries(uint64_t k) {
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  // Both loops test the size, so the list ends at exactly k pairs even in the middle of a row. 96
  // rows hold 96 × 95 / 2 = 4560 such pairs, which is the most this can return.
  for (uint64_t i = 1; i < 96 && entries.size() < k; ++i) {
    for (uint64_t j = 0; j < i && entries.size() < k; ++j) entries.emplace_back(i, j);
  }
  return entries;
}

TEST(InteractionDensity, LowerTriangleOfTheFirst96Rows) {
  // With one item or none there is no pair to count, and the density is defined as 1.0 instead of
  // 0 / 0.
  EXPECT_EQ(interaction_density(table_instance(1, {})), 1.0);
  EXPECT_EQ(interaction_density(table_instance(0, {})), 1.0);
  EXPECT_EQ(interaction_density(table_instance(2, {{1, 0}})), 1.0);
  EXPECT_EQ(interaction_density(table_instance(2, {{0, 1}})), 0.0);
  // 456 of 4560 pairs is a tenth, and the division rounds to the same double as the literal 0.1,
  // so exact comparison is right. One pair less falls below, which matters because num_starts
  // changes its answer at 0.1.
  EXPECT_EQ(interaction_density(table_instance(96, lower_entries(456))), 0.1);
  EXPECT_LT(interaction_density(table_instance(96, lower_entries(455))), 0.1);

  // Entries in rows from 96 on, and on or above the diagonal, are not read.
  std::vector<std::pair<uint64_t, uint64_t>> ignored;
  for (uint64_t i = 0; i < 120; ++i) {
    for (uint64_t j = 0; j < 120; ++j) {
      if (i >= 96 || j >= i) ignored.emplace_back(i, j);
    }
  }
  EXPECT_EQ(interaction_density(table_instance(120, ignored)), 0.0);
}

TEST(InteractionDensity, ShortRowIsAFault) {
  Challenge challenge = make_challenge({1, 1, 1}, {1, 1, 1}, {{0, 0, 0}, {0, 0, 0}, {0}}, 1);
  // The stderr text is captured but not compared. Each capture has to be closed by
  // GetCapturedStderr, as googletest allows only one at a time.
  testing::internal::CaptureStderr();
  // Row 2 has a single entry, so reading its second one, at (2, 1), lies outside the row and has
  // to raise a Fault.
  EXPECT_THROW(interaction_density(challenge), qkp::Fault);
  testing::internal::GetCapturedStderr();
}

TEST(NumStarts, SeamsOfSizeAndSparsity) {
  // The dense cases give 4 starts up to 600 items and 3 from 601 to 1500. A density below 0.1 adds
  // one start, and 0.1 itself already counts as dense. At 1501 items even a density of 0 gives
  // only 3.
  EXPECT_EQ(num_starts(1, 1.0), 4u);
  EXPECT_EQ(num_starts(600, 0.05), 5u);
  EXPECT_EQ(num_starts(600, 0.1), 4u);
  EXPECT_EQ(num_starts(601, 0.05), 4u);
  EXPECT_EQ(num_starts(601, 0.1), 3u);
  EXPECT_EQ(num_starts(1500, 0.0), 4u);
  EXPECT_EQ(num_starts(1500, 1.0), 3u);
  EXPECT_EQ(num_starts(1501, 0.0), 3u);
}

TEST(KeepTopTwo, EarlierStartWinsTiesAndDroppedStatesAreReleased) {
  Challenge challenge = make_challenge({1, 1, 1}, {1, 1, 1}, {}, 3);
  std::optional<State> best;
  std::optional<State> second;
  // Each candidate carries its start number in total_weight.
  auto offer = [&](uint32_t id, int64_t value) {
    State state = State::new_empty(challenge);
    state.total_value = value;
    state.total_weight = id;
    keep_top_two(std::move(state), best, second);
  };
  // Reads both optionals without a check, so it may be called only after a second state has been
  // kept.
  auto ids = [&] { return std::pair<uint32_t, uint32_t>{best->total_weight, second->total_weight}; };

  offer(0, 10);
  EXPECT_FALSE(second.has_value());
  offer(1, 10);
  EXPECT_EQ(ids(), (std::pair<uint32_t, uint32_t>{0, 1}));
  // Taken while exactly two states are held. Every later offer brings in a third and has to
  // release one of the three, so the usage must come back to this number.
  int64_t held = __curr_memory_usage;
  offer(2, 10);  // equal to both: released
  EXPECT_EQ(ids(), (std::pair<uint32_t, uint32_t>{0, 1}));
  EXPECT_EQ(__curr_memory_usage, held);
  offer(3, 12);  // new best, the old best becomes the runner-up
  EXPECT_EQ(ids(), (std::pair<uint32_t, uint32_t>{3, 0}));
  EXPECT_EQ(__curr_memory_usage, held);
  offer(4, 11);  // equal to nobody, above the runner-up
  EXPECT_EQ(ids(), (std::pair<uint32_t, uint32_t>{3, 4}));
  offer(5, 12);  // equals the best, above the runner-up: replaces the runner-up
  EXPECT_EQ(ids(), (std::pair<uint32_t, uint32_t>{3, 5}));
  EXPECT_EQ(__curr_memory_usage, held);
}

struct Checked {
  std::vector<uint64_t> items;
  int64_t value;
};

// Checks that the selection is ascending, duplicate-free and within capacity, and
// returns its objective recomputed from scratch.
Checked check_solution(const Challenge& challenge, const Solution& solution) {
  Checked checked{qkp_test::to_vector(solution.items), 0};
  // One flag per item, from which weight and objective are recomputed; nothing the solver computed
  // about its own result is used.
  auto flags = List<bool>::zeroed(challenge.num_items);
  for (uint64_t k = 0; k < checked.items.size(); ++k) {
    uint64_t item = checked.items[k];
    EXPECT_LT(item, challenge.num_items);
    if (k > 0) EXPECT_LT(checked.items[k - 1], item) << "not ascending or a duplicate";
    // EXPECT_LT above reports an item out of range but does not stop the function, so the index is
    // tested again before the write.
    if (item < challenge.num_items) flags[item] = true;
  }
  EXPECT_LE(qkp_test::selection_weight(challenge, flags), challenge.max_weight);
  checked.value = qkp_test::objective(challenge, flags);
  return checked;
}

// The value the first start reaches on its own: a lower bound for the whole solve.
int64_t first_start_value(const Challenge& challenge) {
  State state = State::new_empty(challenge);
  build_initial_solution(state);
  // The steps and their order have to match what the solver does in its first start, or the result
  // is no lower bound. The windows are rebuilt before the local search, which cannot move while
  // they are empty. The callers here use at most 200 items, so this branch is always taken.
  if (challenge.num_items < 2501) {
    dp_refinement(state);
    rebuild_windows(state);
  }
  local_search_vnd(state, qkp_test::table_range(*state.challenge));
  return state.total_value;
}

TEST(SolverSolve, TinyInstancesAgainstBruteForce) {
  int optimal = 0;
  int runs = 0;
  for (uint64_t n = 1; n <= 12; ++n) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      qkp_test::RandomShape shape;
      shape.zero_weights = seed % 3 == 0;
      shape.pair_percent = seed % 2 == 0 ? 5 : 50;  // sparse and dense
      // n stays below 1000, so each pair of seed and n gets its own generator seed: seed 3 with n
      // = 5 gives 3005.
      Challenge challenge = random_instance(n, seed * 1000 + n, shape);
      Checked checked = check_solution(challenge, Solver::solve(challenge, nullptr));
      int64_t best = qkp_test::brute_force_optimum(challenge).value;
      // The solver may miss the optimum, but a value above it would mean an infeasible selection
      // or a wrong objective.
      EXPECT_LE(checked.value, best);
      EXPECT_GE(checked.value, first_start_value(challenge));
      optimal += checked.value == best ? 1 : 0;
      ++runs;
    }
  }
  // The share of optimal results is only printed and recorded in the test report. No threshold is
  // asserted, so a drop in quality shows up here and not as a failure.
  std::printf("[ solver ] optimal on %d of %d tiny instances\n", optimal, runs);
  RecordProperty("optimal", optimal);
  RecordProperty("runs", runs);
}

TEST(SolverSolve, LargerInstancesGiveFeasibleSelections) {
  // Size 0 is included: the solver has to return an empty selection. Brute force is out of reach
  // for the other sizes, so the first start's value is the only bound.
  const uint64_t sizes[] = {0, 30, 80, 200};
  for (uint64_t n : sizes) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      qkp_test::RandomShape shape;
      shape.pair_percent = seed == 1 ? 3 : 30;
      Challenge challenge = random_instance(n, seed, shape);
      Checked checked = check_solution(challenge, Solver::solve(challenge, nullptr));
      EXPECT_GE(checked.value, first_start_value(challenge)) << "n " << n << ", seed " << seed;
    }
  }
}

TEST(SolverSolve, SameCallTwiceGivesTheSameSelectionAndReleasesEverything) {
  Challenge challenge = random_instance(120, 42);
  int64_t before = __curr_memory_usage;
  // The Solution is a temporary that dies at the end of this statement, after its items were
  // copied out, so the next line measures the memory with it already released.
  std::vector<uint64_t> first = qkp_test::to_vector(Solver::solve(challenge, nullptr).items);
  EXPECT_EQ(__curr_memory_usage, before);
  std::vector<uint64_t> second = qkp_test::to_vector(Solver::solve(challenge, nullptr).items);
  EXPECT_EQ(first, second);
}

// count_release is a plain function without captures, so its counter lives at file scope and has
// to be reset before each call that is measured.
int released_errors = 0;
void count_release(QkpError*) { ++released_errors; }

TEST(SolveChallenge, SavesOnceAndReleasesTheSaveFunctionsError) {
  Challenge challenge = random_instance(50, 9);
  std::vector<uint64_t> expected = qkp_test::to_vector(Solver::solve(challenge, nullptr).items);

  for (bool fail : {false, true}) {
    // The error lives on the stack. Its release function only counts and frees nothing, so handing
    // out its address is fine.
    QkpError error{count_release, "refused", 7};
    int calls = 0;
    std::vector<uint64_t> saved;
    qkp_host::SaveFunction save = qkp_host::make_save_function([&](const QkpSolution& solution) {
      ++calls;
      const auto* items = static_cast<const uint64_t*>(solution.items.data);
      // The items are copied inside the callback because the Solution they belong to is released
      // before solve_challenge returns.
      saved.assign(items, items + solution.items.length);
      return fail ? &error : nullptr;
    });
    released_errors = 0;
    int64_t before = __curr_memory_usage;
    // The result is null in both rounds: an error from the save function is released once and not
    // passed on.
    EXPECT_EQ(solve_challenge(challenge, save.as_argument(), nullptr), nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(released_errors, fail ? 1 : 0);
    EXPECT_EQ(__curr_memory_usage, before);  // the Solution is released
  }
}

TEST(SolveChallenge, FaultInsideTheSaveFunctionReleasesTheSolution) {
  Challenge challenge = random_instance(30, 10);
  // The return type is written out because the body only throws, and the deduced type would be
  // void.
  qkp_host::SaveFunction save =
      qkp_host::make_save_function([](const QkpSolution&) -> QkpErrorHandle { throw qkp::Fault{}; });
  int64_t before = __curr_memory_usage;
  // The Fault has to reach the caller, and the Solution has to be released while it passes through
  // solve_challenge.
  EXPECT_THROW(solve_challenge(challenge, save.as_argument(), nullptr), qkp::Fault);
  EXPECT_EQ(__curr_memory_usage, before);
}

}  // namespace
