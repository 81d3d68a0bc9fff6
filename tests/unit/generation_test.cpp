// Instance generation: the generator and its draws, the steps, and whole instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "metering/memory.h"
#include "qor-challenges/src/knapsack/mod.h"

namespace {

using namespace qor_challenges::knapsack;

const uint8_t kZeroSeed[32] = {};
const uint8_t kCountingSeed[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                   11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                   22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
const uint8_t kMixedSeed[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0,    0,    0,
                                0,    0,    0,    0,    0,    0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc,
                                0xde, 0xf0, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// The array reference makes the compiler insist on 32 seed bytes. EXPECT is used because gtest's
// ASSERT macros work only in functions returning void. The instance is moved out of the result.
Challenge generate(const uint8_t (&seed)[32], uint64_t n, uint32_t percent) {
  Result<Challenge> result = Challenge::generate_instance(seed, Track{n, percent});
  EXPECT_TRUE(result.ok());
  return std::move(*result.value);
}

// Equal state words mean equal future outputs, so the tests use this to show that two generators
// have consumed the same number of outputs.
bool same_state(const Xoshiro256pp& a, const Xoshiro256pp& b) {
  return std::equal(std::begin(a.s), std::end(a.s), std::begin(b.s));
}

// ---- The generator and its draws ------------------------------------------------------

TEST(Generator, MatchesThePublishedOutputs) {
  uint64_t splitmix = 0;
  const uint64_t splitmix_outputs[4] = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                        0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL};
  for (uint64_t expected : splitmix_outputs) EXPECT_EQ(splitmix64_next(splitmix), expected);

  // The seed's four little-endian words 1, 2, 3, 4.
  uint8_t seed[32] = {};
  // Each word's lowest byte comes first, so bytes 0, 8, 16 and 24 set the words to 1, 2, 3 and 4.
  // The first output is then (1 + 4) rotated left by 23, plus 1, which is 41943041.
  for (int w = 0; w < 4; ++w) seed[8 * w] = static_cast<uint8_t>(w + 1);
  Xoshiro256pp rng = Xoshiro256pp::from_seed(seed);
  const uint64_t outputs[6] = {41943041ULL,          58720359ULL,          3588806011781223ULL,
                               3591011842654386ULL, 9228616714210784205ULL, 9973669472204895162ULL};
  for (uint64_t expected : outputs) EXPECT_EQ(rng.next(), expected);
}

TEST(Generator, AllZeroSeedStartsFromSplitMix) {
  Xoshiro256pp rng = Xoshiro256pp::from_seed(kZeroSeed);
  uint64_t splitmix = 0;
  // A xoshiro state of four zero words would never leave zero, so the state is filled with four
  // consecutive SplitMix outputs instead.
  for (uint64_t word : rng.s) EXPECT_EQ(word, splitmix64_next(splitmix));

  uint8_t seed[32] = {};
  seed[31] = 0x80;  // one non-zero byte: the words are read as they stand
  Xoshiro256pp direct = Xoshiro256pp::from_seed(seed);
  EXPECT_EQ(direct.s[0], 0u);
  // Byte 31 is the highest byte of the last little-endian word, hence the shift by 56.
  EXPECT_EQ(direct.s[3], uint64_t{0x80} << 56);
}

TEST(Draws, UnitDrawOfZeroMakesLengthSaturateOrVanish) {
  // With s[0] = s[3] = 0 the next output is 0, so u1 = 0 and the normal value is
  // infinite; its sign is the sign of the cosine of the second draw.
  bool saw_positive = false;
  bool saw_negative = false;
  // Each s1 gives another second draw and so another cosine. The loop ends as soon as both signs
  // have been seen.
  for (uint64_t s1 = 1; s1 < 64 && !(saw_positive && saw_negative); ++s1) {
    Xoshiro256pp rng{{0, s1 * 0x9e3779b97f4a7c15ULL, 1, 0}};
    // The copy is used to look ahead at both draws, leaving rng at the start for length_draw.
    Xoshiro256pp peek = rng;
    EXPECT_EQ(unit_draw(peek), 0.0);
    bool positive = std::cos(unit_draw(peek) * 6.283185307179586) > 0.0;
    (positive ? saw_positive : saw_negative) = true;
    // An infinite length must be clamped before it becomes an integer: the positive one to
    // UINT64_MAX, the negative one to 0.
    EXPECT_EQ(length_draw(rng), positive ? UINT64_MAX : 0u);
  }
  EXPECT_TRUE(saw_positive && saw_negative);
}

TEST(Draws, SingleValueRangeTakesOutputsUntilTheTopBitIsClear) {
  Xoshiro256pp rng = Xoshiro256pp::from_seed(kCountingSeed);
  int rejected = 0;
  for (int k = 0; k < 200; ++k) {
    // The loop's last call also consumes the accepted output, so expected ends exactly where
    // index_draw should leave rng. A range with a single value still costs outputs, and skipping
    // them would shift every later draw.
    Xoshiro256pp expected = rng;
    while (expected.next() >> 63 != 0) ++rejected;
    EXPECT_EQ(index_draw(rng, 41, 42), 41u);
    ASSERT_TRUE(same_state(rng, expected));
  }
  // Without at least one rejected output the retry path would not have been exercised.
  EXPECT_GT(rejected, 0);
}

TEST(Draws, IndexAndWeightDrawsStayInRange) {
  Xoshiro256pp rng = Xoshiro256pp::from_seed(kMixedSeed);
  std::set<uint32_t> weights;
  for (int k = 0; k < 2000; ++k) {
    uint64_t index = index_draw(rng, 10, 13);
    EXPECT_TRUE(index >= 10 && index < 13);
    // A range wider than 2^63 does not fit a signed 64-bit number, so this checks that the bounds
    // are handled as unsigned.
    uint64_t wide = index_draw(rng, 0, (uint64_t{1} << 63) + 5);
    EXPECT_LT(wide, (uint64_t{1} << 63) + 5);
    uint32_t weight = weight_draw(rng);
    EXPECT_TRUE(weight >= 1 && weight <= 10);
    weights.insert(weight);
  }
  // All ten weights must turn up in the 2000 draws, which shows that both ends, 1 and 10, can be
  // reached.
  EXPECT_EQ(weights.size(), 10u);
}

// ---- The steps ------------------------------------------------------------------------

TEST(Groups, CoverEveryElementOnceInOrder) {
  // Pointers to the arrays keep the length 32 in the type, which from_seed's callers here rely on
  // when the seed is dereferenced.
  for (const auto* seed : {&kZeroSeed, &kCountingSeed, &kMixedSeed}) {
    Xoshiro256pp rng = Xoshiro256pp::from_seed(*seed);
    List<ElementGroup> groups = draw_element_groups(rng);
    ASSERT_GT(groups.size(), 1u);
    uint64_t next = 0;
    for (const ElementGroup& group : groups) {
      EXPECT_EQ(group.start, next);
      // A group's end may not lie past its start. Taking the larger of the two keeps next from
      // moving backwards over such an empty group.
      next = std::max(group.end, group.start);
    }
    EXPECT_EQ(next, ELEMENT_COUNT);
  }
}

// expected_size is set_size limited to the 30000 ids that exist, since a set cannot repeat an id.
struct SetCase {
  ElementGroup group;
  uint64_t set_size;
  uint64_t expected_size;
  bool draws_only_the_group;  // the item takes the whole group and draws nothing more
};

TEST(ItemSets, SizesAndMembersForEachKindOfSetSize) {
  const SetCase cases[] = {
      {{100, 150}, 50, 50, true},           // set size equal to the group size
      {{100, 150}, 20, 20, false},          // a part of the group
      {{100, 150}, 80, 80, false},          // the group and 30 outside ids
      {{100, 150}, 30000, 30000, false},    // every id
      {{100, 150}, 45678, 30000, false},    // more than every id
      {{0, 30000}, 30000, 30000, true},     // the single 30000-id group
      {{0, 30000}, 7, 7, false},
      {{200, 200}, 0, 0, true},             // empty group, empty set
      {{200, 200}, 3, 3, false},            // empty group: only outside ids
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group.start << ".." << c.group.end
                                    << " size " << c.set_size);
    // With one group and one item, the first draw can pick only group 0, and any further output
    // consumed must come from choosing members.
    List<ElementGroup> groups;
    groups.push(c.group);
    List<uint64_t> sizes;
    sizes.push(c.set_size);
    Xoshiro256pp rng = Xoshiro256pp::from_seed(kMixedSeed);
    Xoshiro256pp after_group_draw = rng;
    (void)index_draw(after_group_draw, 0, 1);  // consumes outputs although r = 1

    List<List<uint32_t>> sets = draw_item_sets(rng, groups, sizes);
    ASSERT_EQ(sets.size(), 1u);
    // The ordered set drops repeats, so a size difference on the next line reveals an id that was
    // drawn twice.
    std::set<uint32_t> members(sets[0].begin(), sets[0].end());
    EXPECT_EQ(members.size(), sets[0].size()) << "repeated id";
    EXPECT_EQ(sets[0].size(), c.expected_size);
    EXPECT_EQ(sets[0].capacity, sets[0].size());
    uint64_t inside = 0;
    for (uint32_t id : members) {
      EXPECT_LT(id, ELEMENT_COUNT);
      inside += id >= c.group.start && id < c.group.end;
    }
    // Ids are taken from the group before any outside it. Size 80 with a group of 50 gives 50
    // inside and 30 outside, and size 20 gives 20 inside.
    EXPECT_EQ(inside, std::min(c.group.size(), c.expected_size));
    // This also checks the opposite: where the flag is false, choosing the members must have moved
    // the generator on.
    EXPECT_EQ(same_state(rng, after_group_draw), c.draws_only_the_group);
  }
}

// The literal rule: for every pair, walk the smaller set and look each id up in the larger.
List<List<int32_t>> literal_interactions(const List<List<uint32_t>>& sets) {
  uint64_t n = sets.size();
  std::vector<std::set<uint32_t>> lookup;
  for (const List<uint32_t>& set : sets) lookup.emplace_back(set.begin(), set.end());
  List<List<int32_t>> table;
  // Starting from zeroed rows leaves the diagonal and the pairs without a common id at 0.
  for (uint64_t i = 0; i < n; ++i) table.push(List<int32_t>::zeroed(n));
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = i + 1; j < n; ++j) {
      // Both selections must use the same comparison. On equal sizes the first takes set i and the
      // second set j, so a set is never compared with itself.
      const List<uint32_t>& small = sets[i].size() <= sets[j].size() ? sets[i] : sets[j];
      const std::set<uint32_t>& large = sets[i].size() <= sets[j].size() ? lookup[j] : lookup[i];
      uint64_t c = 0;
      for (uint32_t id : small) c += large.count(id);
      // Two empty sets have a union of 0, so leaving here also avoids dividing zero by zero.
      if (c == 0) continue;
      // Shared ids are counted in both sizes, so they are subtracted once. The quotient is scaled
      // by 1000 and then truncated: 1 of 3 gives 333. Dividing before multiplying is part of the
      // rule, because rounding could otherwise differ.
      uint64_t u = sets[i].size() + sets[j].size() - c;
      auto v = static_cast<int32_t>(static_cast<double>(c) / static_cast<double>(u) * 1000.0);
      table[i][j] = v;
      table[j][i] = v;
    }
  }
  return table;
}

