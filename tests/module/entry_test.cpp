// The module entry through the real boundary: the hyperparameter text is taken over and
// released exactly once, every bad text or malformed instance gives the fixed error
// without a save, and help prints its text whatever happens to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/harness.h"
#include "qor-challenges/src/knapsack/mod.h"
#include "tests/common/full_stdout.h"

namespace {

using qor_challenges::knapsack::Challenge;

// n items of weights 1..n, values 10 each, a symmetric table of small positive pairs.
Challenge small_instance(uint64_t n) {
  // Half of the total weight n(n+1)/2 becomes the capacity, so the items never all fit: n = 6
  // gives 10 of 21, n = 120 gives 3630 of 7260.
  Challenge challenge{};
  challenge.num_items = n;
  challenge.max_weight = static_cast<uint32_t>(n * (n + 1) / 4);
  for (uint64_t i = 0; i < n; ++i) {
    challenge.weights.push(static_cast<uint32_t>(i + 1));
    challenge.values.push(10);
    qkp::List<int32_t> row;
    // i + j makes the table symmetric and the diagonal stays 0. Entries run from 0 to 3: items 1
    // and 2 get 3, items 1 and 3 get 0.
    for (uint64_t j = 0; j < n; ++j) row.push(i == j ? 0 : static_cast<int32_t>((i + j) % 4));
    challenge.interaction_values.push(std::move(row));
  }
  return challenge;
}

// Wraps an innermost {} in levels - 1 objects, so the result is levels deep: nested(3) is
// {"k":{"k":{}}}. The tests below use it on both sides of the depth limit: 127 levels parse, 128
// are refused.
std::string nested(uint64_t levels) {
  std::string text;
  for (uint64_t level = 1; level < levels; ++level) text += "{\"k\":";
  text += "{}";
  for (uint64_t level = 1; level < levels; ++level) text += "}";
  return text;
}

// One loaded module serves the whole suite, so its metering words and memory counters carry over
// from test to test. The tests therefore compare changes across a call, not absolute values.
class ModuleEntry : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new qkp_host::Module(qkp_host::load_module(QKP_MODULE_PATH));
  }
  static void TearDownTestSuite() { delete module_; }

  static qkp_host::SolveResult call(const Challenge& challenge, QkpText text,
                                    QkpErrorHandle save_result = nullptr) {
    // The cast relies on Challenge and QkpChallenge having the same layout; a field changed in one
    // of them must change in the other.
    return qkp_host::solve_once(*module_, reinterpret_cast<const QkpChallenge&>(challenge), text,
                                {.save_result = save_result});
  }

  static qkp_host::Module* module_;
};

qkp_host::Module* ModuleEntry::module_ = nullptr;

// The text's buffer exists before the call is measured and is gone after it, so a single release
// shows as minus its length: "42" gives -2, nested(128) gives -764. A leak, a second release or a
// leftover parser allocation would shift that number.
TEST_F(ModuleEntry, BadTextsGiveTheFixedErrorAndReleaseTheTextOnce) {
  Challenge challenge = small_instance(6);
  const std::vector<std::string> texts = {
      "",
      " \t\r\n ",
      "[]",
      "[{\"beta\": 0.1}]",
      "42",
      "\"{}\"",
      "null",
      "{} x",
      "{\"beta\": 0.1}}",
      "{\"beta\": 0.1",
      "{\"beta\" 0.1}",
      "{\"beta\": 1e400}",
      nested(128),
  };
  for (const std::string& text : texts) {
    // PrintToString escapes tabs and line ends, which keeps the whitespace text readable in a
    // failure; 40 characters are enough to tell the texts apart.
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
    // GoogleTest allows one stderr capture at a time, so each pass must fetch its capture before
    // the next begins.
    testing::internal::CaptureStderr();
    qkp_host::SolveResult outcome = call(challenge, qkp_host::make_text(text));
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, QKP_PANIC_MESSAGE);
    EXPECT_EQ(outcome.saves, 0);
    EXPECT_EQ(outcome.memory_change, -static_cast<int64_t>(text.size()));
    // The returned message is the same for every bad text; the particular reason goes to standard
    // error only, behind this prefix.
    EXPECT_NE(report.find("hyperparameters: "), std::string::npos) << report;
  }
}

TEST_F(ModuleEntry, GoodTextsNoTextAndTheCallAfterAFailureSolve) {
  Challenge challenge = small_instance(8);
  qkp_host::SolveResult reference = call(challenge, qkp_host::no_text());
  EXPECT_FALSE(reference.failed);
  ASSERT_EQ(reference.saves, 1);
  // With no text there is nothing to hand over, so 0 means that the module gave back everything it
  // allocated.
  EXPECT_EQ(reference.memory_change, 0);
  EXPECT_FALSE(reference.items.empty());
  for (uint64_t k = 1; k < reference.items.size(); ++k)
    EXPECT_LT(reference.items[k - 1], reference.items[k]);

  // Each text must solve as if none were given: surrounding whitespace, unknown keys at the
  // deepest allowed nesting, and a beta written as the integer 0.
  for (const std::string& text : {std::string("{}"), std::string(" \r\n{ }\t"), nested(127),
                                  std::string(R"({"other": [1, {"x": null}], "beta": 0})")}) {
    SCOPED_TRACE(text.substr(0, 40));
    qkp_host::SolveResult outcome = call(challenge, qkp_host::make_text(text));
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.saves, 1);
    EXPECT_EQ(outcome.items, reference.items);  // the defaults
    EXPECT_EQ(outcome.memory_change, -static_cast<int64_t>(text.size()));
  }

  // A failed call must leave nothing in the module that changes the next one, so the reference
  // solve is repeated right after it.
  testing::internal::CaptureStderr();
  qkp_host::SolveResult failed = call(challenge, qkp_host::make_text("{"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.message, QKP_PANIC_MESSAGE);
  qkp_host::SolveResult after = call(challenge, qkp_host::no_text());
  EXPECT_FALSE(after.failed);
  EXPECT_EQ(after.items, reference.items);
}

