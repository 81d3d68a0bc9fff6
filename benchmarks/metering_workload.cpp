// The workload of the metering benchmark, built twice: with the metering pass and
// without it. Small kernels of the kind the solver runs: a gain update over one row of
// interactions, a stable sort of indices by a key, and a 0/1 knapsack table.
#include <algorithm>
#include <cstdint>

#define WORKLOAD_EXPORT extern "C" __attribute__((visibility("default")))

WORKLOAD_EXPORT void workload_gain_update(int32_t* gains, const int32_t* row, uint64_t n, int32_t sign) {
  for (uint64_t k = 0; k < n; ++k) gains[k] += sign * row[k];
}

// Indices in descending order of key, equal keys in the order given.
WORKLOAD_EXPORT void workload_sort(uint32_t* order, uint64_t n, const int64_t* key) {
  std::stable_sort(order, order + n, [key](uint32_t a, uint32_t b) { return key[a] > key[b]; });
}

// The best value within capacity; table holds capacity + 1 entries.
WORKLOAD_EXPORT int64_t workload_knapsack(const uint32_t* weights, const int64_t* values, uint64_t n,
                                          uint32_t capacity, int64_t* table) {
  std::fill(table, table + capacity + 1, 0);
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t w = weights[i];
    for (uint32_t c = capacity; c >= w && c > 0; --c) {
      int64_t with = table[c - w] + values[i];
      if (with > table[c]) table[c] = with;
    }
  }
  return table[capacity];
}
