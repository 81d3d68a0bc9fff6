// The working state: gains kept current under every change, totals, snapshot, moves
// to a target selection, and the refusal of a table too small for the instance.
#include <gtest/gtest.h>

#include <vector>

#include "host/harness.h"
#include "metering/memory.h"
#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::to_list;
using qkp_test::to_vector;

// Advances the caller's state in place, modulo 2^64, and returns its top 31 bits. The low bits of
// such a generator repeat with short periods and the callers reduce the result by a small modulus,
// so the shift drops them. A given seed repeats the same sequence, which makes a failing case
// reproducible.
uint64_t next_random(uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

// A symmetric table with a zero diagonal and entries of both signs.
Challenge random_symmetric(uint64_t n, uint64_t seed) {
  std::vector<uint32_t> weights(n), values(n);
  std::vector<std::vector<int32_t>> table(n, std::vector<int32_t>(n, 0));
  for (uint64_t i = 0; i < n; ++i) {
    // Weights fall in 0 to 49, so items of weight zero can occur. The seed is a by-value copy, so
    // the caller's own number does not move.
    weights[i] = static_cast<uint32_t>(next_random(seed) % 50);
    values[i] = static_cast<uint32_t>(next_random(seed) % 100);
    // Only j < i is drawn and then mirrored, so the diagonal keeps its initial zero. The tests
    // that compare totals after removals need this: a diagonal entry would make a removal take off
    // a different amount than the addition put on.
    for (uint64_t j = 0; j < i; ++j) {
      // The cast comes before the subtraction because the remainder is unsigned: 5 - 40 would wrap
      // there, while the signed form gives -35. Entries span -40 to 40.
      int32_t v = static_cast<int32_t>(next_random(seed) % 81) - 40;
      table[i][j] = v;
      table[j][i] = v;
    }
  }
  return make_challenge(weights, values, table);
}

// Reference for the incrementally updated gains: the item's value plus column k of the row of
// every chosen item, item k's own diagonal entry included. The sum runs in 64 bits and is narrowed
// once at the end, to the width the state stores.
std::vector<int32_t> gains_from_scratch(const Challenge& challenge,
                                        const std::vector<bool>& chosen) {
  std::vector<int32_t> gains;
  for (uint64_t k = 0; k < chosen.size(); ++k) {
    int64_t gain = challenge.values[k];
    for (uint64_t j = 0; j < chosen.size(); ++j) {
      if (chosen[j]) gain += challenge.interaction_values[j][k];
    }
    gains.push_back(static_cast<int32_t>(gain));
  }
  return gains;
}

TEST(State, NewEmptyAllocatesFiveZeroedListsAndReleasesThem) {
  Challenge challenge = random_symmetric(7, 1);
  // Both counters are read after the instance is built, so the differences belong to the state
  // alone. The inner block destroys the state before the final comparison, which then shows that
  // its memory was given back.
  int64_t before = __curr_memory_usage;
  int64_t zeroed_before = qkp_host::allocator_calls().zeroed_allocations;
  {
    State state = State::new_empty(challenge);
    EXPECT_EQ(qkp_host::allocator_calls().zeroed_allocations - zeroed_before, 5);
    EXPECT_EQ(to_vector(state.selected), std::vector<bool>(7, false));
    EXPECT_EQ(to_vector(state.selection_count), std::vector<uint16_t>(7, 0));
    EXPECT_EQ(to_vector(state.snapshot_contrib), std::vector<int32_t>(7, 0));
    EXPECT_EQ(state.total_value, 0);
    EXPECT_EQ(state.total_weight, 0u);
    // With nothing selected no interaction applies, so each gain starts as the plain item value.
    for (uint64_t k = 0; k < 7; ++k)
      EXPECT_EQ(state.contrib[k], static_cast<int32_t>(challenge.values[k]));
  }
  EXPECT_EQ(__curr_memory_usage, before);

  // With zero items the state must not move the memory total, and a target in either form has
  // nothing to toggle, so both calls report no change.
  Challenge empty = make_challenge({}, {}, {});
  int64_t total_before = __total_memory_usage;
  State state = State::new_empty(empty);
  EXPECT_EQ(__total_memory_usage, total_before);
  EXPECT_TRUE(state.selected_items().empty());
  EXPECT_FALSE(apply_target_selection(state, List<bool>()));
  EXPECT_FALSE(apply_target_selection(state, List<uint64_t>()));
}

// Values are unsigned 32-bit but gains are signed: 2147483648 has the bit pattern of INT32_MIN.
// The total grows by the stored gain, so it becomes -2^31 and not +2^31.
TEST(State, ValueOfTwoToThe31BecomesANegativeGain) {
  Challenge challenge = make_challenge({1}, {2147483648u}, {{0}});
  State state = State::new_empty(challenge);
  EXPECT_EQ(state.contrib[0], INT32_MIN);
  state.add_item(0);
  EXPECT_EQ(state.total_value, int64_t{INT32_MIN});
}

TEST(State, AddThenRemoveRestoresGainsAndWeight) {
  // Neither symmetric nor zero on the diagonal: the update uses the item's row as given.
  Challenge challenge = make_challenge({3, 4, 5}, {10, 20, 30}, {{2, 5, -7}, {1, 9, 0}, {4, 4, 4}});
  State state = State::new_empty(challenge);
  // Adding item 2 raises the total by its gain, 30, and then adds its row {4, 4, 4} to the gains
  // {10, 20, 30}, its own included.
  state.add_item(2);
  std::vector<int32_t> gains = to_vector(state.contrib);
  int64_t value = state.total_value;
  EXPECT_EQ(gains, (std::vector<int32_t>{14, 24, 34}));
  EXPECT_EQ(value, 30);

  // Item 0 brings its gain of 14, giving 44. Its row {2, 5, -7} then turns the gains {14, 24, 34}
  // into {16, 29, 27}.
  state.add_item(0);
  EXPECT_EQ(state.total_value, value + 14);
  EXPECT_EQ(state.total_weight, 8u);
  EXPECT_EQ(to_vector(state.contrib), (std::vector<int32_t>{16, 29, 27}));  // own gain grows by 2
  state.remove_item(0);
  EXPECT_EQ(to_vector(state.contrib), gains);
  EXPECT_EQ(state.total_weight, 5u);
  // Removal subtracts the gain as it stands while the item is selected, 16, which already holds
  // the diagonal entry 2: 44 - 16 = 28. With a zero diagonal, add and remove would cancel exactly.
  EXPECT_EQ(state.total_value, value - 2);  // less the diagonal entry
  EXPECT_FALSE(state.selected[0]);
}

// The weights sum to 4300000000, which is stored as 4300000000 - 2^32 = 5032704. Item 0 has the
// largest gain a signed 32-bit number holds, and row 1 adds 1 to it, so the gain must wrap without
// a fault.
TEST(State, GainsAndWeightWrap) {
  Challenge challenge =
      make_challenge({4000000000u, 300000000u}, {2147483647u, 0}, {{0, 0}, {1, 0}});
  State state = State::new_empty(challenge);
  state.add_item(0);
  state.add_item(1);
  EXPECT_EQ(state.total_weight, static_cast<uint32_t>(4300000000ull));
  EXPECT_EQ(state.contrib[0], INT32_MIN);  // 2^31 - 1 + 1 wraps
}

TEST(State, TotalsMatchTheObjectiveUnderRandomChanges) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    // The sizes run from 1 to 9. With 60 toggles over so few items, some item is toggled at least
    // seven times, so removals are exercised as well as additions.
    uint64_t n = 1 + seed % 9;
    Challenge challenge = random_symmetric(n, seed);
    State state = State::new_empty(challenge);
    // Independent model of the selection. It is flipped only after the state has been changed,
    // because the old flag decides between add and remove.
    std::vector<bool> chosen(n, false);
    uint64_t rng = seed * 977;
    for (int step = 0; step < 60; ++step) {
      uint64_t i = next_random(rng) % n;
      if (chosen[i]) {
        state.remove_item(i);
      } else {
        state.add_item(i);
      }
      chosen[i] = !chosen[i];
      // Every step is compared with a full recomputation, so drift shows at the change that caused
      // it. ASSERT leaves the test there, before later steps pile up on a wrong state.
      ASSERT_EQ(state.total_value, qkp_test::objective(challenge, to_list(chosen))) << "seed " << seed;
      ASSERT_EQ(to_vector(state.contrib), gains_from_scratch(challenge, chosen));
      uint32_t weight = 0;
      for (uint64_t k = 0; k < n; ++k) weight += chosen[k] ? challenge.weights[k] : 0;
      ASSERT_EQ(state.total_weight, weight);
      ASSERT_EQ(to_vector(state.selected), chosen);
    }
    std::vector<uint64_t> expected_items;
    for (uint64_t k = 0; k < n; ++k) {
      if (chosen[k]) expected_items.push_back(k);
    }
    EXPECT_EQ(to_vector(state.selected_items()), expected_items);
  }
}

