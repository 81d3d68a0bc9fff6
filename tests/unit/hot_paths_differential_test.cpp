// The solver's hot operations against the straightforward form of what they compute,
// on random and tie-heavy instances: equal gains and ratios, zero weights, negative
// interactions, truncated ratios that tie, gains and entries near the 32-bit limits.
// Every field that the operations change must come out bit for bit the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/unit/instance_fixtures.h"

namespace {

using namespace qor_algorithms::knapsack::vimbo;
using qkp_test::make_challenge;
using qkp_test::to_vector;

// Instance shapes that stress the tie rules and the wrapping arithmetic.
struct Shape {
  const char* name;
  qkp_test::RandomShape shape;  // its capacity_percent is set per instance
};

const Shape kShapes[] = {
    {"generated-like",
     {.max_item_weight = 10, .max_value = 0, .pair_percent = 15, .min_interaction = 0,
      .max_interaction = 1000}},
    {"equal gains and weights",
     {.max_item_weight = 1, .max_value = 5, .pair_percent = 0, .min_interaction = 0, .max_interaction = 0,
      .min_value = 5}},
    {"few weights, tiny values",
     {.max_item_weight = 3, .max_value = 2, .pair_percent = 40, .min_interaction = -2,
      .max_interaction = 2, .zero_weights = true}},
    {"negative interactions",
     {.max_item_weight = 9, .max_value = 30, .pair_percent = 50, .min_interaction = -40,
      .max_interaction = 5, .zero_weights = true}},
    {"zero weights",
     {.max_item_weight = 4, .max_value = 9, .pair_percent = 30, .min_interaction = -9,
      .max_interaction = 9, .zero_weights = true}},
    {"heavy weights",
     {.max_item_weight = 400, .max_value = 1000, .pair_percent = 30, .min_interaction = -300,
      .max_interaction = 300}},
    {"gains near the limits",
     {.max_item_weight = 12, .max_value = 2147484000, .pair_percent = 30, .min_interaction = -1073741824,
      .max_interaction = 1073741823, .zero_weights = true, .min_value = 2147483000}},
    {"asymmetric, wrapping",
     {.max_item_weight = 6, .max_value = 4294967295u, .pair_percent = 20, .min_interaction = INT32_MIN,
      .max_interaction = INT32_MAX, .zero_weights = true, .symmetric = false}},
};

// Every field that a selection change touches.
void expect_same_state(const State& actual, const State& expected, const std::string& where) {
  EXPECT_EQ(to_vector(actual.selected), to_vector(expected.selected)) << where;
  EXPECT_EQ(to_vector(actual.contrib), to_vector(expected.contrib)) << where;
  EXPECT_EQ(actual.total_value, expected.total_value) << where;
  EXPECT_EQ(actual.total_weight, expected.total_weight) << where;
}

template <class Check>
void for_each_instance(Check&& check) {
  for (const Shape& shape : kShapes) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
      uint64_t n = 1 + seed * 7 % 60;
      uint32_t capacity = static_cast<uint32_t>(10 + seed * 17 % 70);
      qkp_test::RandomShape sized = shape.shape;
      sized.capacity_percent = capacity;
      Challenge challenge = qkp_test::random_instance(n, seed * 7919 + n, sized);
      check(challenge, std::string(shape.name) + ", seed " + std::to_string(seed));
    }
  }
}

// ---- Row totals with start 0's additions -------------------------------------------

TEST(HotPathsDifferential, OneReadOfTheTableMatchesTotalsThenAdditions) {
  auto check = [](const Challenge& challenge, const std::string& where) {
    State fused = State::new_empty(challenge);
    List<int64_t> totals = List<int64_t>::zeroed(challenge.num_items);
    InteractionRange range = add_every_item_and_total_rows(fused, totals);

    State plain = State::new_empty(challenge);
    for (uint64_t i = 0; i < challenge.num_items; ++i) plain.add_item(i);
    expect_same_state(fused, plain, where);
    EXPECT_EQ(to_vector(totals), to_vector(compute_total_interaction(challenge))) << where;
    InteractionRange expected = qkp_test::table_range(challenge);
    EXPECT_EQ(range.smallest, expected.smallest) << where;
    EXPECT_EQ(range.largest, expected.largest) << where;
  };
  for_each_instance(check);

  // Rows longer than n: their sums and extremes run over the whole row.
  Challenge longer = make_challenge({1, 2}, {3, 4}, {{0, 5, -7}, {5, 0, 2147483647}}, 2);
  check(longer, "rows longer than n");
  // Entries that wrap the gains and push the 64-bit sums far past 32 bits.
  Challenge extreme = make_challenge({1, 1, 1}, {4294967295u, 2147483648u, 0},
                                     {{INT32_MAX, INT32_MAX, INT32_MIN},
                                      {INT32_MIN, INT32_MIN, INT32_MIN},
                                      {INT32_MAX, -1, INT32_MAX}},
                                     1);
  check(extreme, "extreme entries");
  check(make_challenge({}, {}, {}, 0), "no items");
}