// Unlike no_text(), which solves with the defaults, this text counts as present with length 0 and
// fails in the parser. It has no buffer, so a release here would be an error.
TEST_F(ModuleEntry, PresentEmptyTextFailsWithoutARelease) {
  Challenge challenge = small_instance(4);
  // Read outside solve_once, so the comparison below also covers the host's own work around the
  // call.
  int64_t live = qkp_host::allocator_calls().live_bytes;
  testing::internal::CaptureStderr();
  qkp_host::SolveResult outcome = call(challenge, QkpText{0, nullptr, 0});
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.message, QKP_PANIC_MESSAGE);
  EXPECT_EQ(outcome.saves, 0);
  EXPECT_EQ(outcome.memory_change, 0);
  EXPECT_EQ(qkp_host::allocator_calls().live_bytes, live);
  EXPECT_NE(report.find("EOF while parsing a value at line 1 column 0"), std::string::npos)
      << report;
}

// The release callback is a plain function pointer and cannot capture, hence a counter at
// namespace scope, which the test sets to 0 before its call.
int host_errors_released = 0;
void count_release(QkpError*) { ++host_errors_released; }

TEST_F(ModuleEntry, ErrorFromTheSaveFunctionStillGivesSuccess) {
  Challenge challenge = small_instance(5);
  // 7 is the length of "refused".
  QkpError refusal{count_release, "refused", 7};
  host_errors_released = 0;
  qkp_host::SolveResult outcome = call(challenge, qkp_host::make_text("{}"), &refusal);
  EXPECT_FALSE(outcome.failed);
  // The refused attempt still counts as a save: the module calls the save function once, releases
  // the error it gets back and does not try again.
  EXPECT_EQ(outcome.saves, 1);
  EXPECT_EQ(host_errors_released, 1);
}

TEST_F(ModuleEntry, InstanceListsShorterThanNumItemsGiveTheFixedError) {
  struct Case {
    const char* name;
    void (*spoil)(Challenge&);
  };
  // The first five shorten one list each, at its end or inside one row; the last leaves the lists
  // alone and raises num_items past all of them.
  const Case cases[] = {
      {"short weights", [](Challenge& c) { c.weights.truncate(c.num_items - 1); }},
      {"short values", [](Challenge& c) { c.values.truncate(c.num_items - 1); }},
      {"too few rows", [](Challenge& c) { c.interaction_values.truncate(c.num_items - 1); }},
      {"short last row", [](Challenge& c) { c.interaction_values[c.num_items - 1].truncate(1); }},
      {"short first row", [](Challenge& c) { c.interaction_values[0].truncate(c.num_items - 1); }},
      {"num_items too large", [](Challenge& c) { c.num_items += 1; }},
  };
  for (uint64_t n : {6, 120}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " n=" + std::to_string(n));
      // Built anew for each case, since spoil changes the instance in place.
      Challenge challenge = small_instance(n);
      c.spoil(challenge);
      testing::internal::CaptureStderr();
      qkp_host::SolveResult outcome = call(challenge, qkp_host::no_text());
      std::string report = testing::internal::GetCapturedStderr();
      EXPECT_EQ(outcome.message, QKP_PANIC_MESSAGE);
      EXPECT_EQ(outcome.saves, 0);
      EXPECT_EQ(outcome.memory_change, 0);
      EXPECT_NE(report.find("index out of bounds"), std::string::npos) << report;
    }
  }
}

const char* const kFirstHelpLine =
    "Quadratic Knapsack Problem - Multi-Start ILS with Hybrid Basin Discovery\n";

TEST_F(ModuleEntry, HelpPrintsTheTextAndSwallowsAFailedWrite) {
  testing::internal::CaptureStdout();
  module_->help();
  std::string output = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this is a prefix test that yields npos
  // otherwise.
  EXPECT_EQ(output.rfind(kFirstHelpLine, 0), 0u);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 19);
  std::string last_line = "    Recommended range: 0.0-0.3 (tuned for team-formation instances).\n";
  // Stops the test before the unsigned subtraction below could wrap on a shorter output.
  ASSERT_GE(output.size(), last_line.size());
  EXPECT_EQ(output.substr(output.size() - last_line.size()), last_line);

  std::string report;  // help returns normally
  // A fatal failure inside the helper only leaves the helper; this macro carries it over and ends
  // the test.
  ASSERT_NO_FATAL_FAILURE(qkp_test::with_full_stdout([] { module_->help(); }, report));
  EXPECT_NE(report.find("failed printing to stdout"), std::string::npos) << report;
}

}  // namespace
