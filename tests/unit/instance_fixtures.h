// Small hand-made and random instances for unit tests, the objective recomputed from
// scratch, and a check that a State's totals and gains match its selection.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"
#include "qor-challenges/src/knapsack/mod.h"

namespace qkp_test {

using qkp::List;
using qor_algorithms::knapsack::vimbo::State;
using qor_challenges::knapsack::Challenge;

template <class T>
List<T> to_list(const std::vector<T>& values) {
  List<T> list = List<T>::with_capacity(values.size());
  for (const T& v : values) list.push(v);
  return list;
}

template <class T>
std::vector<T> to_vector(const List<T>& list) {
  return std::vector<T>(list.begin(), list.end());
}

// One symmetric interaction entry: table[i][j] = table[j][i] = value.
struct Pair {
  uint64_t i;
  uint64_t j;
  int32_t value;
};

// An n × n table, zero apart from the listed symmetric pairs.
inline std::vector<std::vector<int32_t>> symmetric_table(uint64_t n, std::initializer_list<Pair> pairs) {
  std::vector<std::vector<int32_t>> table(n, std::vector<int32_t>(n, 0));
  for (const Pair& p : pairs) {
    table[p.i][p.j] = p.value;
    table[p.j][p.i] = p.value;
  }
  return table;
}

// An instance from explicit lists; an empty table means no interactions at all.
inline Challenge make_challenge(const std::vector<uint32_t>& weights, const std::vector<uint32_t>& values,
                                std::vector<std::vector<int32_t>> table, uint32_t max_weight = 0) {
  uint64_t n = weights.size();
  if (table.empty()) table.assign(n, std::vector<int32_t>(n, 0));
  Challenge challenge{};
  challenge.weights = to_list(weights);
  challenge.values = to_list(values);
  challenge.interaction_values = List<List<int32_t>>::with_capacity(n);
  for (const auto& row : table) challenge.interaction_values.push(to_list(row));
  challenge.num_items = n;
  challenge.max_weight = max_weight;
  return challenge;
}

// Deterministic 64-bit generator (SplitMix64, the generation code's) for the random
// instances.
struct TestRng {
  uint64_t state;
  uint64_t next() { return qor_challenges::knapsack::splitmix64_next(state); }
  // Uniform in [lo, hi].
  int64_t between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
};

struct RandomShape {
  uint32_t max_item_weight = 30;
  uint32_t max_value = 60;
  uint32_t pair_percent = 40;     // share of pairs with a non-zero entry
  int32_t min_interaction = -20;  // may be negative to exercise falling gains
  int32_t max_interaction = 40;
  uint32_t capacity_percent = 35;
  bool zero_weights = false;      // some items of weight 0
  uint32_t min_value = 0;         // the values lie from min_value to max_value
  bool symmetric = true;          // false: every entry drawn on its own, the diagonal too
};

// A random instance; with the default shape symmetric with a zero diagonal, like the
// generated ones.
inline Challenge random_instance(uint64_t n, uint64_t seed, const RandomShape& shape = {}) {
  TestRng rng{seed};
  std::vector<uint32_t> weights(n);
  std::vector<uint32_t> values(n);
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    int64_t lo = shape.zero_weights && rng.between(0, 4) == 0 ? 0 : 1;
    weights[i] = static_cast<uint32_t>(lo == 0 ? 0 : rng.between(1, shape.max_item_weight));
    values[i] = static_cast<uint32_t>(rng.between(shape.min_value, shape.max_value));
    total += weights[i];
  }
  std::vector<std::vector<int32_t>> table(n, std::vector<int32_t>(n, 0));
  for (uint64_t i = 0; i < n; ++i) {
    for (uint64_t j = shape.symmetric ? i + 1 : 0; j < n; ++j) {
      if (rng.between(1, 100) > shape.pair_percent) continue;
      int32_t v = static_cast<int32_t>(rng.between(shape.min_interaction, shape.max_interaction));
      table[i][j] = v;
      if (shape.symmetric) table[j][i] = v;
    }
  }
  return make_challenge(weights, values, table, static_cast<uint32_t>(total * shape.capacity_percent / 100));
}