// ---- Dropping the lowest ratio until the selection fits -----------------------------

int64_t reference_ratio(int32_t gain, uint32_t weight) {
  int64_t scaled = int64_t{gain} * 1000;
  return weight == 0 ? scaled : scaled / int64_t{weight};
}

// The loop as defined: a full scan with one division per selected item, the lowest
// index among equal ratios, then the removal.
void reference_drop(State& state) {
  const Challenge& challenge = *state.challenge;
  while (state.total_weight > challenge.max_weight) {
    uint64_t victim = 0;
    int64_t lowest = INT64_MAX;
    for (uint64_t i = 0; i < challenge.num_items; ++i) {
      if (!state.selected[i]) continue;
      int64_t ratio = reference_ratio(state.contrib[i], challenge.weights[i]);
      if (ratio < lowest) {
        lowest = ratio;
        victim = i;
      }
    }
    state.remove_item(victim);
  }
}

TEST(HotPathsDifferential, DropUntilFeasibleMatchesTheDividingScan) {
  auto check = [](const Challenge& challenge, const std::string& where) {
    State fast = State::new_empty(challenge);
    State reference = State::new_empty(challenge);
    for (uint64_t i = 0; i < challenge.num_items; ++i) {
      fast.add_item(i);
      reference.add_item(i);
    }
    drop_until_feasible(fast);
    reference_drop(reference);
    expect_same_state(fast, reference, where);
  };
  for_each_instance(check);

  // Truncated ratios that tie: gains −1 at weight 3 and −2 at weight 6 both give −333,
  // so the lower index goes first; gain −5 at weight 0 (−5000) before −40 at 10 (−4000).
  check(make_challenge({6, 3, 10, 0, 4}, {4294967294u, 4294967295u, 4294967256u, 4294967291u, 9}, {}, 4),
        "truncated ties");
  // A weight of 255 and more takes the dividing scan; the fast one up to 254.
  check(make_challenge({254, 255, 3, 1000, 7}, {100, 100, 2, 3000, 1}, {}, 300), "heavy weights");
  check(make_challenge({254, 254, 3, 17, 7}, {100, 100, 2, 3000, 1}, {}, 300), "weights up to 254");
}

// ---- Starts 1 and 2 built together ---------------------------------------------------

TEST(HotPathsDifferential, LabelGroupStartsMatchTheTwoConstructions) {
  auto check = [](const Challenge& challenge, const std::string& where) {
    List<int64_t> totals = compute_total_interaction(challenge);
    List<uint64_t> labels =
        compute_specialitems_from_interaction(challenge, totals, bucket_count(challenge.num_items));
    for (float beta : {0.0f, 0.25f, -1.0f}) {
      State from_groups = State::new_empty(challenge);
      State with_repair = State::new_empty(challenge);
      construct_label_group_starts(from_groups, with_repair, labels, totals, beta);
      State first = State::new_empty(challenge);
      State second = State::new_empty(challenge);
      construct_from_specialitems(first, labels, totals, beta);
      construct_groups_with_repair(second, labels, totals, beta);
      expect_same_state(from_groups, first, where + ", start 1");
      expect_same_state(with_repair, second, where + ", start 2");
    }
  };
  for_each_instance(check);
  // Every group fits: both starts are the plain construction.
  check(make_challenge({1, 2, 3}, {4, 5, 6}, {}, 100), "every group fits");
  // The least dense group alone overflows.
  check(make_challenge({50, 50, 1}, {1, 1, 90}, {}, 10), "first group overflows");
}

// ---- Repeated best insertion --------------------------------------------------------

