// The instance model: the problem instance, a selection, the generation parameters,
// and the operations of the instance model's own interface (generation, evaluation).
#pragma once
#include <cstddef>
#include <cstdint>

#include "qor-challenges/src/formatter.h"
#include "qor-challenges/src/list.h"

namespace qor_challenges::knapsack {

using qkp::List;

// One instance, in the byte layout shared with the host.
struct Challenge {
  List<uint32_t> weights;
  List<uint32_t> values;
  List<List<int32_t>> interaction_values;
  uint8_t seed[32];
  uint64_t num_items;
  uint32_t max_weight;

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

struct SolutionData {
  static int expected_form(qkp::Formatter& formatter);
};

}  // namespace qor_challenges::knapsack