// The upper end is excluded, so neighbouring ranges such as 0 to 10 and 10 to 20 share nothing.
List<uint32_t> ids(uint32_t from, uint32_t to) {
  List<uint32_t> list;
  for (uint32_t id = from; id < to; ++id) list.push(id);
  return list;
}

TEST(Interactions, IndexedCountMatchesTheLiteralPairwiseCount) {
  // Generated sets of a small instance.
  Xoshiro256pp rng = Xoshiro256pp::from_seed(kCountingSeed);
  List<ElementGroup> groups = draw_element_groups(rng);
  List<uint64_t> sizes;
  // Adding 1 gives an item with a drawn length of 0 a set of one id.
  for (int i = 0; i < 120; ++i) sizes.push(length_draw(rng) + 1);
  List<List<uint32_t>> generated = draw_item_sets(rng, groups, sizes);

  // Hand-made sets: equal sets, one shared id in unions of 1001 and 1000, a third,
  // disjoint sets, empty sets.
  List<List<uint32_t>> made;
  made.push(ids(0, 10));
  made.push(ids(0, 10));
  // These two sets of 501 ids share only id 1500, so the union is 1001 and 1000 / 1001 truncates
  // to 0.
  made.push(ids(1000, 1501));
  made.push(ids(1500, 2001));
  // These two sets of 500 ids share only id 3499. The union is 999, just small enough for the
  // result to reach 1.
  made.push(ids(3000, 3500));
  made.push(ids(3499, 3999));
  made.push(ids(5000, 5002));
  made.push(ids(5001, 5003));
  made.push(List<uint32_t>{});
  made.push(List<uint32_t>{});
  // This set holds all the ids, so it overlaps each non-empty set by that set's full size.
  made.push(ids(0, 30000));

  for (const List<List<uint32_t>>* sets : {&generated, &made}) {
    List<List<int32_t>> fast = interactions_from_sets(*sets);
    List<List<int32_t>> literal = literal_interactions(*sets);
    ASSERT_EQ(fast.size(), literal.size());
    uint64_t nonzero = 0;
    for (uint64_t i = 0; i < fast.size(); ++i) {
      ASSERT_EQ(fast[i].size(), literal.size());
      EXPECT_EQ(fast[i].capacity, fast[i].size());
      for (uint64_t j = 0; j < fast.size(); ++j) {
        ASSERT_EQ(fast[i][j], literal[i][j]) << "pair " << i << ", " << j;
        nonzero += fast[i][j] != 0;
      }
    }
    // Two tables of zeros would also agree, so at least one overlap is required.
    EXPECT_GT(nonzero, 0u);
  }

  List<List<int32_t>> table = interactions_from_sets(made);
  EXPECT_EQ(table[0][1], 1000);  // equal sets
  EXPECT_EQ(table[2][3], 0);     // 1 / 1001
  EXPECT_EQ(table[4][5], 1);     // 1 / 999
  EXPECT_EQ(table[6][7], 333);   // 1 / 3
  EXPECT_EQ(table[8][9], 0);     // two empty sets
  EXPECT_EQ(table[0][10], 0);    // 10 / 30000 = 0.333...
  EXPECT_EQ(table[6][10], 0);
  EXPECT_EQ(table[10][10], 0);   // diagonal
}

