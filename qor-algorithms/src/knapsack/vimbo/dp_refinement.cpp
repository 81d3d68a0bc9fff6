// Dynamic-programming refinement: the items above the window are forced in, those
// below it forced out, and the window's items chosen by an exact 0/1 knapsack over
// their current gains within the capacity that the items above leave.
#include <algorithm>
#include <cstring>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// Calls row(weight, gain, reach, take_row) for each in_window item that fits into
// dp_capacity, in list order, with reach its capacity bound and take_row its cells of
// dp_take; a heavier item is skipped and its row stays 0.
template <class Row>
void for_each_row(const State& state, uint64_t dp_capacity, uint8_t* take, Row&& row) {
  const Challenge& challenge = *state.challenge;
  const List<uint64_t>& in_window = state.in_window;
  const uint64_t width = dp_capacity + 1;
  uint64_t reach = 0;
  for (uint64_t j = 0; j < in_window.size(); ++j) {
    uint64_t item = in_window[j];
    uint64_t weight = challenge.weights[item];
    if (weight > dp_capacity) continue;
    reach = std::min(reach + weight, dp_capacity);
    row(weight, state.contrib[item], reach, take + j * width);
  }
}

// The rows in 32-bit lanes, each read from the previous row's buffer and written to the
// other, so that the cells are independent (and vectorise): a compare and two selects
// per cell, no branch. Every cell from the weight to reach is written, with 0 where the
// candidate does not win, as the cleared table holds; capacities above reach keep the
// start value in both buffers. Gives the buffer holding the last row.
const int32_t* run_narrow_rows(const State& state, uint64_t dp_capacity, uint8_t* take, int32_t* before,
                               int32_t* after) {
  for_each_row(state, dp_capacity, take, [&](uint64_t weight, int32_t gain, uint64_t reach, uint8_t* cells) {
    std::copy(before, before + weight, after);
    for (uint64_t c = weight; c <= reach; ++c) {
      int32_t candidate = before[c - weight] + gain;
      bool wins = candidate > before[c];
      after[c] = wins ? candidate : before[c];
      cells[c] = wins ? 1 : 0;
    }
    std::swap(before, after);
  });
  return before;
}

// The rows in 64 bits, in place: the capacities run downwards, so that a cell reads only
// cells of lower capacity, not yet written in this row.
void run_wide_rows(State& state, uint64_t dp_capacity, uint8_t* take) {
  int64_t* values = state.dp_values.data();
  for_each_row(state, dp_capacity, take, [&](uint64_t weight, int64_t gain, uint64_t reach, uint8_t* cells) {
    for (uint64_t c = reach + 1; c-- > weight;) {
      int64_t candidate = values[c - weight] + gain;
      bool wins = candidate > values[c];
      values[c] = wins ? candidate : values[c];
      cells[c] = wins ? 1 : 0;
    }
  });
}

// Runs the rows into the State's dp_values, in 32-bit lanes when every value fits. With
// S the sum of |gain| over the window, a reached capacity holds a value within ±S and an
// unreached one DP_UNREACHED plus such a sum. With the unreached start INT32_MIN + S in
// place of DP_UNREACHED, and 3·S below 2^31, every value and candidate fits in 32 bits,
// unreached values stay below reached ones, and each comparison comes out as in 64 bits,
// so the cells and the reached values are the same; the 64-bit values are written back.
void run_programme(State& state, uint64_t dp_capacity, uint8_t* take) {
  const uint64_t width = dp_capacity + 1;
  int64_t* values = state.dp_values.data();
  int64_t spread = 0;
  bool narrow = true;
  for (uint64_t item : state.in_window) {
    spread += std::abs(int64_t{state.contrib[item]});
    if (3 * spread >= (int64_t{1} << 31)) {
      narrow = false;
      break;
    }
  }
  if (!narrow) {
    run_wide_rows(state, dp_capacity, take);
    return;
  }
  // Two rows of 32-bit values in the State's scratch, which only grows.
  const auto unreached = static_cast<int32_t>(INT32_MIN + spread);
  state.dp_rows.grow_to(2 * width, 0);
  int32_t* before = state.dp_rows.data();
  std::fill(before, before + 2 * width, unreached);
  before[0] = 0;
  before[width] = 0;
  const int32_t* last = run_narrow_rows(state, dp_capacity, take, before, before + width);
  for (uint64_t c = 0; c < width; ++c) {
    int32_t value = last[c];
    values[c] = value >= -spread ? value : DP_UNREACHED + (int64_t{value} - unreached);
  }
}

// Marks in the target the in_window items that the programme chooses within
// dp_capacity. The scratch tables of the State only grow, and the part used here is
// reset first, so nothing depends on an earlier call.
void choose_by_programme(State& state, uint64_t dp_capacity, List<bool>& target) {
  const Challenge& challenge = *state.challenge;
  const List<uint64_t>& in_window = state.in_window;
  uint64_t m = in_window.size();
  uint64_t width = dp_capacity + 1;
  uint64_t cells = 0;
  if (__builtin_mul_overflow(m, width, &cells)) QKP_FAULT("capacity overflow");

  state.dp_values.grow_to(width, DP_UNREACHED);
  int64_t* values = state.dp_values.data();
  std::fill(values, values + width, DP_UNREACHED);
  values[0] = 0;
  state.dp_take.grow_to(cells, 0);
  uint8_t* take = state.dp_take.data();
  std::memset(take, 0, cells);
  run_programme(state, dp_capacity, take);

  // The best value; among capacities that reach it the largest.
  uint64_t best_c = 0;
  for (uint64_t c = 1; c < width; ++c) {
    if (values[c] >= values[best_c]) best_c = c;
  }

  uint64_t c = best_c;
  for (uint64_t j = m; j-- > 0;) {
    uint64_t item = in_window[j];
    uint64_t weight = challenge.weights[item];
    if (c >= weight && take[j * width + c] == 1) {
      target[item] = true;
      c -= weight;
    }
  }
}

}  // namespace

void dp_refinement(State& state) {
  const Challenge& challenge = *state.challenge;
  const uint64_t max_weight = challenge.max_weight;
  uint64_t above_weight = 0;
  for (uint64_t item : state.above_window) above_weight += challenge.weights[item];
  // Forcing in an above_window that alone breaks the capacity would leave the State
  // infeasible; the selection is then kept as it is.
  if (above_weight > max_weight) return;
  uint64_t free_capacity = max_weight - above_weight;

  // The target as member flags, which apply exactly as the ascending list of its members
  // would, without sorting the list.
  List<bool> target = List<bool>::zeroed(challenge.num_items);
  for (uint64_t item : state.above_window) target[item] = true;
  const List<uint64_t>& in_window = state.in_window;
  if (!in_window.empty()) {
    uint64_t in_window_weight = 0;
    uint64_t positive_in_window_weight = 0;
    for (uint64_t item : in_window) {
      uint64_t weight = challenge.weights[item];
      in_window_weight += weight;
      if (state.contrib[item] >= 1) positive_in_window_weight += weight;
    }
    if (above_weight == max_weight) {
      for (uint64_t item : in_window) {
        if (challenge.weights[item] == 0 && state.contrib[item] >= 1) target[item] = true;
      }
    } else if (positive_in_window_weight <= free_capacity) {
      for (uint64_t item : in_window) {
        if (state.contrib[item] >= 1) target[item] = true;
      }
    } else {
      choose_by_programme(state, std::min(in_window_weight, free_capacity), target);
    }
  }
  apply_target_selection(state, target);
}

}  // namespace qor_algorithms::knapsack::vimbo
