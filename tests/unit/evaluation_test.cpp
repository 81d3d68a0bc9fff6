// Selection evaluation: the three rejections in their order, wrapping sums, the
// reported total, and a brute-force check of every subset of a small instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qor-challenges/src/knapsack/mod.h"

namespace {

using namespace qor_challenges::knapsack;

// The row and list lengths are taken as given and not checked against each other, so a test can
// pass a short value list or table on purpose. num_items follows the length of weights.
Challenge make_instance(const std::vector<uint32_t>& weights, const std::vector<uint32_t>& values,
                        const std::vector<std::vector<int32_t>>& table, uint32_t max_weight) {
  Challenge challenge{};
  for (uint32_t w : weights) challenge.weights.push(w);
  for (uint32_t v : values) challenge.values.push(v);
  for (const auto& row : table) {
    List<int32_t> list;
    for (int32_t entry : row) list.push(entry);
    challenge.interaction_values.push(std::move(list));
  }
  challenge.num_items = weights.size();
  challenge.max_weight = max_weight;
  return challenge;
}

// Order and repeats are kept as passed, which the duplicate and ordering cases depend on.
Solution selection(const std::vector<uint64_t>& items) {
  Solution solution;
  for (uint64_t item : items) solution.items.push(item);
  return solution;
}

// The value as text, or the rejection message.
std::string verdict(const Challenge& challenge, const std::vector<uint64_t>& items) {
  // The value may be read only after ok(). The message is copied by pointer and length, so nothing
  // here relies on a terminating zero.
  Result<uint32_t> result = challenge.evaluate_total_value(selection(items));
  if (result.ok()) return std::to_string(*result.value);
  return std::string(result.error.message.data(), result.error.message.size());
}

std::vector<std::vector<int32_t>> zeros(size_t n) {
  return std::vector<std::vector<int32_t>>(n, std::vector<int32_t>(n, 0));
}

TEST(Evaluation, ExamplesAndTheOrderOfChecks) {
  Challenge empty = make_instance({}, {}, {}, 0);
  Challenge five = make_instance({1, 1, 1, 1, 1}, {1, 2, 3, 4, 5}, zeros(5), 100);
  // The same two items weigh 10 in both instances. Capacity 9 rejects them and capacity 10 accepts
  // them, so a full knapsack is allowed.
  Challenge four_six = make_instance({4, 6}, {0, 0}, zeros(2), 9);
  Challenge four_six_ten = make_instance({4, 6}, {0, 0}, zeros(2), 10);
  // One item with a non-zero diagonal entry: the diagonal is never read.
  Challenge single = make_instance({3}, {17}, {{99}}, 3);
  // Row 0 column 2 holds 5, row 2 column 0 holds -100: only the former counts.
  Challenge lopsided = make_instance({1, 1, 1}, {0, 0, 0}, {{0, 0, 5}, {0, 0, 0}, {-100, 0, 0}}, 3);
  // 3 + 4 - 10 is -3, and a negative total is reported as 0. Item 1 alone has no pair and reports
  // its value 4.
  Challenge negative = make_instance({1, 1}, {3, 4}, {{0, -10}, {-10, 0}}, 2);
  // Weights summing past 2^32 wrap: 4294967295 + 2 is 1.
  Challenge wrapping_weight = make_instance({4294967295u, 2}, {6, 7}, zeros(2), 1);
  // Values are taken as signed 32-bit numbers and summed with wrapping.
  Challenge wrapping_value = make_instance({1, 1, 1}, {2147483647u, 1, 4294967295u}, zeros(3), 3);
  // The index bound is the length of weights, not num_items.
  Challenge short_weights = make_instance({1, 1, 1}, {1, 1, 1}, zeros(3), 3);
  // Index 3 is below this num_items but past the three weights, so it must still be rejected.
  short_weights.num_items = 10;

  struct Case {
    const Challenge* challenge;
    std::vector<uint64_t> items;
    std::string expected;
  };
  // Inputs that break two rules fix the order of checks. {9, 9} is out of range yet reported as a
  // duplicate, and {0, 1, 7} already weighs 10 against 9 yet names item 7. In wrapping_value,
  // 2147483647 + 1 wraps to a negative sum and reports 0, while 2147483647 with 4294967295 (read
  // as -1) gives 2147483646.
  const Case cases[] = {
      {&empty, {}, "0"},
      {&five, {}, "0"},
      {&single, {0}, "17"},
      {&five, {0, 5}, "Item (5) is out of bounds"},
      {&empty, {3, 1, 3}, "Duplicate items selected."},
      {&five, {9, 9}, "Duplicate items selected."},
      {&four_six, {0, 1}, "Total weight (10) exceeded max weight (9)"},
      {&four_six_ten, {0, 1}, "0"},
      {&four_six, {0, 1, 7}, "Item (7) is out of bounds"},
      {&four_six, {1, 1, 0}, "Duplicate items selected."},
      {&lopsided, {2, 0}, "5"},
      {&lopsided, {0, 2}, "5"},
      {&negative, {0, 1}, "0"},
      {&negative, {1}, "4"},
      {&wrapping_weight, {0, 1}, "13"},
      {&wrapping_value, {0, 1}, "0"},
      {&wrapping_value, {0, 2}, "2147483646"},
      {&wrapping_value, {1, 2}, "0"},
      {&short_weights, {3}, "Item (3) is out of bounds"},
      {&five, {4, 2, 0, 18446744073709551615u}, "Item (18446744073709551615) is out of bounds"},
  };
  for (const Case& c : cases) {
    std::string items;
    for (uint64_t item : c.items) items += std::to_string(item) + " ";
    EXPECT_EQ(verdict(*c.challenge, c.items), c.expected) << "items " << items;
  }
}

TEST(Evaluation, CheckedItemWeight) {
  Challenge challenge = make_instance({4, 6}, {0, 0}, zeros(2), 9);
  Result<uint32_t> weight = checked_item_weight(challenge, 1);
  ASSERT_TRUE(weight.ok());
  EXPECT_EQ(*weight.value, 6u);
  Result<uint32_t> outside = checked_item_weight(challenge, 2);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(std::string(outside.error.message.data(), outside.error.message.size()),
            "Item (2) is out of bounds");
}

TEST(Evaluation, NamedOutOfRangeIndexFollowsTheRandomlyKeyedSetOrder) {
  // All 64 indices are out of range, so whichever one the evaluation meets first is named. Twenty
  // calls on the same input must name at least two different ones, so callers cannot rely on which
  // index appears.
  Challenge challenge = make_instance({1}, {1}, zeros(1), 1);
  std::vector<uint64_t> items;
  for (uint64_t i = 100; i < 164; ++i) items.push_back(i);
  std::set<std::string> named;
  for (int call = 0; call < 20; ++call) {
    std::string message = verdict(challenge, items);
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    ASSERT_EQ(message.rfind("Item (", 0), 0u) << message;
    named.insert(message);
  }
  EXPECT_GT(named.size(), 1u);
}

TEST(Evaluation, ShortValuesOrRowsAreInternalFaults) {
  // Each selection passes the duplicate, bounds and weight checks and then reads past a list:
  // value 2 of two, column 2 of a two-entry row 0, and row 1 of a one-row table.
  Challenge short_values = make_instance({1, 1, 1}, {1, 1}, zeros(3), 3);
  Challenge short_row = make_instance({1, 1, 1}, {1, 1, 1}, {{0, 0}, {0, 0, 0}, {0, 0, 0}}, 3);
  Challenge short_table = make_instance({1, 1, 1}, {1, 1, 1}, {{0, 0, 0}}, 3);
  // Capturing starts before the first throw because the faults write their report to stderr. The
  // text is collected once, after all three.
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)short_values.evaluate_total_value(selection({2})), qkp::Fault);
  EXPECT_THROW((void)short_row.evaluate_total_value(selection({0, 2})), qkp::Fault);
  EXPECT_THROW((void)short_table.evaluate_total_value(selection({1, 2})), qkp::Fault);
  std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_NE(reports.find("index out of bounds"), std::string::npos) << reports;
}

