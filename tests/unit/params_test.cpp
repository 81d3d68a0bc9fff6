// The solver settings read from the hyperparameter map, and the help text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"
#include "tests/common/full_stdout.h"

namespace {

using qkp::List;
using qor_algorithms::HyperparameterMap;
using qor_algorithms::JsonKind;
using qor_algorithms::JsonMember;
using qor_algorithms::JsonValue;
using qor_algorithms::knapsack::vimbo::Params;

// Copies the bytes without a terminating zero, so the list's size is the text's length.
List<char> text_list(const std::string& text) {
  List<char> list;
  for (char c : text) list.push(c);
  return list;
}

// The kind says which field of a JsonValue counts. Each of these helpers sets the kind together
// with its matching field and leaves the rest at their defaults.
JsonValue unsigned_value(uint64_t v) {
  JsonValue value;
  value.kind = JsonKind::UnsignedInteger;
  value.unsigned_integer = v;
  return value;
}
// Also used with 0, to build the value for a written \"-0\", which differs from a plain 0 only in
// its kind.
JsonValue negative_value(int64_t v) {
  JsonValue value;
  value.kind = JsonKind::NegativeInteger;
  value.negative_integer = v;
  return value;
}
JsonValue double_value(double v) {
  JsonValue value;
  value.kind = JsonKind::Double;
  value.number = v;
  return value;
}
JsonValue string_value(const std::string& text) {
  JsonValue value;
  value.kind = JsonKind::String;
  value.string = text_list(text);
  return value;
}
JsonValue bool_value(bool b) {
  JsonValue value;
  value.kind = JsonKind::Boolean;
  value.boolean = b;
  return value;
}
JsonValue kind_only(JsonKind kind) {
  JsonValue value;
  value.kind = kind;
  return value;
}

// Collects (key, value) entries into a map sorted by key bytes, as the reader leaves it.
struct MapBuilder {
  std::vector<std::pair<std::string, JsonValue>> entries;

