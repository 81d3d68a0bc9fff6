// The selections the module saves for a fixed set of generated instances, held against a
// fixture that the x86-64 build wrote. The AArch64 build runs the same cases under qemu
// against the same file, so a selection that differs between the platforms fails here, and
// a change of the solver's result on either shows as a change of the fixture.
//
// To rewrite the fixture after an intended change of the solver or the generator, on the
// native build only:
//   QKP_UPDATE_FIXTURES=1 build/tests/module_tests --gtest_filter='*CrossPlatform*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host/harness.h"
#include "qor-challenges/src/knapsack/mod.h"
#include "qor-challenges/src/knapsack/serialized_forms_host.h"

namespace {

namespace knapsack = qor_challenges::knapsack;

const char* const kFixturePath = QKP_FIXTURES_DIR "/cross_platform_selections.txt";

struct Case {
  const char* name;
  uint64_t seed_number;  // expanded into the 32 seed bytes
  uint64_t num_items;
  uint32_t capacity_percent;
  const char* hyperparameters;  // nullptr: no text
};

// Sizes from 50 to 1500 items, tight to loose capacities, and every hyperparameter (beta
// drives the single-precision greedy steps).
const Case kCases[] = {
    {"n50_c25", 1, 50, 25, nullptr},
    {"n50_c80_beta", 2, 50, 80, R"({"beta":0.15})"},
    {"n200_c10", 3, 200, 10, nullptr},
    {"n400_c50_rounds", 4, 400, 50, R"({"n_perturbation_rounds":6,"perturbation_strength_base":5})"},
    {"n800_c30_all", 5, 800, 30,
     R"({"beta":0.35,"n_perturbation_rounds":8,"perturbation_strength_base":2})"},
    {"n1500_c50", 6, 1500, 50, nullptr},
    {"n1500_c5_beta", 7, 1500, 5, R"({"beta":0.2})"},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The four SplitMix64 outputs from the case's number, little-endian.
void expand_seed(uint64_t number, uint8_t (&seed)[32]) {
  uint64_t state = number;
  for (int word = 0; word < 4; ++word) {
    uint64_t value = knapsack::splitmix64_next(state);
    for (int byte = 0; byte < 8; ++byte) seed[word * 8 + byte] = uint8_t(value >> (8 * byte));
  }
}

// Everything that fixes the result, as the fixture line starts with it.
std::string describe(const Case& c, const uint8_t (&seed)[32]) {
  std::ostringstream out;
  out << c.name << " seed=" << knapsack::write_seed_hex(seed) << " num_items=" << c.num_items
      << " capacity_percent=" << c.capacity_percent
      << " hyperparameters=" << (c.hyperparameters ? c.hyperparameters : "none");
  return out.str();
}

// FNV-1a over the instance's weights, values and interaction table: tells a difference in
// generation apart from one in the solver.
uint64_t instance_hash(const knapsack::Challenge& challenge) {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&](uint32_t word) {
    for (int byte = 0; byte < 4; ++byte) hash = (hash ^ uint8_t(word >> (8 * byte))) * 1099511628211ull;
  };
  for (uint32_t w : challenge.weights) mix(w);
  for (uint32_t v : challenge.values) mix(v);
  for (const auto& row : challenge.interaction_values)
    for (int32_t entry : row) mix(uint32_t(entry));
  return hash;
}

// Solves the case through the loaded module and returns its fixture line.
std::string solve_case(const Case& c) {
  uint8_t seed[32];
  expand_seed(c.seed_number, seed);
  knapsack::Result<knapsack::Challenge> generated =
      knapsack::Challenge::generate_instance(seed, knapsack::Track{c.num_items, c.capacity_percent});
  if (!generated.ok()) {
    ADD_FAILURE() << c.name << ": generation failed";
    return {};
  }
  const knapsack::Challenge& challenge = *generated.value;

  static qkp_host::Module module = qkp_host::load_module(QKP_MODULE_PATH);
  // The budget is the largest: the selection, not the budget, is under test.
  QkpText text = c.hyperparameters ? qkp_host::make_text(c.hyperparameters) : qkp_host::no_text();
  qkp_host::SolveResult solved =
      qkp_host::solve_once(module, reinterpret_cast<const QkpChallenge&>(challenge), text);
  if (solved.failed) {
    ADD_FAILURE() << c.name << ": entry_point returned \"" << solved.message << "\"";
    return {};
  }
  EXPECT_EQ(solved.saves, 1) << c.name;
  knapsack::Solution solution;
  for (uint64_t item : solved.items) solution.items.push(item);

  knapsack::Result<uint32_t> value = challenge.evaluate_total_value(solution);
  EXPECT_TRUE(value.ok()) << c.name << ": the saved selection is not feasible";

  std::ostringstream line;
  line << describe(c, seed) << " max_weight=" << challenge.max_weight << " instance=" << std::hex
       << instance_hash(challenge) << std::dec << " value=" << (value.ok() ? *value.value : 0)
       << " count=" << solution.items.size() << " items=";
  for (uint64_t i = 0; i < solution.items.size(); ++i) line << (i ? "," : "") << solution.items[i];
  return line.str();
}

// The fixture's lines by case name.
std::map<std::string, std::string> read_fixture() {
  std::map<std::string, std::string> lines;
  std::ifstream in(kFixturePath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    lines[line.substr(0, line.find(' '))] = line;
  }
  return lines;
}

void write_fixture(const std::map<std::string, std::string>& lines) {
  std::ofstream out(kFixturePath, std::ios::trunc);
  out << "# Selections saved by the module for generated instances, written by the x86-64\n"
         "# build; tests/module/cross_platform_test.cpp checks every build against them.\n";
  for (const Case& c : kCases) {
    auto found = lines.find(c.name);
    if (found != lines.end()) out << found->second << '\n';
  }
}

class CrossPlatformSelections : public testing::TestWithParam<Case> {};

TEST_P(CrossPlatformSelections, MatchTheFixture) {
  const Case& c = GetParam();
  std::string actual = solve_case(c);
  ASSERT_FALSE(actual.empty());
  std::map<std::string, std::string> fixture = read_fixture();

  if (std::getenv("QKP_UPDATE_FIXTURES") != nullptr) {
#if !defined(__x86_64__)
    FAIL() << "the fixture is written by the x86-64 build; this build only checks it";
#endif
    fixture[c.name] = actual;
    write_fixture(fixture);
    return;
  }
  auto expected = fixture.find(c.name);
  ASSERT_TRUE(expected != fixture.end()) << "no line for " << c.name << " in " << kFixturePath;
  uint8_t seed[32];
  expand_seed(c.seed_number, seed);
  std::string definition = describe(c, seed);
  ASSERT_EQ(expected->second.substr(0, definition.size() + 1), definition + " ")
      << "the case changed: rewrite the fixture";
  EXPECT_EQ(expected->second, actual);
}

INSTANTIATE_TEST_SUITE_P(Generated, CrossPlatformSelections, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