TEST(Capacity, PercentOfTheTotalWeightTruncatedAndSaturated) {
  struct Case {
    uint32_t total;
    uint32_t percent;
    uint32_t expected;
  };
  // Percentages above 100 are allowed: 7 at 250 is 17.5, truncated to 17. Products beyond 32 bits
  // stop at 4294967295 instead of wrapping.
  const Case cases[] = {
      {100, 29, 28},  // 29 / 100.0 * 100 = 28.999999999999996
      {100, 100, 100},
      {4294967295u, 100, 4294967295u},
      {123, 0, 0},
      {0, 50, 0},
      {7, 250, 17},
      {4294967295u, 4294967295u, 4294967295u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capacity_for(c.total, c.percent), c.expected) << c.total << " at " << c.percent;
  }
}

// ---- Whole instances ------------------------------------------------------------------

void expect_well_formed(const Challenge& challenge, const uint8_t (&seed)[32], uint64_t n,
                        uint32_t percent) {
  EXPECT_EQ(challenge.num_items, n);
  EXPECT_TRUE(std::equal(seed, seed + 32, challenge.seed));
  // The lengths are asserted fatally because the loop below indexes all three lists up to n.
  ASSERT_EQ(challenge.weights.size(), n);
  ASSERT_EQ(challenge.values.size(), n);
  ASSERT_EQ(challenge.interaction_values.size(), n);
  // Capacity equal to size means no spare room in the buffers, which the exact byte count in a
  // later test depends on.
  EXPECT_EQ(challenge.weights.capacity, n);
  EXPECT_EQ(challenge.values.capacity, n);
  EXPECT_EQ(challenge.interaction_values.capacity, n);
  uint32_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    EXPECT_TRUE(challenge.weights[i] >= 1 && challenge.weights[i] <= 10);
    // Generated items have no value of their own, so an instance's objective comes entirely from
    // its interactions.
    EXPECT_EQ(challenge.values[i], 0u);
    total += challenge.weights[i];
    const List<int32_t>& row = challenge.interaction_values[i];
    ASSERT_EQ(row.size(), n);
    EXPECT_EQ(row.capacity, n);
    EXPECT_EQ(row[i], 0);
    for (uint64_t j = 0; j < n; ++j) {
      ASSERT_TRUE(row[j] >= 0 && row[j] <= 1000);
      ASSERT_EQ(row[j], challenge.interaction_values[j][i]);
    }
  }
  EXPECT_EQ(challenge.max_weight, capacity_for(total, percent));
}

