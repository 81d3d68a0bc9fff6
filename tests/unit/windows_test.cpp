// Density labels, the threshold label and the windows around it.
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::to_list;
using qkp_test::to_vector;

// An instance with the given weights, zero values and an all-zero n-by-n table.
Challenge weights_only(const std::vector<uint32_t>& weights, uint32_t max_weight = 0) {
  return qkp_test::make_challenge(weights, std::vector<uint32_t>(weights.size(), 0), {}, max_weight);
}

TEST(BucketSizes, CountSizeAndLabelsByInstanceSize) {
  struct Case {
    uint64_t n, k, c, top_label, top_bucket_items;
  };
  // For 1001 items in 50 buckets the size rounds up to 21, so 47 full buckets hold 987 items and
  // label 48 gets the remaining 14. Rounding up is why fewer labels than buckets can be in use.
  for (Case expected : {Case{1, 10, 1, 1, 1}, Case{10, 10, 1, 10, 1}, Case{20, 10, 2, 10, 2},
                        Case{1000, 50, 20, 50, 20}, Case{1001, 50, 21, 48, 14}}) {
    SCOPED_TRACE(expected.n);
    EXPECT_EQ(bucket_count(expected.n), expected.k);
    EXPECT_EQ(bucket_size(expected.n, expected.k), expected.c);

    // Gains rising with the index: item i has rank n - 1 - i.
    Challenge challenge = weights_only(std::vector<uint32_t>(expected.n, 1));
    // With equal weights the density order is the gain order. Labels count up from the least dense
    // item, so item 0 gets label 1 and a partly filled bucket ends up at the dense end.
    List<int32_t> gains;
    for (uint64_t i = 0; i < expected.n; ++i) gains.push(static_cast<int32_t>(i));
    List<uint64_t> labels = compute_specialitems_from_contrib(challenge, gains, expected.k);
    ASSERT_EQ(labels.size(), expected.n);
    // Two extra slots, for label 0 and for the label just past the top, let the checks below show
    // that both stay unused. The ASSERT on each label comes before the increment, so a wrong label
    // cannot index outside this vector.
    std::vector<uint64_t> per_label(expected.top_label + 2, 0);
    for (uint64_t i = 0; i < expected.n; ++i) {
      ASSERT_EQ(labels[i], i / expected.c + 1);
      ++per_label[labels[i]];
    }
    EXPECT_EQ(per_label[0], 0u);
    EXPECT_EQ(per_label[expected.top_label], expected.top_bucket_items);
    EXPECT_EQ(per_label[expected.top_label + 1], 0u);
    // With a single label, bucket 1 is also the top bucket, whose count was checked above.
    // Otherwise it must be full.
    if (expected.top_label > 1) EXPECT_EQ(per_label[1], expected.c);
  }
  EXPECT_EQ(bucket_count(0), 10u);
  EXPECT_EQ(bucket_count(99), 49u);
  // The size stays at least 1 even without items, though rounding 0 / 10 up would give 0.
  EXPECT_EQ(bucket_size(0, 10), 1u);
}

TEST(DensityLabels, EqualRatiosKeepIndexOrder) {
  Challenge challenge = weights_only(std::vector<uint32_t>(20, 4));
  List<int32_t> gains = List<int32_t>::zeroed(20);
  List<uint64_t> labels = compute_specialitems_from_contrib(challenge, gains, 10);
  // On a tie the lower index ranks as denser and so gets the higher label: item 0 gives 19 / 2 + 1
  // = 10, items 18 and 19 give 1.
  for (uint64_t i = 0; i < 20; ++i) EXPECT_EQ(labels[i], (19 - i) / 2 + 1) << i;
}

TEST(DensityLabels, ZeroWeightCountsAsGainTimesThousand) {
  // Ratios 3000 (weight 0), 3000, -1999 and -2000 (weight 0); one label per item.
  Challenge challenge = weights_only({0, 1, 1, 0});
  // The numbers sit right at the factor. With 999 in place of 1000, item 0 would drop to 2997,
  // behind item 1, and item 3 would rise to -1998, ahead of item 2, so both pairs of labels would
  // change.
  List<int32_t> gains = to_list<int32_t>({3, 3000, -1999, -2});
  EXPECT_EQ(to_vector(compute_specialitems_from_contrib(challenge, gains, 10)),
            (std::vector<uint64_t>{4, 3, 2, 1}));
  List<int64_t> totals = to_list<int64_t>({3, 3000, -1999, -2});
  EXPECT_EQ(to_vector(compute_specialitems_from_interaction(challenge, totals, 10)),
            (std::vector<uint64_t>{4, 3, 2, 1}));
}