uint64_t reference_rng_step(uint64_t& x) {
  x ^= x << 7;
  x ^= x >> 9;
  x ^= x << 8;
  return x;
}

// The construction as defined: every scan scores each candidate (drawing its jitter in
// modes 4 and up), keeps the best and the second-best, and may take the second-best.
void reference_forward(State& state, uint64_t mode, uint64_t& rng) {
  const Challenge& challenge = *state.challenge;
  for (;;) {
    uint32_t remaining = challenge.max_weight - state.total_weight;
    if (remaining == 0 || challenge.num_items == 0) return;
    int64_t best = INT64_MIN, second = INT64_MIN;
    uint64_t best_item = 0, second_item = 0;
    bool have_best = false, have_second = false;
    for (uint64_t i = 0; i < challenge.num_items; ++i) {
      if (state.selected[i] || challenge.weights[i] > remaining || state.contrib[i] < 1) continue;
      uint64_t c = static_cast<uint64_t>(state.contrib[i]);
      uint64_t ratio = c * 1000 / std::max<uint32_t>(challenge.weights[i], 1);
      int64_t score = static_cast<int64_t>(ratio);
      if (mode == 2) score = static_cast<int64_t>(c);
      if (mode == 3) score += 3 * static_cast<int64_t>(challenge.weights[i]);
      if (mode >= 4) score += static_cast<int64_t>((reference_rng_step(rng) >> 32) & (mode == 4 ? 31 : 127));
      if (score > best) {
        if (have_best) {
          second = best;
          second_item = best_item;
          have_second = true;
        }
        best = score;
        best_item = i;
        have_best = true;
      } else if (score > second) {
        second = score;
        second_item = i;
        have_second = true;
      }
    }
    if (!have_best) return;
    uint64_t chosen = best_item;
    if (mode >= 4 && have_second && ((reference_rng_step(rng) >> 32) & (mode == 4 ? 3 : 1)) == 0) chosen = second_item;
    state.add_item(chosen);
  }
}

TEST(HotPathsDifferential, ForwardIncrementalMatchesTheScoringScan) {
  auto check = [](const Challenge& challenge, const std::string& where) {
    for (uint64_t mode : {0, 1, 2, 3, 4, 5, 9}) {
      State fast = State::new_empty(challenge);
      State reference = State::new_empty(challenge);
      uint64_t fast_rng = 0x9e3779b97f4a7c15ULL + mode;
      uint64_t reference_rng = fast_rng;
      construct_forward_incremental(fast, mode, fast_rng);
      reference_forward(reference, mode, reference_rng);
      expect_same_state(fast, reference, where + ", mode " + std::to_string(mode));
      EXPECT_EQ(fast_rng, reference_rng) << where << ", mode " << mode;
    }
  };
  for_each_instance(check);
  // Equal scores everywhere: the lowest index stays ahead, a later equal one never
  // becomes the second-best unless it beats the current second strictly.
  check(make_challenge({2, 2, 2, 2, 2}, {7, 7, 7, 7, 7}, {}, 6), "equal scores");
  // Weights near the 32-bit limit and a gain at the top of the range.
  check(make_challenge({4294967295u, 3, 1}, {2147483647u, 2147483647u, 5}, {}, 4294967295u), "extreme weights");
}

// ---- The dynamic programme ----------------------------------------------------------

struct ReferenceProgramme {
  std::vector<int64_t> values;
  std::vector<uint8_t> take;
  std::vector<uint64_t> chosen;
};

// The programme as defined, in 64 bits and in place, with a branch per cell.
ReferenceProgramme reference_programme(const State& state, uint64_t dp_capacity) {
  const Challenge& challenge = *state.challenge;
  uint64_t m = state.in_window.size();
  uint64_t width = dp_capacity + 1;
  ReferenceProgramme p{std::vector<int64_t>(width, DP_UNREACHED), std::vector<uint8_t>(m * width, 0), {}};
  p.values[0] = 0;
  uint64_t reach = 0;
  for (uint64_t j = 0; j < m; ++j) {
    uint64_t item = state.in_window[j];
    uint64_t w = challenge.weights[item];
    if (w > dp_capacity) continue;
    int64_t v = state.contrib[item];
    reach = std::min(reach + w, dp_capacity);
    for (uint64_t c = reach + 1; c-- > w;) {
      int64_t candidate = p.values[c - w] + v;
      if (candidate > p.values[c]) {
        p.values[c] = candidate;
        p.take[j * width + c] = 1;
      }
    }
  }
  uint64_t best_c = 0;
  for (uint64_t c = 0; c < width; ++c) {
    if (p.values[c] >= p.values[best_c]) best_c = c;
  }
  for (uint64_t j = m, c = best_c; j-- > 0;) {
    uint64_t item = state.in_window[j];
    if (c >= challenge.weights[item] && p.take[j * width + c] == 1) {
      p.chosen.push_back(item);
      c -= challenge.weights[item];
    }
  }
  return p;
}

