// Whole solves through the real boundary: the loaded module, the host allocator, the
// save function and the metering words.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/harness.h"
#include "tests/common/child_process.h"
#include "tests/unit/instance_fixtures.h"

namespace {

using qkp::List;
using qor_algorithms::knapsack::vimbo::Solver;
using qor_challenges::knapsack::Challenge;
using qor_challenges::knapsack::Solution;

// Instances are built as the module's own records; the layouts are the same.
const QkpChallenge& as_host(const Challenge& challenge) {
  return reinterpret_cast<const QkpChallenge&>(challenge);
}

// The module is loaded once for the suite and its words keep their values between tests, so each
// check looks at the change that one call made.
class ModuleSolve : public testing::Test {
 protected:
  static void SetUpTestSuite() { module_ = new qkp_host::Module(qkp_host::load_module(QKP_MODULE_PATH)); }
  static void TearDownTestSuite() { delete module_; }

  qkp_host::SolveResult solve(const Challenge& challenge, QkpText text, QkpErrorHandle save_result = nullptr) {
    return qkp_host::solve_once(*module_, as_host(challenge), text, {.save_result = save_result});
  }

  static qkp_host::Module* module_;
};

qkp_host::Module* ModuleSolve::module_ = nullptr;

TEST_F(ModuleSolve, SavesTheSameFeasibleSelectionAsTheInProcessSolver) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    // Seeds 1 to 4 give 35, 50, 65 and 80 items, with a pair_percent of 40 for odd seeds and 5 for
    // even ones.
    qkp_test::RandomShape shape;
    shape.pair_percent = seed % 2 == 0 ? 5 : 40;
    Challenge challenge = qkp_test::random_instance(20 + 15 * seed, seed, shape);
    qkp_host::SolveResult outcome = solve(challenge, qkp_host::no_text());
    EXPECT_FALSE(outcome.failed);
    ASSERT_EQ(outcome.saves, 1);

    auto flags = List<bool>::zeroed(challenge.num_items);
    for (uint64_t k = 0; k < outcome.items.size(); ++k) {
      // Must stay fatal: the index is used on flags, which has num_items entries, a few lines
      // below.
      ASSERT_LT(outcome.items[k], challenge.num_items);
      if (k > 0) EXPECT_LT(outcome.items[k - 1], outcome.items[k]) << "not ascending or a duplicate";
      flags[outcome.items[k]] = true;
    }
    EXPECT_LE(qkp_test::selection_weight(challenge, flags), challenge.max_weight);

    // The same solver linked into the test, with nullptr standing for no text as no_text() does
    // above. A difference therefore comes from the module's build or its boundary.
    Solution expected = Solver::solve(challenge, nullptr);
    EXPECT_EQ(outcome.items, qkp_test::to_vector(expected.items)) << "seed " << seed;
    // Equal selections could both be empty; a positive objective rules that out.
    EXPECT_GT(qkp_test::objective(challenge, flags), 0);
  }
}

TEST_F(ModuleSolve, SameCallTwiceGivesTheSameSelectionFuelAndSignature) {
  Challenge challenge = qkp_test::random_instance(70, 17);
  qkp_host::SolveResult first = solve(challenge, qkp_host::make_text(R"({"n_perturbation_rounds": 9})"));
  // Each call needs a text of its own, because the module releases the one it is given.
  qkp_host::SolveResult second = solve(challenge, qkp_host::make_text(R"({"n_perturbation_rounds": 9})"));
  EXPECT_EQ(first.items, second.items);
  EXPECT_EQ(first.fuel_drawn, second.fuel_drawn);
  EXPECT_EQ(first.signature_change, second.signature_change);
  // Without metering only the equality of the two calls is checked, not that the words move.
  if (QKP_METERED) {
    EXPECT_GT(first.fuel_drawn, 0);
    EXPECT_NE(first.signature_change, 0u);
  }
}

