// The verdict on a selection: the duplicate, index-range and capacity checks, in this
// order, then the total value in wrapping signed 32-bit arithmetic.
#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>

#include "qor-challenges/src/knapsack/mod.h"

namespace qor_challenges::knapsack {
namespace {

void append_text(List<char>& out, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) out.push(*c);
}

void append_decimal(List<char>& out, uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) out.push(digits[--count]);
}

Error error_with(const char* text) {
  Error error;
  append_text(error.message, text);
  return error;
}

void os_random_bytes(uint8_t* out, uint64_t length) {
  while (length > 0) {
    ssize_t got = getrandom(out, length, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      QKP_FAULT("the operating system's random source failed");
    }
    out += got;
    length -= static_cast<uint64_t>(got);
  }
}

uint64_t mix(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A set of item indices: open addressing with linear probing in a power-of-two table
// kept at most half full. The hashing keys come from the operating system's random
// source, so the iteration (slot) order differs from call to call.
struct IndexSet {
  List<uint64_t> slots;
  List<uint8_t> occupied;
  uint64_t count = 0;
  uint64_t keys[2];

  static IndexSet with_room_for(uint64_t n) {
    IndexSet set;
    uint64_t wanted = n < 4 ? 8 : n * 2;  // n is a list length, so n * 2 cannot overflow
    uint64_t size = std::bit_ceil(wanted);
    set.slots = List<uint64_t>::zeroed(size);
    set.occupied = List<uint8_t>::zeroed(size);
    os_random_bytes(reinterpret_cast<uint8_t*>(set.keys), sizeof set.keys);
    return set;
  }

  // False when the index was already present.
  bool insert(uint64_t index) {
    uint64_t mask = slots.size() - 1;
    uint64_t* slot = slots.data();
    uint8_t* used = occupied.data();
    for (uint64_t s = mix(mix(index ^ keys[0]) ^ keys[1]) & mask;; s = (s + 1) & mask) {
      if (used[s] == 0) {
        used[s] = 1;
        slot[s] = index;
        ++count;
        return true;
      }
      if (slot[s] == index) return false;
    }
  }
};

}  // namespace

// The three rejection messages ("Item (i) is out of bounds", "Duplicate items selected.",
// "Total weight (w) exceeded max weight (c)") are fixed wording: hosts and tests match them.
Result<uint32_t> checked_item_weight(const Challenge& challenge, uint64_t i) {
  if (i >= challenge.weights.size()) {
    Error error;
    append_text(error.message, "Item (");
    append_decimal(error.message, i);
    append_text(error.message, ") is out of bounds");
    return Result<uint32_t>::failure(std::move(error));
  }
  return Result<uint32_t>::success(challenge.weights[i]);
}

Result<uint32_t> Challenge::evaluate_total_value(const Solution& solution) const {
  const List<uint64_t>& items = solution.items;
  IndexSet distinct = IndexSet::with_room_for(items.size());
  for (uint64_t item : items) distinct.insert(item);
  if (distinct.count < items.size()) {
    return Result<uint32_t>::failure(error_with("Duplicate items selected."));
  }

  // The weights in the set's iteration order; the first index out of range ends the walk.
  List<uint64_t> idx = List<uint64_t>::with_capacity(distinct.count);
  uint32_t total_weight = 0;
  for (uint64_t s = 0; s < distinct.slots.size(); ++s) {
    if (distinct.occupied[s] == 0) continue;
    uint64_t i = distinct.slots[s];
    Result<uint32_t> weight = checked_item_weight(*this, i);
    if (!weight.ok()) return weight;
    total_weight += *weight.value;  // wraps
    idx.push(i);
  }
  if (total_weight > max_weight) {
    Error error;
    append_text(error.message, "Total weight (");
    append_decimal(error.message, total_weight);
    append_text(error.message, ") exceeded max weight (");
    append_decimal(error.message, max_weight);
    append_text(error.message, ")");
    return Result<uint32_t>::failure(std::move(error));
  }

  // Wrapping signed 32-bit sum, carried in unsigned arithmetic: every value first, then
  // each pair once, row = the smaller index.
  std::sort(idx.begin(), idx.end());
  uint32_t total = 0;
  for (uint64_t i : idx) total += values[i];
  for (uint64_t a = 0; a < idx.size(); ++a) {
    const List<int32_t>& row = interaction_values[idx[a]];
    for (uint64_t b = a + 1; b < idx.size(); ++b) total += static_cast<uint32_t>(row[idx[b]]);
  }
  int32_t signed_total = static_cast<int32_t>(total);
  return Result<uint32_t>::success(signed_total > 0 ? static_cast<uint32_t>(signed_total) : 0);
}

}  // namespace qor_challenges::knapsack