// Windows, a programme large enough to need the table, and the same step applied by
// hand from the reference's choice.
TEST(HotPathsDifferential, DpRefinementMatchesTheProgrammeInSixtyFourBits) {
  auto check = [](const Challenge& challenge, const std::string& where) {
    // Two states with the same history, so that their totals agree even where the gains
    // wrap (the totals then depend on the order of the changes).
    State state = State::new_empty(challenge);
    State reference = State::new_empty(challenge);
    uint64_t rng = 7;
    construct_forward_incremental(state, 2, rng);
    rng = 7;
    construct_forward_incremental(reference, 2, rng);
    // Every item in the window, so that the programme runs whenever the positives do
    // not fit together.
    List<uint64_t> labels = List<uint64_t>::zeroed(challenge.num_items);
    for (uint64_t& label : labels) label = 1;
    set_windows_from_specialitems(state, labels, 0);

    uint64_t in_weight = 0;
    uint64_t positive_weight = 0;
    for (uint64_t item : state.in_window) {
      in_weight += challenge.weights[item];
      if (state.contrib[item] >= 1) positive_weight += challenge.weights[item];
    }
    uint64_t capacity = challenge.max_weight;
    bool programme = !state.in_window.empty() && capacity != 0 && positive_weight > capacity;
    ReferenceProgramme expected;
    if (programme) expected = reference_programme(state, std::min(in_weight, capacity));

    dp_refinement(state);
    if (!programme) return;
    std::vector<uint64_t> chosen = expected.chosen;
    std::sort(chosen.begin(), chosen.end());
    apply_target_selection(reference, qkp_test::to_list(chosen));
    expect_same_state(state, reference, where);
    uint64_t width = expected.values.size();
    ASSERT_GE(state.dp_values.size(), width) << where;
    EXPECT_EQ(std::vector<int64_t>(state.dp_values.begin(), state.dp_values.begin() + width), expected.values)
        << where;
    ASSERT_GE(state.dp_take.size(), expected.take.size()) << where;
    EXPECT_EQ(std::vector<uint8_t>(state.dp_take.begin(), state.dp_take.begin() + expected.take.size()),
              expected.take)
        << where;
  };
  for_each_instance(check);

  // Gains whose spread sits at the seam of the 32-bit rows (3 × spread against 2^31):
  // 715827882 three times is just below, 715827883 just above.
  for (uint32_t gain : {715827882u, 715827883u}) {
    check(make_challenge({2, 3, 4}, {gain / 3, gain / 3, gain - 2 * (gain / 3)}, {}, 5),
          "spread at the seam, gain " + std::to_string(gain));
  }
  // A spread too wide for 32 bits with capacities that no set reaches exactly.
  check(make_challenge({2, 3}, {1000000000, 500000000}, {}, 4), "wide spread, unreached capacities");
  // A reached value one above −spread (gain −3 alone; the gain 1 item is too heavy).
  check(make_challenge({5, 2}, {1, 4294967293u}, {}, 4), "reached value at the spread");
  // Negative gains and zero weights in the window.
  check(make_challenge({0, 2, 2, 3, 0, 1}, {4294967290u, 6, 6, 9, 4, 0}, {}, 4), "negative and weightless");
}

// ---- Density labels -----------------------------------------------------------------

// Labels as defined: the items ranked by ratio descending (equal ratios in index order,
// the order in which the list is built), then cut into buckets of bucket_size.
template <class Ratio>
std::vector<uint64_t> reference_labels(const std::vector<Ratio>& ratios, uint64_t k) {
  uint64_t n = ratios.size();
  std::vector<uint64_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return ratios[b] < ratios[a]; });
  std::vector<uint64_t> labels(n);
  for (uint64_t r = 0; r < n; ++r) labels[order[r]] = (n - 1 - r) / bucket_size(n, k) + 1;
  return labels;
}