  // Callable only on an rvalue builder, and returns one again, so calls can be chained from a
  // temporary and end in build() without copying the entries.
  MapBuilder&& add(const std::string& key, JsonValue value) && {
    entries.emplace_back(key, std::move(value));
    return std::move(*this);
  }
  HyperparameterMap build() && {
    // Entries may be added in any order. Sorting compares bytes, so uppercase comes before
    // lowercase and a prefix before the longer key: \"Beta\", \"bet\", \"beta\", \"beta \",
    // \"betas\".
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    HyperparameterMap map;
    // The binding is by reference so that the values can be moved out. This empties the builder's
    // entries, which is why build() also needs an rvalue.
    for (auto& [key, value] : entries) map.push(JsonMember{text_list(key), std::move(value)});
    return map;
  }
};

TEST(Params, DefaultsWithoutOrWithEmptyMap) {
  // A null pointer and an empty map must both give the defaults.
  for (bool present : {false, true}) {
    HyperparameterMap empty;
    Params params = Params::initialize(present ? &empty : nullptr);
    EXPECT_EQ(params.n_perturbation_rounds, 15u);
    EXPECT_EQ(params.perturbation_strength_base, 3u);
    EXPECT_EQ(params.beta, 0.0f);
  }
  // None of these keys is a setting. \"n_perturbation\" is a proper prefix of a real key, so a
  // lookup that compared only the shorter length would wrongly read 7.
  HyperparameterMap others = MapBuilder()
                                 .add("a", unsigned_value(1))
                                 .add("zzz", unsigned_value(2))
                                 .add("n_perturbation", unsigned_value(7))
                                 .build();
  Params params = Params::initialize(&others);
  EXPECT_EQ(params.n_perturbation_rounds, 15u);
  EXPECT_EQ(params.perturbation_strength_base, 3u);
  EXPECT_EQ(params.beta, 0.0f);
}

TEST(Params, CountsTakeOnlyPlainNonNegativeIntegers) {
  struct Case {
    const char* written;
    JsonValue value;
    uint64_t expected;
  };
  // A rejected value shows up as the default of 15. The 15.0 row gives 15 whether it is taken or
  // refused, so it is the 2e1 row, expecting 15 and not 20, that shows doubles are refused even
  // when whole.
  Case cases[] = {
      {"0", unsigned_value(0), 0},
      {"20", unsigned_value(20), 20},
      {"18446744073709551615", unsigned_value(UINT64_MAX), UINT64_MAX},
      {"15.0", double_value(15.0), 15},
      {"2e1", double_value(20.0), 15},
      {"-0", negative_value(0), 15},
      {"-1", negative_value(-1), 15},
      {"18446744073709551616", double_value(18446744073709551616.0), 15},
      {"\"20\"", string_value("20"), 15},
      {"true", bool_value(true), 15},
      {"null", kind_only(JsonKind::Null), 15},
      {"[]", kind_only(JsonKind::Array), 15},
      {"{}", kind_only(JsonKind::Object), 15},
  };
  // Not const, because each value is moved into its map. A case can therefore be used only once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.written);
    // The other two fields keep their own values beside a bad one.
    HyperparameterMap map = MapBuilder()
                                .add("n_perturbation_rounds", std::move(c.value))
                                .add("perturbation_strength_base", unsigned_value(5))
                                .add("beta", double_value(0.25))
                                .build();
    Params params = Params::initialize(&map);
    EXPECT_EQ(params.n_perturbation_rounds, c.expected);
    EXPECT_EQ(params.perturbation_strength_base, 5u);
    EXPECT_EQ(params.beta, 0.25f);
  }
  // The second count follows the same rule: 5.5 is neither truncated to 5 nor rounded to 6, but
  // replaced by the default of 3.
  HyperparameterMap fraction =
      MapBuilder().add("perturbation_strength_base", double_value(5.5)).build();
  EXPECT_EQ(Params::initialize(&fraction).perturbation_strength_base, 3u);
}

TEST(Params, BetaTakesAnyNumberRoundedToSinglePrecision) {
  struct Case {
    const char* written;
    JsonValue value;
    float expected;
  };
  // The overflow rows sit around the midpoint between FLT_MAX and 2^128, which is 0x1.ffffffp+127.
  // The double just below it rounds down to FLT_MAX, while the midpoint itself is a tie that goes
  // to infinity. UINT64_MAX has more bits than a float can hold and rounds up to 2^64.
  Case cases[] = {
      {"1", unsigned_value(1), 1.0f},
      {"-3", negative_value(-3), -3.0f},
      {"-0.5", double_value(-0.5), -0.5f},
      {"0.15", double_value(0.15), 0.15f},
      {"18446744073709551615", unsigned_value(UINT64_MAX), 18446744073709551616.0f},
      {"1e300", double_value(1e300), INFINITY},
      {"-1e300", double_value(-1e300), -INFINITY},
      {"largest float", double_value(FLT_MAX), FLT_MAX},
      {"just below the midpoint", double_value(0x1.fffffefffffffp+127), FLT_MAX},
      {"the midpoint", double_value(0x1.ffffffp+127), INFINITY},
      {"\"0.2\"", string_value("0.2"), 0.0f},
      {"null", kind_only(JsonKind::Null), 0.0f},
      {"true", bool_value(true), 0.0f},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.written);
    HyperparameterMap map = MapBuilder().add("beta", std::move(c.value)).build();
    Params params = Params::initialize(&map);
    // An exact comparison is right here: the conversion must give the very float of the literal,
    // and infinities compare equal to themselves.
    EXPECT_EQ(params.beta, c.expected);
    EXPECT_EQ(params.n_perturbation_rounds, 15u);
  }
}