TEST(State, RestoreGivesBackTheSaveAndLeavesTheWindows) {
  Challenge challenge = random_symmetric(8, 5);
  State state = State::new_empty(challenge);
  state.add_item(1);
  state.add_item(4);
  rebuild_windows(state);
  std::vector<uint64_t> in_window = to_vector(state.in_window);
  uint64_t groups = state.window_weight_groups.size();

  // The snapshot covers flags and gains. The two totals are kept by the caller and handed back to
  // restore_snapshot, so they must be read while the state still matches the save.
  state.save_snapshot();
  int64_t value = state.total_value;
  uint32_t weight = state.total_weight;
  std::vector<int32_t> gains = to_vector(state.contrib);
  std::vector<bool> flags = to_vector(state.selected);

  int64_t total_before = __total_memory_usage;
  state.remove_item(4);
  state.add_item(6);
  state.add_item(2);
  // This edit lies between the two memory readings, so the push also has to leave the total
  // unchanged.
  state.in_window.clear();
  state.in_window.push(3);
  state.restore_snapshot(value, weight);
  state.save_snapshot();
  EXPECT_EQ(__total_memory_usage, total_before);  // neither allocates

  EXPECT_EQ(to_vector(state.selected), flags);
  EXPECT_EQ(to_vector(state.contrib), gains);
  EXPECT_EQ(state.total_value, value);
  EXPECT_EQ(state.total_weight, weight);
  EXPECT_EQ(to_vector(state.in_window), std::vector<uint64_t>{3});  // windows are not restored
  EXPECT_EQ(state.window_weight_groups.size(), groups);
  // Guards the window check above: had the original window been {3} already, a restore that
  // brought the windows back would go unnoticed.
  EXPECT_NE(in_window, std::vector<uint64_t>{3});
}