TEST(DensityLabels, InteractionRatiosAreSinglePrecision) {
  // 2^24 + 1 rounds to 2^24 in single precision: the two tie and keep index order,
  // while in double precision the larger gain ranks first.
  Challenge challenge = weights_only({1, 1});
  List<int64_t> totals = to_list<int64_t>({1 << 24, (1 << 24) + 1});
  EXPECT_EQ(to_vector(compute_specialitems_from_interaction(challenge, totals, 10)),
            (std::vector<uint64_t>{2, 1}));
  List<int32_t> gains = to_list<int32_t>({1 << 24, (1 << 24) + 1});
  EXPECT_EQ(to_vector(compute_specialitems_from_contrib(challenge, gains, 10)),
            (std::vector<uint64_t>{1, 2}));
}

TEST(DensityLabels, ShortListsAreFaults) {
  Challenge challenge = weights_only({1, 1, 1});
  List<int32_t> short_gains = to_list<int32_t>({1, 2});
  EXPECT_THROW(compute_specialitems_from_contrib(challenge, short_gains, 10), qkp::Fault);
  List<int64_t> short_totals = to_list<int64_t>({1, 2});
  EXPECT_THROW(compute_specialitems_from_interaction(challenge, short_totals, 10), qkp::Fault);
  // The weights are cut last because the two checks above need them complete. The gains that
  // follow have all three entries, so only the missing weight can cause this fault.
  challenge.weights.truncate(2);
  List<int32_t> gains = to_list<int32_t>({1, 2, 3});
  EXPECT_THROW(compute_specialitems_from_contrib(challenge, gains, 10), qkp::Fault);
}

TEST(TotalInteraction, SumsWholeRowsInSixtyFourBits) {
  Challenge challenge = weights_only({1, 1});
  // Twice INT32_MAX is 4294967294, which would not fit in 32 bits.
  challenge.interaction_values[0] = to_list<int32_t>({INT32_MAX, INT32_MAX});
  // The third entry lies beyond the two items but still counts: INT32_MIN - 1 + 7 = INT32_MIN + 6.
  // The sum follows the row's own length, not n.
  challenge.interaction_values[1] = to_list<int32_t>({INT32_MIN, -1, 7});  // longer than n
  EXPECT_EQ(to_vector(compute_total_interaction(challenge)),
            (std::vector<int64_t>{2 * int64_t{INT32_MAX}, int64_t{INT32_MIN} + 6}));
  // Two items with one row left: a missing row is a fault, while an overlong one is accepted.
  challenge.interaction_values.truncate(1);
  EXPECT_THROW(compute_total_interaction(challenge), qkp::Fault);
}

TEST(Threshold, ClosestSuffixWeightWithTiesToTheSmallestLabel) {
  List<uint32_t> weights = to_list<uint32_t>({5, 4, 3, 2});
  // W[l] is the weight of the items labelled l or higher, listed for l = 0 to 5. No item has label
  // 0, so the first two entries are equal.
  List<uint64_t> labels = to_list<uint64_t>({1, 2, 3, 4});  // W = 14, 14, 9, 5, 2, 0
  EXPECT_EQ(find_specialitem_threshold(labels, weights, 100), 0u);
  EXPECT_EQ(find_specialitem_threshold(labels, weights, 14), 0u);  // never 1: label 0 wins the tie
  // Suffix weight 9 is at distance 1 from 10, while 14 is at distance 4, so label 2 wins. The
  // result may therefore lie on either side of the capacity.
  EXPECT_EQ(find_specialitem_threshold(labels, weights, 10), 2u);
  EXPECT_EQ(find_specialitem_threshold(labels, weights, 7), 2u);  // 9 and 5 tie at distance 2
  EXPECT_EQ(find_specialitem_threshold(labels, weights, 6), 3u);
  EXPECT_EQ(find_specialitem_threshold(labels, weights, 0), 5u);  // L + 1
  EXPECT_EQ(find_specialitem_threshold(List<uint64_t>(), weights, 3), 0u);
  // Labels that are all 0 give 0 outright. By distance alone label 1 would win here: the suffix
  // weights are 9 and 0, at distances 6 and 3 from the capacity.
  EXPECT_EQ(find_specialitem_threshold(to_list<uint64_t>({0, 0}), weights, 3), 0u);
  // Weight sums wrap at 32 bits.
  List<uint32_t> heavy = to_list<uint32_t>({UINT32_MAX, 2});
  EXPECT_EQ(find_specialitem_threshold(to_list<uint64_t>({1, 2}), heavy, 1), 0u);
  // A weights list shorter than the labels is a fault.
  EXPECT_THROW(find_specialitem_threshold(to_list<uint64_t>({1, 1, 1, 1, 1}), weights, 3),
               qkp::Fault);
}

