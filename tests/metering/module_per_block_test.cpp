// The module as it is built (loops charged where they are left, charges kept in
// registers between calls) against the same sources built to charge every block in the
// thread-local words as it runs: whole solves must draw the same fuel and fold the same
// signature, fault paths included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/harness.h"
#include "tests/unit/instance_fixtures.h"

namespace {

using qor_challenges::knapsack::Challenge;

struct Solve {
  bool failed;
  std::vector<uint64_t> items;
  int64_t fuel;
  uint64_t signature;
  bool operator==(const Solve&) const = default;
};

Solve solve(const qkp_host::Module& module, const Challenge& challenge, const std::string& text) {
  QkpText hyperparameters = text.empty() ? qkp_host::no_text() : qkp_host::make_text(text);
  qkp_host::SolveResult solved =
      qkp_host::solve_once(module, reinterpret_cast<const QkpChallenge&>(challenge), hyperparameters);
  return {solved.failed, solved.items, solved.fuel_drawn, solved.signature_change};
}

TEST(ModulePerBlock, SolvesDrawTheSameFuelAndSignature) {
  qkp_host::Module built = qkp_host::load_module(QKP_MODULE_PATH);
  qkp_host::Module per_block = qkp_host::load_module(QKP_MODULE_PER_BLOCK_PATH);
  struct Case {
    uint64_t items, seed;
    uint32_t pair_percent;
    const char* hyperparameters;
    uint64_t short_row = UINT64_MAX;  // a row cut short: an index fault deep in the solve
  };
  testing::internal::CaptureStderr();  // the fault reports of the unreadable texts
  for (Case c : {Case{12, 1, 60, ""}, Case{60, 2, 5, R"({"n_perturbation_rounds": 4})"},
                 Case{150, 3, 40, R"({"beta": 0.25, "perturbation_strength_base": 5})"},
                 Case{400, 4, 10, R"({"n_perturbation_rounds": 2})"}, Case{40, 5, 30, "[1, 2"},
                 Case{40, 6, 30, R"({"n_perturbation_rounds": -1})"}, Case{80, 7, 30, "", 41}}) {
    SCOPED_TRACE(testing::Message() << c.items << " items, seed " << c.seed << ", " << c.hyperparameters);
    qkp_test::RandomShape shape;
    shape.pair_percent = c.pair_percent;
    Challenge challenge = qkp_test::random_instance(c.items, c.seed, shape);
    if (c.short_row < c.items) challenge.interaction_values[c.short_row].truncate(c.items / 2);
    Solve a = solve(built, challenge, c.hyperparameters);
    Solve b = solve(per_block, challenge, c.hyperparameters);
    EXPECT_GT(a.fuel, 0);
    EXPECT_EQ(a.failed, c.short_row < c.items || c.hyperparameters[0] == '[');
    EXPECT_EQ(a, b) << "fuel " << a.fuel << " / " << b.fuel << ", signature " << a.signature << " / "
                    << b.signature;
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