TEST_F(ModuleSolve, MemoryReturnsToItsLevelLessTheText) {
  Challenge challenge = qkp_test::random_instance(40, 5);
  EXPECT_EQ(solve(challenge, qkp_host::no_text()).memory_change, 0);
  // 14 bytes, so the expected change is -14.
  std::string text = R"({"beta": 0.25})";
  EXPECT_EQ(solve(challenge, qkp_host::make_text(text)).memory_change,
            -static_cast<int64_t>(text.size()));
}

// The host's locale is no part of a call: under the C locale, a decimal comma (de_DE) and a
// decimal point of two bytes in UTF-8 (ps_AF) the same text gives the same selection, fuel
// and signature.
TEST_F(ModuleSolve, TheHostsLocaleChangesNothingOfTheCall) {
  Challenge challenge = qkp_test::random_instance(50, 11);
  // A null locale only queries. The result is copied because a later setlocale may overwrite the
  // string it points to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // A plain fraction, a negative exponent without a point, and a fraction with an exponent, which
  // is 12345.6.
  for (const char* beta : {"0.25", "1e-3", "123.456e2"}) {
    SCOPED_TRACE(beta);
    std::string text = std::string(R"({"beta":)") + beta + R"(,"n_perturbation_rounds":3})";
    std::vector<qkp_host::SolveResult> outcomes;
    for (const char* locale : {"C", "de_DE.UTF-8", "ps_AF.UTF-8"}) {
      if (std::setlocale(LC_ALL, locale) == nullptr) {
        // GTEST_SKIP returns from the test, so the earlier locale is put back first or later tests
        // would run under another.
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no " << locale << " locale on this machine (scripts/setup.sh generates it)";
      }
      outcomes.push_back(solve(challenge, qkp_host::make_text(text)));
      std::setlocale(LC_ALL, previous.c_str());
      EXPECT_FALSE(outcomes.back().failed) << locale;
    }
    // outcomes[0] is the solve under the C locale, the reference for the other two.
    for (uint64_t k = 1; k < outcomes.size(); ++k) {
      EXPECT_EQ(outcomes[k].items, outcomes[0].items) << k;
      EXPECT_EQ(outcomes[k].fuel_drawn, outcomes[0].fuel_drawn) << k;
      EXPECT_EQ(outcomes[k].signature_change, outcomes[0].signature_change) << k;
    }
  }
}

int host_errors_released = 0;
void count_host_release(QkpError*) { ++host_errors_released; }

TEST_F(ModuleSolve, SaveFunctionErrorIsReleasedAndTheSolveSucceeds) {
  Challenge challenge = qkp_test::random_instance(30, 6);
  // 7 is the length of "refused"; the module must call count_host_release exactly once for this
  // error.
  QkpError refusal{count_host_release, "refused", 7};
  host_errors_released = 0;
  qkp_host::SolveResult outcome = solve(challenge, qkp_host::no_text(), &refusal);
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.saves, 1);
  EXPECT_EQ(host_errors_released, 1);
  EXPECT_EQ(outcome.memory_change, 0);
}

// Running out of fuel ends the whole process, so the solve runs in a child and the test reads its
// exit status and output.
TEST_F(ModuleSolve, BudgetTooSmallEndsTheProcessWithTheSignatureLine) {
  if (!QKP_METERED) GTEST_SKIP() << "the module is built without metering";
  Challenge challenge = qkp_test::random_instance(60, 7);
  auto [status, output] = qkp_test::run_in_child([&] {
    // A save would print "saved" and break the full match below, so the test also shows that
    // nothing was saved before the budget ran out.
    qkp_host::solve_once(*module_, as_host(challenge), qkp_host::no_text(),
                         {.budget = 100000, .on_save = [](const QkpSolution&) { std::printf("saved\n"); }});
  });
  EXPECT_EQ(status, 87);
  EXPECT_TRUE(testing::internal::RE::FullMatch(output, "\nRuntime signature: [0-9]+\n")) << output;
}

}  // namespace
