// The working solution: selection flags, per-item gains kept current under every
// change, the running totals, the windows and the snapshot.
#include <algorithm>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// The interaction row of item i, checked once to hold at least n entries so that the
// gain update can run over it unchecked.
const int32_t* checked_row(const Challenge& challenge, uint64_t i, uint64_t n) {
  const List<int32_t>& row = challenge.interaction_values[i];
  qkp::check_indices_below(n, row.size());
  return row.data();
}

// The gains must have n entries for the unchecked update.
int32_t* checked_gains(State& state, uint64_t n) {
  qkp::check_indices_below(n, state.contrib.size());
  return state.contrib.data();
}

}  // namespace

// With nothing selected, each gain is just the item's own value. The state keeps a pointer to the
// challenge, which must therefore outlive it.
State State::new_empty(const Challenge& challenge) {
  uint64_t n = challenge.num_items;
  State state{};
  state.contrib = List<int32_t>::zeroed(n);
  for (uint64_t k = 0; k < n; ++k) {
    state.contrib[k] = static_cast<int32_t>(challenge.values[k]);
  }
  state.selected = List<bool>::zeroed(n);
  state.selection_count = List<uint16_t>::zeroed(n);
  state.snapshot_selected = List<bool>::zeroed(n);
  state.snapshot_contrib = List<int32_t>::zeroed(n);
  state.challenge = &challenge;
  state.total_value = 0;
  state.total_weight = 0;
  return state;
}

void State::add_item(uint64_t i) {
  const Challenge& instance = *challenge;
  uint64_t n = instance.num_items;
  add_to_totals(*this, i);
  const int32_t* row = checked_row(instance, i, n);
  int32_t* gains = checked_gains(*this, n);
  for (uint64_t k = 0; k < n; ++k) {
    gains[k] = static_cast<int32_t>(static_cast<uint32_t>(gains[k]) + static_cast<uint32_t>(row[k]));
  }
  selected[i] = true;
}

void State::remove_item(uint64_t i) {
  const Challenge& instance = *challenge;
  uint64_t n = instance.num_items;
  remove_from_totals(*this, i);
  const int32_t* row = checked_row(instance, i, n);
  int32_t* gains = checked_gains(*this, n);
  for (uint64_t k = 0; k < n; ++k) {
    gains[k] = static_cast<int32_t>(static_cast<uint32_t>(gains[k]) - static_cast<uint32_t>(row[k]));
  }
  selected[i] = false;
}

namespace {

// A row's entries are summed in 32-bit lanes, which vectorise, in blocks short enough
// that neither half overflows: an entry is hi·2^16 + lo, lo its low 16 bits (0 to 65535)
// and hi the rest, shifted arithmetically (−32768 to 32767).
constexpr uint64_t kSumBlock = 65536;

struct RowScan {
  uint64_t sum = 0;  // signed 64-bit sum, wrapping written through unsigned
  int32_t smallest = INT32_MAX;
  int32_t largest = INT32_MIN;
};

// gains[k] += row[k] for k below n, with the sum and the extremes of those entries.
void add_row_and_scan(int32_t* gains, const int32_t* row, uint64_t n, RowScan& scan) {
  for (uint64_t begin = 0; begin < n; begin += kSumBlock) {
    const uint64_t end = std::min(n, begin + kSumBlock);
    uint32_t low = 0;
    int32_t high = 0;
    int32_t smallest = scan.smallest;
    int32_t largest = scan.largest;
    // Two vectors a round halve the loop's own counting (and its metering) per entry.
#pragma clang loop interleave_count(2)
    for (uint64_t k = begin; k < end; ++k) {
      const int32_t entry = row[k];
      gains[k] = static_cast<int32_t>(static_cast<uint32_t>(gains[k]) + static_cast<uint32_t>(entry));
      low += static_cast<uint32_t>(entry) & 0xFFFFu;
      high += entry >> 16;
      smallest = std::min(smallest, entry);
      largest = std::max(largest, entry);
    }
    scan.sum += static_cast<uint64_t>(static_cast<int64_t>(high) * 65536) + low;
    scan.smallest = smallest;
    scan.largest = largest;
  }
}

}  // namespace

