// Instance generation from a 32-byte seed and a track, fixed draw for draw: element
// groups, one element set per item, interactions from set overlap, weights, capacity.
#include <math.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "qor-challenges/src/knapsack/mod.h"

namespace qor_challenges::knapsack {
namespace {

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Float-to-integer conversions: truncation toward zero, saturation at the limits,
// not-a-number gives 0.
uint64_t saturating_u64(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

uint32_t saturating_u32(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 4294967296.0) return UINT32_MAX;
  return static_cast<uint32_t>(x);
}

int32_t saturating_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return INT32_MAX;
  if (x <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace

// ---- The generator and its draws ------------------------------------------------------

uint64_t splitmix64_next(uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

Xoshiro256pp Xoshiro256pp::from_seed(const uint8_t (&seed)[32]) {
  Xoshiro256pp rng{};
  bool all_zero = true;
  for (int w = 0; w < 4; ++w) {
    uint64_t word = 0;
    for (int b = 7; b >= 0; --b) word = (word << 8) | seed[8 * w + b];
    rng.s[w] = word;
    if (word != 0) all_zero = false;
  }
  if (all_zero) {
    uint64_t state = 0;
    for (uint64_t& word : rng.s) word = splitmix64_next(state);
  }
  return rng;
}

uint64_t Xoshiro256pp::next() {
  uint64_t result = rotl(s[0] + s[3], 23) + s[0];
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

double unit_draw(Xoshiro256pp& rng) { return static_cast<double>(rng.next() >> 11) * 0x1.0p-53; }

// Box-Muller with the C library's log and cos (u1 is drawn first).
double normal_draw(Xoshiro256pp& rng) {
  double u1 = unit_draw(rng);
  double u2 = unit_draw(rng);
  double radius = std::sqrt(::log(u1) * -2.0);
  double angle = u2 * 6.283185307179586;
  return radius * ::cos(angle);
}

uint64_t length_draw(Xoshiro256pp& rng) {
  double z = normal_draw(rng);
  return saturating_u64(::exp(z + 4.0));
}

// Multiply-and-reject: the high word of x * r is uniform once the low words above the
// zone are rejected. At least one output is taken, also when the range holds one value.
uint64_t index_draw(Xoshiro256pp& rng, uint64_t lo, uint64_t hi) {
  if (lo >= hi) QKP_FAULT("index_draw needs a non-empty range");
  uint64_t range = hi - lo;
  uint64_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    unsigned __int128 product = static_cast<unsigned __int128>(rng.next()) * range;
    if (static_cast<uint64_t>(product) <= zone) return lo + static_cast<uint64_t>(product >> 64);
  }
}

uint32_t weight_draw(Xoshiro256pp& rng) {
  for (;;) {
    uint64_t product = (rng.next() >> 32) * 10;
    if (static_cast<uint32_t>(product) < (uint32_t{10} << 28)) {
      return static_cast<uint32_t>(product >> 32) + 1;
    }
  }
}

// ---- The steps ------------------------------------------------------------------------

List<ElementGroup> draw_element_groups(Xoshiro256pp& rng) {
  List<ElementGroup> groups;
  uint64_t start = 0;
  for (;;) {
    uint64_t e = start + length_draw(rng) + 1;  // wraps
    uint64_t end = e < ELEMENT_COUNT ? e : ELEMENT_COUNT;
    groups.push(ElementGroup{start, end});
    if (e >= ELEMENT_COUNT) return groups;
    start = end;
  }
}

List<List<uint32_t>> draw_item_sets(Xoshiro256pp& rng, const List<ElementGroup>& groups,
                                    const List<uint64_t>& set_sizes) {
  uint64_t n = set_sizes.size();
  List<List<uint32_t>> sets = List<List<uint32_t>>::with_capacity(n);
  // Scratch for the group copy or the outside elements, reused by every item.
  List<uint32_t> scratch = List<uint32_t>::zeroed(ELEMENT_COUNT);
  uint32_t* pool = scratch.data();
  for (uint64_t i = 0; i < n; ++i) {
    const ElementGroup& group = groups[index_draw(rng, 0, groups.size())];
    uint64_t group_size = group.size();
    uint64_t k = set_sizes[i];
    List<uint32_t> set;
    if (k < group_size) {
      // Partial shuffle of the group's ids; the first k become the set.
      for (uint64_t j = 0; j < group_size; ++j) pool[j] = static_cast<uint32_t>(group.start + j);
      for (uint64_t j = 0; j < k; ++j) std::swap(pool[j], pool[index_draw(rng, j, group_size)]);
      set = List<uint32_t>::with_capacity(k);
      for (uint64_t j = 0; j < k; ++j) set.push(pool[j]);
    } else {
      // The whole group, then ids from outside it by a partial shuffle of the
      // ascending outside ids.
      uint64_t outside = 0;
      for (uint64_t id = 0; id < ELEMENT_COUNT; ++id) {
        if (id < group.start || id >= group.end) pool[outside++] = static_cast<uint32_t>(id);
      }
      uint64_t extra = k - group_size;
      uint64_t m = extra < outside ? extra : outside;
      set = List<uint32_t>::with_capacity(group_size + m);
      for (uint64_t j = 0; j < group_size; ++j) set.push(static_cast<uint32_t>(group.start + j));
      for (uint64_t j = 0; j < m; ++j) {
        std::swap(pool[j], pool[index_draw(rng, j, outside)]);
        set.push(pool[j]);
      }
    }
    sets.push(std::move(set));
  }
  return sets;
}

// Counts the shared ids of every pair through an index from each element to the items
// that hold it, so that only pairs sharing an element are visited; the result is the
// same as counting every pair.
List<List<int32_t>> interactions_from_sets(const List<List<uint32_t>>& item_sets) {
  uint64_t n = item_sets.size();
  List<List<int32_t>> table = List<List<int32_t>>::with_capacity(n);
  for (uint64_t i = 0; i < n; ++i) table.push(List<int32_t>::zeroed(n));
  if (n == 0) return table;

  // holders[offsets[e] .. offsets[e + 1]) lists the items that hold element e, ascending.
  List<uint64_t> offsets = List<uint64_t>::zeroed(ELEMENT_COUNT + 1);
  for (const List<uint32_t>& set : item_sets) {
    for (uint32_t e : set) offsets[uint64_t{e} + 1] += 1;
  }
  for (uint64_t e = 0; e < ELEMENT_COUNT; ++e) offsets[e + 1] += offsets[e];
  List<uint64_t> holders = List<uint64_t>::zeroed(offsets[ELEMENT_COUNT]);
  List<uint64_t> cursor = offsets.clone();
  for (uint64_t i = 0; i < n; ++i) {
    for (uint32_t e : item_sets[i]) holders[cursor[e]++] = i;
  }
  // Items are handled in ascending order, so cursor[e] is the position of item i among
  // the holders of each of its elements; the holders after it are the partners j > i.
  cursor.assign(offsets);

  List<uint32_t> shared = List<uint32_t>::zeroed(n);
  List<uint64_t> partners = List<uint64_t>::with_capacity(n);
  const uint64_t* holder = holders.data();
  const uint64_t* bound = offsets.data() + 1;
  uint64_t* position = cursor.data();
  uint32_t* count = shared.data();
  for (uint64_t i = 0; i < n; ++i) {
    const List<uint32_t>& set_i = item_sets[i];
    for (uint32_t e : set_i) {
      for (uint64_t p = ++position[e]; p < bound[e]; ++p) {
        uint64_t j = holder[p];
        if (count[j]++ == 0) partners.push(j);
      }
    }
    int32_t* row_i = table[i].data();
    for (uint64_t j : partners) {
      uint64_t c = count[j];
      uint64_t u = set_i.size() + item_sets.data()[j].size() - c;
      int32_t v = saturating_i32(static_cast<double>(c) / static_cast<double>(u) * 1000.0);
      row_i[j] = v;
      table.data()[j].data()[i] = v;
      count[j] = 0;
    }
    partners.clear();
  }
  return table;
}

uint32_t capacity_for(uint32_t total_weight, uint32_t capacity_percent) {
  return saturating_u32(static_cast<double>(capacity_percent) / 100.0 *
                        static_cast<double>(total_weight));
}

Result<Challenge> Challenge::generate_instance(const uint8_t (&seed)[32], const Track& track) {
  uint64_t n = track.num_items;
  Xoshiro256pp rng = Xoshiro256pp::from_seed(seed);
  List<ElementGroup> groups = draw_element_groups(rng);

  // The first buffer of n entries: an n whose buffer size overflows faults here.
  List<uint64_t> set_sizes = List<uint64_t>::with_capacity(n);
  for (uint64_t i = 0; i < n; ++i) set_sizes.push(length_draw(rng) + 1);  // wraps
  List<List<uint32_t>> item_sets = draw_item_sets(rng, groups, set_sizes);

  Challenge challenge{};
  challenge.interaction_values = interactions_from_sets(item_sets);
  challenge.weights = List<uint32_t>::with_capacity(n);
  uint32_t total_weight = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t weight = weight_draw(rng);
    challenge.weights.push(weight);
    total_weight += weight;  // wraps
  }
  challenge.values = List<uint32_t>::zeroed(n);
  std::memcpy(challenge.seed, seed, sizeof challenge.seed);
  challenge.num_items = n;
  challenge.max_weight = capacity_for(total_weight, track.capacity_percent);
  return Result<Challenge>::success(std::move(challenge));
}

}  // namespace qor_challenges::knapsack
