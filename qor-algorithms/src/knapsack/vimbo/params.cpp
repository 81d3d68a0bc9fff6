// The solver settings: one table of key, default and help lines, from which
// Params::initialize reads the hyperparameter map and help() writes the help text; and
// the expected-form texts of Params.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

struct Setting {
  const char* key;             // the hyperparameter key, matched byte for byte
  double fallback;             // without a usable entry (the counts' are whole numbers)
  const char* named_default;   // the default as the help text names it
  const char* description[4];  // the help text's lines under the key; unused ones null
};

// In the order of the help text. The help text is fixed byte for byte.
constexpr Setting kSettings[] = {
    {"n_perturbation_rounds",
     15,
     "15",
     {"Number of ILS perturbation-reconstruction cycles.",
      "Higher values explore more solutions but increase runtime.",
      "Recommended range: 10-20 for quality, 5-10 for speed."}},
    {"perturbation_strength_base",
     3,
     "3",
     {"Base number of items removed during perturbation.",
      "Actual removal scales with solution size and stall count.",
      "Higher values = stronger diversification, lower = more focused search.",
      "Recommended range: 2-5."}},
    // The help text names 0.15, while a solve without a usable "beta" runs with 0.0,
    // that is, without the interaction adjustment of the greedy key. Deliberate: the
    // text and the default are both fixed, and neither may move to match the other.
    {"beta",
     0.0,
     "0.15",
     {"Penalty factor for interactions with unselected items.",
      "Helps avoid selecting items with 'phantom' synergy to items that won't fit.",
      "0.0 = disabled, higher values = stronger penalty.",
      "Recommended range: 0.0-0.3 (tuned for team-formation instances)."}},
};
constexpr const Setting& kRounds = kSettings[0];
constexpr const Setting& kStrengthBase = kSettings[1];
constexpr const Setting& kBeta = kSettings[2];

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

// The longest line of the help text, line feed included, that write_line can join.
constexpr uint64_t kLongestLine = 127;

constexpr bool every_line_fits() {
  for (const Setting& setting : kSettings) {
    uint64_t heading = std::string_view("  ").size() + std::string_view(setting.key).size() +
                       std::string_view(" (default: )\n").size() +
                       std::string_view(setting.named_default).size();
    if (heading > kLongestLine) return false;
    for (const char* line : setting.description) {
      if (line != nullptr && 4 + std::string_view(line).size() + 1 > kLongestLine) return false;
    }
  }
  return true;
}
static_assert(every_line_fits());

// Joins the pieces and a line feed into one line, handed to the stream and flushed at
// once, so that each line is one write and a failed write is seen at the line that
// failed. The fault's message is fixed wording, which tests match.
void write_line(std::initializer_list<const char*> pieces) {
  char line[kLongestLine];
  uint64_t length = 0;
  for (const char* piece : pieces) {
    uint64_t size = std::strlen(piece);
    std::memcpy(line + length, piece, size);
    length += size;
  }
  line[length++] = '\n';
  if (std::fwrite(line, 1, length, stdout) != length || std::fflush(stdout) != 0) {
    QKP_FAULT_FMT("failed printing to stdout: %s", std::strerror(errno));
  }
}

}  // namespace

Params Params::initialize(const HyperparameterMap* hyperparameters) {
  Params params{static_cast<uint64_t>(kRounds.fallback),
                static_cast<uint64_t>(kStrengthBase.fallback), static_cast<float>(kBeta.fallback)};
  if (hyperparameters == nullptr) return params;
  const HyperparameterMap& map = *hyperparameters;
  params.n_perturbation_rounds = read_count(map, kRounds.key, params.n_perturbation_rounds);
  params.perturbation_strength_base =
      read_count(map, kStrengthBase.key, params.perturbation_strength_base);
  const JsonValue* beta = lookup(map, kBeta.key);
  double number = 0.0;
  if (beta != nullptr && number_as_double(*beta, number)) params.beta = nearest_float(number);
  return params;
}

// Fixed wording, as the other records' expected forms.
int Params::expected_form(qkp::Formatter& formatter) { return formatter.write_text("struct Params"); }

int Params::expected_field_form(qkp::Formatter& formatter) {
  return formatter.write_text("field identifier");
}

void help() {
  write_line({"Quadratic Knapsack Problem - Multi-Start ILS with Hybrid Basin Discovery"});
  write_line({""});
  write_line({"Hyperparameters:"});
  for (const Setting& setting : kSettings) {
    if (&setting != kSettings) write_line({""});
    write_line({"  ", setting.key, " (default: ", setting.named_default, ")"});
    for (const char* line : setting.description) {
      if (line != nullptr) write_line({"    ", line});
    }
  }
}

}  // namespace qor_algorithms::knapsack::vimbo