TEST(HotPathsDifferential, LabelsMatchTheRankingByStableSort) {
  auto check = [](const Challenge& challenge, const std::string& where) {
    uint64_t n = challenge.num_items;
    uint64_t k = bucket_count(n);
    State state = State::new_empty(challenge);
    uint64_t rng = 3;
    construct_forward_incremental(state, 2, rng);
    std::vector<double> by_gain(n);
    for (uint64_t i = 0; i < n; ++i) {
      double gain = state.contrib[i];
      by_gain[i] = challenge.weights[i] == 0 ? gain * 1000.0 : gain / challenge.weights[i];
    }
    EXPECT_EQ(to_vector(compute_specialitems_from_contrib(challenge, state.contrib, k)), reference_labels(by_gain, k))
        << where;
    List<int64_t> totals = compute_total_interaction(challenge);
    std::vector<float> by_interaction(n);
    for (uint64_t i = 0; i < n; ++i) {
      auto total = static_cast<float>(totals[i]);
      by_interaction[i] = challenge.weights[i] == 0 ? total * 1000.0f : total / static_cast<float>(challenge.weights[i]);
    }
    EXPECT_EQ(to_vector(compute_specialitems_from_interaction(challenge, totals, k)),
              reference_labels(by_interaction, k))
        << where;
  };
  for_each_instance(check);
  // Negative, zero and positive ratios, ties across signs of weight-0 items.
  check(make_challenge({0, 1, 0, 2, 1, 3, 0}, {3, 3000, 4294967294u, 0, 4294967295u, 0, 0}, {}, 2), "signs and zeros");
}

// ---- Windows and label groups -------------------------------------------------------

TEST(HotPathsDifferential, WindowsAndGroupsMatchTheirDefinitions) {
  auto check = [](const Challenge& challenge, const std::string& where) {
    uint64_t n = challenge.num_items;
    State state = State::new_empty(challenge);
    List<uint64_t> labels =
        compute_specialitems_from_contrib(challenge, state.contrib, bucket_count(n));
    uint64_t threshold = find_specialitem_threshold(labels, challenge.weights, challenge.max_weight);
    set_windows_from_specialitems(state, labels, threshold);

    uint64_t margin = window_margin(n);
    uint64_t lo = threshold < margin ? 0 : threshold - margin;
    std::vector<uint64_t> above, in, below;
    for (uint64_t i = 0; i < n; ++i) {
      (labels[i] > threshold + margin ? above : labels[i] < lo ? below : in).push_back(i);
    }
    EXPECT_EQ(to_vector(state.above_window), above) << where;
    EXPECT_EQ(to_vector(state.in_window), in) << where;
    EXPECT_EQ(to_vector(state.below_window), below) << where;
    // Groups by ascending weight, each in in_window order (the sort keeps equal weights).
    std::vector<uint64_t> by_weight = in;
    std::stable_sort(by_weight.begin(), by_weight.end(),
                     [&](uint64_t a, uint64_t b) { return challenge.weights[a] < challenge.weights[b]; });
    std::vector<std::pair<uint32_t, std::vector<uint64_t>>> groups;
    for (uint64_t item : by_weight) {
      if (groups.empty() || groups.back().first != challenge.weights[item]) groups.push_back({challenge.weights[item], {}});
      groups.back().second.push_back(item);
    }
    ASSERT_EQ(state.window_weight_groups.size(), groups.size()) << where;
    for (uint64_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(state.window_weight_groups[g].weight, groups[g].first) << where;
      EXPECT_EQ(to_vector(state.window_weight_groups[g].items), groups[g].second) << where;
    }

    List<List<uint64_t>> label_groups = group_by_specialitem(labels, n);
    uint64_t count = n == 0 ? 2 : *std::max_element(labels.begin(), labels.end()) + 2;
    ASSERT_EQ(label_groups.size(), count) << where;
    for (uint64_t g = 0; g < count; ++g) {
      std::vector<uint64_t> members;
      for (uint64_t i = 0; i < n; ++i) {
        if (labels[i] == g) members.push_back(i);
      }
      EXPECT_EQ(to_vector(label_groups[g]), members) << where << ", label " << g;
    }
  };
  for_each_instance(check);
}

}  // namespace