TEST(State, ApplyTargetSelectionInBothForms) {
  Challenge challenge = random_symmetric(6, 9);
  for (bool as_flags : {true, false}) {
    SCOPED_TRACE(as_flags ? "flags" : "indices");
    // Sends the same target through either overload, so one sequence of checks covers both. The
    // flag list has one entry for each of the six items.
    auto apply = [as_flags](State& state, const std::vector<uint64_t>& target) {
      if (!as_flags) return apply_target_selection(state, to_list(target));
      List<bool> flags = List<bool>::zeroed(6);
      for (uint64_t i : target) flags[i] = true;
      return apply_target_selection(state, flags);
    };
    State state = State::new_empty(challenge);
    state.add_item(1);
    state.add_item(3);
    // The return value tells whether the selection changed, so a target equal to the current
    // selection gives false.
    EXPECT_FALSE(apply(state, {1, 3}));  // the current selection: no change
    EXPECT_EQ(to_vector(state.selected_items()), (std::vector<uint64_t>{1, 3}));

    EXPECT_TRUE(apply(state, {0, 1, 2, 3, 4, 5}));  // everything, no capacity test
    EXPECT_EQ(state.selected_items().size(), 6u);
    std::vector<bool> all(6, true);
    EXPECT_EQ(state.total_value, qkp_test::objective(challenge, to_list(all)));
    EXPECT_EQ(to_vector(state.contrib), gains_from_scratch(challenge, all));

    // Dropping all six items one after another must bring the total back to exactly zero, which
    // relies on the symmetric table with its zero diagonal.
    EXPECT_TRUE(apply(state, {}));  // nothing
    EXPECT_TRUE(state.selected_items().empty());
    EXPECT_EQ(state.total_value, 0);
    EXPECT_EQ(state.total_weight, 0u);

    EXPECT_TRUE(apply(state, {0, 5}));
    EXPECT_EQ(to_vector(state.selected_items()), (std::vector<uint64_t>{0, 5}));
  }
  // Indices at or beyond n are never members.
  State state = State::new_empty(challenge);
  // Here n is 6, so 6 is the first index outside and 9 lies further out. Both are ignored without
  // a fault, and item 2 alone makes the call return true.
  EXPECT_TRUE(apply_target_selection(state, to_list<uint64_t>({2, 6, 9})));
  EXPECT_EQ(to_vector(state.selected_items()), std::vector<uint64_t>{2});
}

TEST(State, TableTooSmallForTheInstanceIsAFault) {
  testing::internal::CaptureStderr();
  {
    // Row 1 has two entries for three items. Row 0 is complete, so adding item 0 works and the
    // fault appears only when the short row is applied.
    Challenge short_row = make_challenge({1, 1, 1}, {1, 1, 1}, {{0, 1, 2}, {1, 0}, {2, 0, 0}});
    State state = State::new_empty(short_row);
    state.add_item(0);
    EXPECT_THROW(state.add_item(1), qkp::Fault);
  }
  {
    Challenge few_rows = make_challenge({1, 1, 1}, {1, 1, 1}, {{0, 1, 2}, {1, 0, 0}});
    State state = State::new_empty(few_rows);
    EXPECT_THROW(state.add_item(2), qkp::Fault);
    EXPECT_THROW(state.add_item(3), qkp::Fault);  // beyond n
  }
  {
    // Starting gains are taken from the values, so a missing value already stops the construction.
    Challenge few_values = make_challenge({1, 1, 1}, {1, 1}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    EXPECT_THROW(State::new_empty(few_values), qkp::Fault);
  }
  {
    Challenge few_weights = make_challenge({1, 1}, {1, 1, 1}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    // Raising num_items by hand leaves two weights for three items. Construction still succeeds,
    // and the shortage surfaces only when item 2 is added.
    few_weights.num_items = 3;
    State state = State::new_empty(few_weights);
    EXPECT_THROW(state.add_item(2), qkp::Fault);
    EXPECT_THROW(apply_target_selection(state, List<bool>::zeroed(2)), qkp::Fault);
  }
  // The capture spans all four blocks, so a single report from any of them satisfies the search.
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("index out of bounds"), std::string::npos);
}

}  // namespace