// The objective of a selection, from scratch: values plus every unordered pair once.
inline int64_t objective(const Challenge& challenge, const List<bool>& selected) {
  int64_t total = 0;
  for (uint64_t i = 0; i < challenge.num_items; ++i) {
    if (!selected[i]) continue;
    total += challenge.values[i];
    for (uint64_t j = i + 1; j < challenge.num_items; ++j) {
      if (selected[j]) total += challenge.interaction_values[i][j];
    }
  }
  return total;
}

inline uint64_t selection_weight(const Challenge& challenge, const List<bool>& selected) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < challenge.num_items; ++i) {
    if (selected[i]) total += challenge.weights[i];
  }
  return total;
}

struct Optimum {
  std::vector<uint64_t> items;
  int64_t value;
};

// The best selection of a tiny instance, by trying all 2^n; of equal values the first in
// the order of the masks (item i as bit i).
inline Optimum brute_force_optimum(const Challenge& challenge) {
  uint64_t n = challenge.num_items;
  Optimum best{{}, INT64_MIN};
  auto flags = List<bool>::zeroed(n);
  for (uint64_t mask = 0; mask < (uint64_t{1} << n); ++mask) {
    for (uint64_t i = 0; i < n; ++i) flags[i] = (mask >> i) & 1;
    if (selection_weight(challenge, flags) > challenge.max_weight) continue;
    int64_t value = objective(challenge, flags);
    if (value <= best.value) continue;
    best.value = value;
    best.items.clear();
    for (uint64_t i = 0; i < n; ++i) {
      if (flags[i]) best.items.push_back(i);
    }
  }
  return best;
}

// The smallest and largest entry of the first num_items rows (0 and 0 without entries),
// as the solver takes them once per solve for the local search.
inline qor_algorithms::knapsack::vimbo::InteractionRange table_range(const Challenge& challenge) {
  bool any = false;
  int32_t smallest = 0;
  int32_t largest = 0;
  for (uint64_t i = 0; i < challenge.num_items && i < challenge.interaction_values.size(); ++i) {
    for (int32_t entry : challenge.interaction_values[i]) {
      smallest = any ? std::min(smallest, entry) : entry;
      largest = any ? std::max(largest, entry) : entry;
      any = true;
    }
  }
  return {smallest, largest};
}

inline std::vector<uint64_t> selected_indices(const State& state) { return to_vector(state.selected_items()); }

// The State's totals and every gain agree with its selection, and it fits.
inline testing::AssertionResult consistent_and_feasible(const State& state) {
  const Challenge& challenge = *state.challenge;
  int64_t value = objective(challenge, state.selected);
  if (state.total_value != value) {
    return testing::AssertionFailure() << "total_value " << state.total_value << " but objective " << value;
  }
  uint64_t weight = selection_weight(challenge, state.selected);
  if (state.total_weight != weight) {
    return testing::AssertionFailure() << "total_weight " << state.total_weight << " but weights sum " << weight;
  }
  if (weight > challenge.max_weight) {
    return testing::AssertionFailure() << "weight " << weight << " above max_weight " << challenge.max_weight;
  }
  for (uint64_t k = 0; k < challenge.num_items; ++k) {
    int64_t gain = challenge.values[k];
    for (uint64_t j = 0; j < challenge.num_items; ++j) {
      if (state.selected[j]) gain += challenge.interaction_values[j][k];
    }
    if (state.contrib[k] != gain) {
      return testing::AssertionFailure() << "contrib[" << k << "] " << state.contrib[k] << " but " << gain;
    }
  }
  return testing::AssertionSuccess();
}

// Sets the selection of a fresh State to exactly the given items.
inline void select(State& state, std::initializer_list<uint64_t> items) {
  for (uint64_t i : items) {
    if (!state.selected[i]) state.add_item(i);
  }
}

}  // namespace qkp_test