TEST(Instance, WellFormedForSeveralSeedsAndTracks) {
  expect_well_formed(generate(kZeroSeed, 150, 50), kZeroSeed, 150, 50);
  expect_well_formed(generate(kCountingSeed, 300, 37), kCountingSeed, 300, 37);
  expect_well_formed(generate(kMixedSeed, 1, 100), kMixedSeed, 1, 100);
}

TEST(Instance, NoItemsGivesEmptyListsAndZeroCapacity) {
  int64_t before = __total_memory_usage;
  Challenge challenge = generate(kCountingSeed, 0, 150);
  // An empty list owns no buffer, so its data pointer stays null.
  EXPECT_EQ(challenge.weights.data(), nullptr);
  EXPECT_EQ(challenge.values.data(), nullptr);
  EXPECT_EQ(challenge.interaction_values.data(), nullptr);
  EXPECT_EQ(challenge.max_weight, 0u);
  EXPECT_EQ(challenge.num_items, 0u);
  EXPECT_GT(__total_memory_usage, before);  // the groups were still drawn
}

TEST(Instance, HoldsOnlyItsOwnBuffersAfterReturning) {
  const uint64_t n = 200;
  int64_t before = __curr_memory_usage;
  {
    Challenge challenge = generate(kMixedSeed, n, 50);
    // Per item there are 4 bytes of weight, 4 of value and a 24-byte row header, plus 4 bytes for
    // each of the n * n entries. For 200 items that is 166400 bytes, so any leftover working
    // buffer would show.
    EXPECT_EQ(__curr_memory_usage - before, static_cast<int64_t>(4 * n + 4 * n + 24 * n + 4 * n * n));
  }
  // The inner scope has destroyed the instance by now, so its buffers must have been given back.
  EXPECT_EQ(__curr_memory_usage, before);
}