InteractionRange add_every_item_and_total_rows(State& state, List<int64_t>& total_interaction) {
  const Challenge& instance = *state.challenge;
  uint64_t n = instance.num_items;
  RowScan scan;
  for (uint64_t i = 0; i < n; ++i) {
    // State::add_item(i), with the row's sum and extremes taken in the same pass.
    add_to_totals(state, i);
    const List<int32_t>& row_list = instance.interaction_values[i];
    const int32_t* row = checked_row(instance, i, n);
    scan.sum = 0;
    add_row_and_scan(checked_gains(state, n), row, n, scan);
    for (uint64_t k = n; k < row_list.size(); ++k) {  // the sum runs over the whole row
      scan.sum += static_cast<uint64_t>(static_cast<int64_t>(row[k]));
      scan.smallest = std::min(scan.smallest, row[k]);
      scan.largest = std::max(scan.largest, row[k]);
    }
    total_interaction[i] = static_cast<int64_t>(scan.sum);
    state.selected[i] = true;
  }
  if (scan.smallest > scan.largest) return {0, 0};  // no entry at all
  return {scan.smallest, scan.largest};
}

// The two totals are not stored, so the caller has to keep them for restore_snapshot.
void State::save_snapshot() {
  snapshot_selected.assign(selected);
  snapshot_contrib.assign(contrib);
}

// The value and weight must be those held at the save, as nothing compares them with the restored
// flags. The windows and selection counts stay as they are.
void State::restore_snapshot(int64_t value, uint32_t weight) {
  selected.assign(snapshot_selected);
  contrib.assign(snapshot_contrib);
  total_value = value;
  total_weight = weight;
}

List<uint64_t> State::selected_items() const {
  List<uint64_t> items;
  for (uint64_t i = 0; i < selected.size(); ++i) {
    if (selected.data()[i]) items.push(i);
  }
  return items;
}

// The removals, then the additions, each in ascending order. The two lists are counted
// first and then written, so that no entry costs a call.
bool apply_target_selection(State& state, const List<bool>& target_flags) {
  uint64_t n = state.challenge->num_items;
  uint64_t removal_count = 0;
  uint64_t addition_count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    bool selected = state.selected[i];
    bool wanted = target_flags[i];
    removal_count += selected && !wanted ? 1 : 0;
    addition_count += !selected && wanted ? 1 : 0;
  }
  List<uint64_t> removals;
  List<uint64_t> additions;
  uint64_t* removal = resized_for_writing(removals, removal_count);
  uint64_t* addition = resized_for_writing(additions, addition_count);
  for (uint64_t i = 0; i < n; ++i) {
    bool selected = state.selected.data()[i];
    bool wanted = target_flags.data()[i];
    if (selected && !wanted) *removal++ = i;
    if (!selected && wanted) *addition++ = i;
  }
  for (uint64_t item : removals) state.remove_item(item);
  for (uint64_t item : additions) state.add_item(item);
  return removal_count != 0 || addition_count != 0;
}

bool apply_target_selection(State& state, const List<uint64_t>& ascending_target) {
  // Membership by a cursor that moves along the ascending target in one scan.
  uint64_t n = state.challenge->num_items;
  List<bool> members = List<bool>::zeroed(n);
  uint64_t cursor = 0;
  for (uint64_t i = 0; i < n; ++i) {
    bool member = cursor < ascending_target.size() && ascending_target.data()[cursor] == i;
    if (member) ++cursor;
    members.data()[i] = member;
  }
  return apply_target_selection(state, members);
}

}  // namespace qor_algorithms::knapsack::vimbo