// Density labels start at 1, so the suffix weights of labels 0 and 1 are equal and the tie goes to
// 0. Anyone changing the tie rule or the first label breaks this.
TEST(Threshold, NeverOneForDensityLabels) {
  for (uint64_t n : {1, 2, 7, 30}) {
    std::vector<uint32_t> weights(n);
    for (uint64_t i = 0; i < n; ++i) weights[i] = static_cast<uint32_t>(i % 5 + 1);
    Challenge challenge = weights_only(weights);
    List<int32_t> gains;
    for (uint64_t i = 0; i < n; ++i) gains.push(static_cast<int32_t>((i * 37) % 11));
    List<uint64_t> labels = compute_specialitems_from_contrib(challenge, gains, bucket_count(n));
    // The largest case weighs 90 in total, so the range runs from zero capacity to more than
    // everything together.
    for (uint32_t max_weight = 0; max_weight <= 100; ++max_weight) {
      EXPECT_NE(find_specialitem_threshold(labels, challenge.weights, max_weight), 1u);
    }
  }
}

TEST(LabelGroups, OneListPerLabelPlusTwo) {
  // The highest label is 3 and the lists run from 0 to 4. The extra one at the end keeps a
  // threshold of L + 1 usable as an index. Items inside a list keep their index order.
  List<List<uint64_t>> groups = group_by_specialitem(to_list<uint64_t>({2, 1, 2, 3}), 4);
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_TRUE(groups[0].empty());
  EXPECT_EQ(to_vector(groups[1]), (std::vector<uint64_t>{1}));
  EXPECT_EQ(to_vector(groups[2]), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(to_vector(groups[3]), (std::vector<uint64_t>{3}));
  EXPECT_TRUE(groups[4].empty());
  EXPECT_EQ(group_by_specialitem(List<uint64_t>(), 0).size(), 2u);
  // The second argument is the number of items to read, so one label for two items is a fault.
  EXPECT_THROW(group_by_specialitem(to_list<uint64_t>({1}), 2), qkp::Fault);
}

// The limits 600 and 1200 still belong to the wider margin; one item more narrows it.
TEST(Windows, MarginBySize) {
  EXPECT_EQ(window_margin(0), 5u);
  EXPECT_EQ(window_margin(600), 5u);
  EXPECT_EQ(window_margin(601), 4u);
  EXPECT_EQ(window_margin(1200), 4u);
  EXPECT_EQ(window_margin(1201), 3u);
}

TEST(Windows, SplitAroundTheThreshold) {
  Challenge challenge = weights_only(std::vector<uint32_t>(12, 1));
  State state = State::new_empty(challenge);
  List<uint64_t> labels = to_list<uint64_t>({12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
  // The lower bound stops at 0, since 0 - 5 would wrap in unsigned arithmetic. Labels 6 to 12 lie
  // above the window and 1 to 5 inside it. The lists hold items by rising index, whatever their
  // labels.
  set_windows_from_specialitems(state, labels, 0);  // lo 0, hi 5
  EXPECT_EQ(to_vector(state.above_window), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(to_vector(state.in_window), (std::vector<uint64_t>{7, 8, 9, 10, 11}));
  EXPECT_TRUE(state.below_window.empty());
  // The second call replaces the earlier windows and groups and does not add to them. Labels 3 to
  // 12 are now inside, bounds included, which leaves only labels 1 and 2 below.
  set_windows_from_specialitems(state, labels, 8);  // lo 3, hi 13
  EXPECT_TRUE(state.above_window.empty());
  EXPECT_EQ(state.in_window.size(), 10u);
  EXPECT_EQ(to_vector(state.below_window), (std::vector<uint64_t>{10, 11}));
  ASSERT_EQ(state.window_weight_groups.size(), 1u);
  EXPECT_EQ(state.window_weight_groups[0].items.size(), 10u);
  List<uint64_t> short_labels = to_list<uint64_t>({1, 2});
  EXPECT_THROW(set_windows_from_specialitems(state, short_labels, 0), qkp::Fault);
}

TEST(Windows, WeightGroupsAscendingWithInWindowOrderInside) {
  Challenge challenge = weights_only({3, 1, 3, 2});
  State state = State::new_empty(challenge);
  // Threshold 0 with margin 5 takes in all four labels, so the grouping by weight is seen without
  // any item being left out.
  set_windows_from_specialitems(state, to_list<uint64_t>({1, 2, 3, 4}), 0);
  ASSERT_EQ(state.window_weight_groups.size(), 3u);
  EXPECT_EQ(state.window_weight_groups[0].weight, 1u);
  EXPECT_EQ(to_vector(state.window_weight_groups[0].items), (std::vector<uint64_t>{1}));
  EXPECT_EQ(state.window_weight_groups[1].weight, 2u);
  EXPECT_EQ(to_vector(state.window_weight_groups[1].items), (std::vector<uint64_t>{3}));
  EXPECT_EQ(state.window_weight_groups[2].weight, 3u);
  EXPECT_EQ(to_vector(state.window_weight_groups[2].items), (std::vector<uint64_t>{0, 2}));
}

TEST(Windows, RebuildPartitionsEveryItem) {
  std::vector<uint32_t> weights(60);
  for (uint64_t i = 0; i < 60; ++i) weights[i] = static_cast<uint32_t>(i % 7 + 1);
  Challenge challenge = weights_only(weights, 40);
  // The values must be set before the state is created, because the starting gains are copied from
  // them.
  for (uint64_t i = 0; i < 60; ++i) challenge.values[i] = static_cast<uint32_t>((i * 13) % 29);
  State state = State::new_empty(challenge);
  rebuild_windows(state);

  // Repeats the steps of the rebuild by hand: labels from the current gains, then the threshold
  // for the capacity of 40, then the split. The 5 used below is the margin for 60 items.
  List<uint64_t> labels =
      compute_specialitems_from_contrib(challenge, state.contrib, bucket_count(60));
  uint64_t threshold = find_specialitem_threshold(labels, challenge.weights, 40);
  std::vector<uint64_t> above, in, below;
  for (uint64_t i = 0; i < 60; ++i) {
    if (labels[i] > threshold + 5) {
      above.push_back(i);
    } else if (threshold >= 5 && labels[i] < threshold - 5) {
      below.push_back(i);
    } else {
      in.push_back(i);
    }
  }
  EXPECT_EQ(to_vector(state.above_window), above);
  EXPECT_EQ(to_vector(state.in_window), in);
  EXPECT_EQ(to_vector(state.below_window), below);
  uint64_t grouped = 0;
  for (uint64_t g = 0; g < state.window_weight_groups.size(); ++g) {
    // Strictly rising weights mean that no weight has two groups. Together with the count after
    // the loop, this catches items lost in the grouping.
    if (g > 0) EXPECT_LT(state.window_weight_groups[g - 1].weight, state.window_weight_groups[g].weight);
    for (uint64_t item : state.window_weight_groups[g].items) {
      EXPECT_EQ(challenge.weights[item], state.window_weight_groups[g].weight);
      ++grouped;
    }
  }
  EXPECT_EQ(grouped, in.size());
}

TEST(Windows, EmptyInstance) {
  Challenge challenge = weights_only({});
  EXPECT_TRUE(compute_total_interaction(challenge).empty());
  EXPECT_TRUE(compute_specialitems_from_contrib(challenge, List<int32_t>(), 10).empty());
  EXPECT_TRUE(compute_specialitems_from_interaction(challenge, List<int64_t>(), 10).empty());
  State state = State::new_empty(challenge);
  // Leftover entries are planted so that doing nothing can be told apart from clearing. Rebuilding
  // with zero items keeps them, whereas setting the windows from an empty label list removes them.
  state.in_window.push(7);
  state.window_weight_groups.push(WeightGroup{1, to_list<uint64_t>({7})});
  rebuild_windows(state);  // leaves the windows as they are
  EXPECT_EQ(state.in_window.size(), 1u);
  EXPECT_EQ(state.window_weight_groups.size(), 1u);
  set_windows_from_specialitems(state, List<uint64_t>(), 0);
  EXPECT_TRUE(state.in_window.empty());
  EXPECT_TRUE(state.window_weight_groups.empty());
}

}  // namespace