TEST(Instance, ItemCountWhoseBuffersOverflowIsAFault) {
  int64_t before = __curr_memory_usage;
  // The row headers alone would take 24 * 2^60 bytes, which exceeds 64 bits. For UINT64_MAX even 4
  // bytes per item overflow.
  for (uint64_t n : {uint64_t{1} << 60, UINT64_MAX}) {
    int64_t allocated_before = __total_memory_usage;
    testing::internal::CaptureStderr();
    EXPECT_THROW((void)Challenge::generate_instance(kZeroSeed, Track{n, 50}), qkp::Fault);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("capacity overflow"), std::string::npos);
    EXPECT_GT(__total_memory_usage, allocated_before);  // the groups came first
  }
  // The groups were allocated before the fault, so usage returns to its old level only if
  // unwinding releases them.
  EXPECT_EQ(__curr_memory_usage, before);
}

// FNV-1a over every value that generation fills.
uint64_t instance_hash(const Challenge& challenge) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  // Bytes are taken from the low end by shifting, so the hash does not depend on the byte order of
  // the machine.
  auto mix = [&hash](uint64_t value, int bytes) {
    for (int b = 0; b < bytes; ++b) {
      hash ^= (value >> (8 * b)) & 0xff;
      hash *= 0x100000001b3ULL;
    }
  };
  // The order and byte widths of these calls are part of the stored hashes. Changing either
  // invalidates all the expected values below, even if generation is unchanged.
  mix(challenge.num_items, 8);
  mix(challenge.max_weight, 4);
  for (uint32_t w : challenge.weights) mix(w, 4);
  for (uint32_t v : challenge.values) mix(v, 4);
  for (const List<int32_t>& row : challenge.interaction_values) {
    for (int32_t entry : row) mix(static_cast<uint32_t>(entry), 4);
  }
  return hash;
}

// Instances whose every entry was checked against a separate, literal implementation of
// the generation rules (groups as id lists, sets as sets, pairwise overlap counts); a
// change in any draw or step shows here.
TEST(Instance, FixedInstancesForFixedSeedsAndTracks) {
  struct Case {
    const uint8_t (*seed)[32];
    Track track;
    uint64_t hash;
  };
  // The case with 0 items hashes just the item count and the capacity. The others also cover
  // weights, values and each table entry.
  const Case cases[] = {
      {&kZeroSeed, {0, 50}, 0x5467b0da1d106495ULL},
      {&kZeroSeed, {200, 50}, 0x2feab2e31bfa0cabULL},
      {&kCountingSeed, {300, 37}, 0xa47af2b90496d07bULL},
      {&kMixedSeed, {1000, 100}, 0x423e38faeb73b10fULL},
  };
  for (const Case& c : cases) {
    Challenge challenge = generate(*c.seed, c.track.num_items, c.track.capacity_percent);
    // On a mismatch the actual hash is printed in hexadecimal, in the same form as the table
    // above.
    EXPECT_EQ(instance_hash(challenge), c.hash)
        << std::hex << "0x" << instance_hash(challenge) << " for " << std::dec << c.track.num_items;
  }
}

}  // namespace
