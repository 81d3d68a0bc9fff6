// JSON values and the hyperparameter map: an ordered map from key text (ordered by
// bytes) to a JSON value. A number keeps the form it was written in, so that settings
// can tell a plain non-negative integer from any other number.
#pragma once
#include <cstdint>

#include "qor-challenges/src/list.h"

namespace qor_algorithms {

using qkp::List;

struct JsonMember;

enum class JsonKind : uint8_t {
  Null,
  Boolean,
  UnsignedInteger,  // a non-negative integer without sign, fraction or exponent, below 2^64
  NegativeInteger,  // a negative integer that fits in signed 64 bits (also "-0")
  Double,           // any other number
  String,
  Array,
  Object,
};

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;
  uint64_t unsigned_integer = 0;
  int64_t negative_integer = 0;
  double number = 0.0;
  List<char> string;
  List<JsonValue> array;
  List<JsonMember> object;  // sorted by key bytes, keys unique
};

struct JsonMember {
  List<char> key;
  JsonValue value;
};

// The hyperparameter map: members sorted by key bytes, each key once.
using HyperparameterMap = List<JsonMember>;

// Byte order of two texts, a proper prefix first: negative, zero or positive. The order
// of the map's keys.
int compare_bytes(const char* a, uint64_t a_length, const char* b, uint64_t b_length);

// The value stored under key, or null when there is none.
const JsonValue* find_member(const List<JsonMember>& members, const char* key, uint64_t key_length);

// The value of a number of any kind, as double precision; false when it is no number.
bool number_as_double(const JsonValue& value, double& out);

}  // namespace qor_algorithms