// The objective of a selection computed independently: values plus every pair with
// row = smaller index, in 64 bits, then wrapped to signed 32 bits.
TEST(Evaluation, AgreesWithBruteForceOverEverySubset) {
  // The fixed seed makes the weights, values and table the same on each run.
  std::mt19937_64 random(7);
  const size_t n = 8;
  std::vector<uint32_t> weights(n);
  std::vector<uint32_t> values(n);
  auto table = zeros(n);
  for (size_t i = 0; i < n; ++i) {
    weights[i] = static_cast<uint32_t>(random() % 9 + 1);
    values[i] = static_cast<uint32_t>(random() % 50);
    for (size_t j = 0; j < n; ++j) {
      // The remainder is unsigned, so it is cast before 120 is subtracted. Entries run from -120
      // to 79, giving both positive and negative totals.
      if (i != j) table[i][j] = static_cast<int32_t>(random() % 200) - 120;  // not symmetric
    }
  }
  const uint32_t max_weight = 20;
  Challenge challenge = make_instance(weights, values, table, max_weight);
  int accepted = 0;
  for (uint32_t mask = 0; mask < (1u << n); ++mask) {
    std::vector<uint64_t> items;
    for (size_t i = 0; i < n; ++i) {
      if (mask >> i & 1) items.push_back(i);
    }
    // Shuffling shows that the result does not depend on the order in which items are listed.
    std::shuffle(items.begin(), items.end(), random);
    uint64_t weight = 0;
    int64_t total = 0;
    // The test a < b counts each pair once, from the smaller index's row, and skips the diagonal.
    // With eight items the total stays between -3360 and 2604, so it fits 32 bits.
    for (uint64_t a : items) {
      weight += weights[a];
      total += values[a];
      for (uint64_t b : items) {
        if (a < b) total += table[a][b];
      }
    }
    // The 20 in the text repeats max_weight and has to change with it.
    std::string expected =
        weight > max_weight
            ? "Total weight (" + std::to_string(weight) + ") exceeded max weight (20)"
            : std::to_string(total > 0 ? total : 0);
    accepted += weight <= max_weight;
    ASSERT_EQ(verdict(challenge, items), expected) << "mask " << mask;
  }
  // Guards against an instance so heavy that nearly every subset ends in the weight message and
  // the totals go untested.
  EXPECT_GT(accepted, 10);
}

TEST(Evaluation, WholeGeneratedInstance) {
  const uint8_t seed[32] = {9};
  // At 100 percent the capacity equals the total weight, so selecting all the items just fits.
  Result<Challenge> generated = Challenge::generate_instance(seed, Track{1000, 100});
  const Challenge& challenge = *generated.value;
  std::vector<uint64_t> all;
  int64_t expected = 0;
  for (uint64_t i = 0; i < 1000; ++i) {
    all.push_back(999 - i);
    for (uint64_t j = i + 1; j < 1000; ++j) expected += challenge.interaction_values[i][j];
  }
  // The evaluation sums in 32 bits with wrapping, so the 64-bit sum is comparable only below that
  // limit.
  ASSERT_LT(expected, INT32_MAX);
  EXPECT_EQ(verdict(challenge, all), std::to_string(expected));
  // The repeated item would also push the weight over the capacity, but the duplicate is reported
  // first.
  all.push_back(500);
  EXPECT_EQ(verdict(challenge, all), "Duplicate items selected.");
}

}  // namespace