TEST(Params, KeysMatchExactly) {
  for (const char* key : {"Beta", "beta ", " beta", "bet", "betas", "BETA"}) {
    SCOPED_TRACE(key);
    // \"b\" and \"be\" sort before \"beta\" and \"c\" after it, so a search by key order has to
    // look between them and still find no match.
    HyperparameterMap map = MapBuilder()
                                .add(key, double_value(0.5))
                                .add("b", double_value(0.5))
                                .add("be", double_value(0.5))
                                .add("c", double_value(0.5))
                                .build();
    EXPECT_EQ(Params::initialize(&map).beta, 0.0f);
  }
  // Only the exact key carries 0.75. Picking any of its near neighbours would give 0.5.
  HyperparameterMap map = MapBuilder()
                              .add("Beta", double_value(0.5))
                              .add("bet", double_value(0.5))
                              .add("beta", double_value(0.75))
                              .add("betas", double_value(0.5))
                              .add("beta ", double_value(0.5))
                              .build();
  EXPECT_EQ(Params::initialize(&map).beta, 0.75f);
}

TEST(Params, ExpectedFormTexts) {
  std::string written;
  // The lambda captures nothing, so it can serve as a plain function pointer; the target string
  // reaches it through the context argument.
  qkp::Formatter formatter{&written, [](void* context, const char* data, uint64_t length) {
                             static_cast<std::string*>(context)->append(data, length);
                             // An arbitrary nonzero result, so the checks below can tell that the
                             // writer's own return value is passed back and not replaced by a
                             // fixed 0 or 1.
                             return 7;
                           }};
  EXPECT_EQ(Params::expected_form(formatter), 7);
  EXPECT_EQ(written, "struct Params");
  // The writer appends, so the first text has to be dropped before the second is compared.
  written.clear();
  EXPECT_EQ(Params::expected_field_form(formatter), 7);
  EXPECT_EQ(written, "field identifier");
}

const char* const kHelpText =
    "Quadratic Knapsack Problem - Multi-Start ILS with Hybrid Basin Discovery\n"
    "\n"
    "Hyperparameters:\n"
    "  n_perturbation_rounds (default: 15)\n"
    "    Number of ILS perturbation-reconstruction cycles.\n"
    "    Higher values explore more solutions but increase runtime.\n"
    "    Recommended range: 10-20 for quality, 5-10 for speed.\n"
    "\n"
    "  perturbation_strength_base (default: 3)\n"
    "    Base number of items removed during perturbation.\n"
    "    Actual removal scales with solution size and stall count.\n"
    "    Higher values = stronger diversification, lower = more focused search.\n"
    "    Recommended range: 2-5.\n"
    "\n"
    "  beta (default: 0.15)\n"
    "    Penalty factor for interactions with unselected items.\n"
    "    Helps avoid selecting items with 'phantom' synergy to items that won't fit.\n"
    "    0.0 = disabled, higher values = stronger penalty.\n"
    "    Recommended range: 0.0-0.3 (tuned for team-formation instances).\n";

TEST(Help, WritesTheNineteenLinesByteForByte) {
  testing::internal::CaptureStdout();
  qor_algorithms::knapsack::vimbo::help();
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output, kHelpText);
  // The comparison above only ties the output to kHelpText. Counting the newlines also guards the
  // constant itself against a line added or lost on both sides.
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 19);
}

TEST(Help, FailedWriteIsAFault) {
  bool faulted = false;
  std::string report;
  // The assertion ends the test if the helper itself fails fatally, since the flag and the report
  // would then mean nothing.
  ASSERT_NO_FATAL_FAILURE(qkp_test::with_full_stdout(
      [&] {
        // The fault is caught inside the callback, so it doesn't unwind through the helper, and
        // the outcome is carried out in the captured flag.
        try {
          qor_algorithms::knapsack::vimbo::help();
        } catch (const qkp::Fault&) {
          faulted = true;
        }
      },
      report));
  EXPECT_TRUE(faulted);
  EXPECT_NE(report.find("failed printing to stdout"), std::string::npos) << report;
}

}  // namespace
