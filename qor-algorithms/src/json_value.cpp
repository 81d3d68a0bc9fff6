/*
 * Binary search over sorted object members, using the byte comparison that defines their order,
 * and conversion of the three numeric kinds to double.
 */
#include "qor-algorithms/src/json_value.h"

#include <cstring>

namespace qor_algorithms {

int compare_bytes(const char* a, uint64_t a_length, const char* b, uint64_t b_length) {
  uint64_t common = a_length < b_length ? a_length : b_length;
  // memcmp needs valid pointers even for zero bytes, so an empty text skips it and the lengths
  // decide.
  int order = common == 0 ? 0 : std::memcmp(a, b, common);
  if (order != 0) return order;
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

const JsonValue* find_member(const List<JsonMember>& members, const char* key, uint64_t key_length) {
  // If present, the key lies in [low, high); members out of byte order could make the search miss
  // it.
  uint64_t low = 0;
  uint64_t high = members.size();
  const JsonMember* entries = members.data();
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    const List<char>& candidate = entries[middle].key;
    int order = compare_bytes(candidate.data(), candidate.size(), key, key_length);
    if (order == 0) return &entries[middle].value;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

bool number_as_double(const JsonValue& value, double& out) {
  switch (value.kind) {
    case JsonKind::UnsignedInteger:
      // Rounds above 2^53: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(value.unsigned_integer);
      return true;
    case JsonKind::NegativeInteger:
      out = static_cast<double>(value.negative_integer);
      return true;
    case JsonKind::Double:
      out = value.number;
      return true;
    default:
      // out keeps the caller's value here.
      return false;
  }
}

}  // namespace qor_algorithms
