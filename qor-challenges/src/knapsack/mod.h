// The instance model: the problem instance, a selection, the generation parameters,
// and the operations of the instance model's own interface (generation, evaluation).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "qor-challenges/src/formatter.h"
#include "qor-challenges/src/list.h"

namespace qor_challenges::knapsack {

using qkp::List;

// An expected failure: an error value that owns its message text.
struct Error {
  List<char> message;
};

// Either a value or an error value.
template <class T>
struct Result {
  std::optional<T> value;  // empty when the result is an error
  Error error;

  bool ok() const { return value.has_value(); }
  static Result success(T v) {
    Result result;
    result.value.emplace(std::move(v));
    return result;
  }
  static Result failure(Error e) {
    Result result;
    result.error = std::move(e);
    return result;
  }
};

struct Solution;
struct Track;

// One instance, in the byte layout shared with the host.
struct Challenge {
  List<uint32_t> weights;
  List<uint32_t> values;
  List<List<int32_t>> interaction_values;
  uint8_t seed[32];
  uint64_t num_items;
  uint32_t max_weight;

  // Generates an instance, draw for draw, from the seed and the track; never fails.
  static Result<Challenge> generate_instance(const uint8_t (&seed)[32], const Track& track);
  // The total value of a valid selection, or the first of its three rejections.
  Result<uint32_t> evaluate_total_value(const Solution& solution) const;

  static int expected_form(qkp::Formatter& formatter);
  static int expected_field_form(qkp::Formatter& formatter);
};

static_assert(sizeof(Challenge) == 120 && alignof(Challenge) == 8);
static_assert(offsetof(Challenge, weights) == 0);
static_assert(offsetof(Challenge, values) == 24);
static_assert(offsetof(Challenge, interaction_values) == 48);
static_assert(offsetof(Challenge, seed) == 72);
static_assert(offsetof(Challenge, num_items) == 104);
static_assert(offsetof(Challenge, max_weight) == 112);

// One selection: item indices, any order.
struct Solution {
  List<uint64_t> items;

  static int expected_form(qkp::Formatter& formatter);
};

static_assert(sizeof(Solution) == 24 && offsetof(Solution, items) == 0);

// The parameters an instance is generated from.
struct Track {
  uint64_t num_items;
  uint32_t capacity_percent;

  static int expected_form(qkp::Formatter& formatter);
};

// A selection read as a record with named fields.
struct SolutionData {
  List<uint64_t> items;

  static int expected_form(qkp::Formatter& formatter);
};

// The weight of item i, or the out-of-range error for i.
Result<uint32_t> checked_item_weight(const Challenge& challenge, uint64_t i);

// ---- Generation steps, exposed for tests ---------------------------------------------

constexpr uint64_t ELEMENT_COUNT = 30000;

// The Xoshiro256++ generator.
struct Xoshiro256pp {
  uint64_t s[4];

  // The seed's four little-endian words; the first four SplitMix64 outputs from 0 for
  // the all-zero seed (Xoshiro's state must not be all zero).
  static Xoshiro256pp from_seed(const uint8_t (&seed)[32]);
  uint64_t next();
};

// Advances a SplitMix64 state and returns its next output.
uint64_t splitmix64_next(uint64_t& state);

double unit_draw(Xoshiro256pp& rng);
double normal_draw(Xoshiro256pp& rng);
uint64_t length_draw(Xoshiro256pp& rng);
// Uniform in [lo, hi); needs lo < hi.
uint64_t index_draw(Xoshiro256pp& rng, uint64_t lo, uint64_t hi);
uint32_t weight_draw(Xoshiro256pp& rng);

// A run of consecutive element ids: start, start + 1, ..., end - 1 (none when end <= start).
struct ElementGroup {
  uint64_t start;
  uint64_t end;

  uint64_t size() const { return end > start ? end - start : 0; }
};

List<ElementGroup> draw_element_groups(Xoshiro256pp& rng);
// One set of element ids per item (members in no particular order).
List<List<uint32_t>> draw_item_sets(Xoshiro256pp& rng, const List<ElementGroup>& groups,
                                    const List<uint64_t>& set_sizes);
// The symmetric table of Jaccard indices x 1000 (truncated), zero diagonal.
List<List<int32_t>> interactions_from_sets(const List<List<uint32_t>>& item_sets);
// capacity_percent / 100 of the total weight, truncated and saturated to 32 bits.
uint32_t capacity_for(uint32_t total_weight, uint32_t capacity_percent);

}  // namespace qor_challenges::knapsack
