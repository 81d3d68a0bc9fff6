// The solver settings read from the hyperparameter map, and the expected-form texts of
// the settings record's structured reader.
#include <cmath>
#include <cstring>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

const JsonValue* lookup(const HyperparameterMap& map, const char* key) {
  return find_member(map, key, std::strlen(key));
}

// Only a plain non-negative integer literal counts; any other value gives the fallback.
uint64_t read_count(const HyperparameterMap& map, const char* key, uint64_t fallback) {
  const JsonValue* value = lookup(map, key);
  if (value == nullptr || value->kind != JsonKind::UnsignedInteger) return fallback;
  return value->unsigned_integer;
}

// Rounds to the nearest single-precision value (ties to even); magnitudes from the
// midpoint between the largest float and 2^128 on become infinite with their sign.
// Written out because a plain conversion of an out-of-range double is undefined.
float nearest_float(double value) {
  constexpr double kOverflowMidpoint = 0x1.ffffffp+127;
  if (value >= kOverflowMidpoint) return INFINITY;
  if (value <= -kOverflowMidpoint) return -INFINITY;
  return static_cast<float>(value);
}

}  // namespace

Params Params::initialize(const HyperparameterMap* hyperparameters) {
  Params params{15, 3, 0.0f};
  if (hyperparameters == nullptr) return params;
  const HyperparameterMap& map = *hyperparameters;
  params.n_perturbation_rounds = read_count(map, "n_perturbation_rounds", 15);
  params.perturbation_strength_base = read_count(map, "perturbation_strength_base", 3);
  const JsonValue* beta = lookup(map, "beta");
  double number = 0.0;
  if (beta != nullptr && number_as_double(*beta, number)) params.beta = nearest_float(number);
  return params;
}

int Params::expected_form(qkp::Formatter& formatter) { return formatter.write_text("struct Params"); }

int Params::expected_field_form(qkp::Formatter& formatter) {
  return formatter.write_text("field identifier");
}

}  // namespace qor_algorithms::knapsack::vimbo
