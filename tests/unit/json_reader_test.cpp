// The hyperparameter text reader: one JSON object into the ordered map, or a fault
// whose report names the reason, line and column.
#include "qor-binary/src/json_reader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "metering/memory.h"

namespace {

using qor_algorithms::HyperparameterMap;
using qor_algorithms::JsonKind;
using qor_algorithms::JsonMember;
using qor_algorithms::JsonValue;
using qor_binary::read_hyperparameters;

HyperparameterMap read(const std::string& text) {
  return read_hyperparameters(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string key_of(const JsonMember& member) {
  return std::string(member.key.begin(), member.key.end());
}

std::string text_of(const JsonValue& value) {
  return std::string(value.string.begin(), value.string.end());
}

// A missing key throws, which GoogleTest reports as a failure naming the key. The result refers to
// a value held in the list, so the map has to stay alive while it is used.
const JsonValue& member(const qkp::List<JsonMember>& members, const std::string& key) {
  const JsonValue* value = qor_algorithms::find_member(members, key.data(), key.size());
  if (value == nullptr) throw std::runtime_error("no member " + key);
  return *value;
}

// Builds exactly levels nested containers: odd levels are objects and even ones arrays, so the
// outermost is the object the reader demands. The innermost is written empty, then the closers run
// back from levels - 1 to 1: nested(3) gives {"k":[{}]}. levels has to be at least 1, because the
// unsigned levels - 1 would wrap for 0.
std::string nested(uint64_t levels) {
  std::string text;
  for (uint64_t level = 1; level < levels; ++level) text += level % 2 ? "{\"k\":" : "[";
  text += levels % 2 ? "{}" : "[]";
  for (uint64_t level = levels - 1; level >= 1; --level) text += level % 2 ? "}" : "]";
  return text;
}

// The source line that a fault report names (as "internal fault at FILE:LINE: ") is the one
// that found the error: it holds the message, up to the position, as written.
void expect_located_where_found(const std::string& report) {
  std::smatch m;
  // Group 1 is the file, 2 the line and 3 the message without its position. A failed ASSERT leaves
  // only this helper, not the calling test, but keeps the code below from using groups that did
  // not match.
  ASSERT_TRUE(std::regex_search(report, m,
                                std::regex("internal fault at ([^:]+):([0-9]+): hyperparameters: (.*) at line")))
      << report;
  std::ifstream source(std::string(QKP_SOURCE_DIR) + "/" + m[1].str());
  ASSERT_TRUE(source) << m[1];
  std::string line;
  // Counts down while reading, so line ends up holding the reported line: for 3, three getline
  // calls leave the third in it.
  for (int k = std::stoi(m[2].str()); k > 0 && std::getline(source, line); --k) {
  }
  line = std::regex_replace(line, std::regex(R"(\\\\)"), "\\");  // the literal's escaped backslashes
  // The surrounding quotes demand the complete literal: a line whose literal merely contains this
  // message does not pass.
  EXPECT_NE(line.find('"' + m[3].str() + '"'), std::string::npos)
      << m[1] << ":" << m[2] << " is " << line;
}

TEST(JsonReader, EmptyObjectWithWhiteSpaceAround) {
  EXPECT_TRUE(read("{}").empty());
  EXPECT_TRUE(read(" \t\r\n{ \n}\r\n\t ").empty());
}

TEST(JsonReader, NumbersKeepTheirKind) {
  HyperparameterMap map = read(
      R"({"u0": 0, "umax": 18446744073709551615, "u2p64": 18446744073709551616,
          "neg0": -0, "imin": -9223372036854775808, "below": -9223372036854775809,
          "frac": 15.0, "exp": 2e1, "big": 1e300, "tiny": 1e-400, "dmax": 1.7976931348623157e308,
          "p15": 0.15, "hard": 2.2250738585072011e-308, "neg": -1.5E-3, "sub": 3e-324,
          "under": 2e-324, "tiny_digits": 0.00000000000000000000000000000000000001e-300,
          "long": 1.00000000000000011102230246251565404236316680908203125000000000000001})");
  struct Expected {
    const char* key;
    JsonKind kind;
  };
  // An integer keeps an integer kind only while it fits: up to 2^64 - 1, or down to -2^63 with a
  // minus sign; one step further it becomes a Double. A fraction or exponent makes a Double even
  // of a whole number such as 2e1. Naming Expected on the first element lets the loop deduce the
  // list's type, which bare braces could not.
  for (Expected e : {Expected{"u0", JsonKind::UnsignedInteger},
                     {"umax", JsonKind::UnsignedInteger},
                     {"u2p64", JsonKind::Double},
                     {"neg0", JsonKind::NegativeInteger},
                     {"imin", JsonKind::NegativeInteger},
                     {"below", JsonKind::Double},
                     {"frac", JsonKind::Double},
                     {"exp", JsonKind::Double}}) {
    EXPECT_EQ(member(map, e.key).kind, e.kind) << e.key;
  }
  EXPECT_EQ(member(map, "u0").unsigned_integer, 0u);
  EXPECT_EQ(member(map, "umax").unsigned_integer, UINT64_MAX);
  EXPECT_EQ(member(map, "u2p64").number, 18446744073709551616.0);
  EXPECT_EQ(member(map, "neg0").negative_integer, 0);
  EXPECT_EQ(member(map, "imin").negative_integer, INT64_MIN);
  // -2^63 - 1 has no double of its own and rounds to -2^63, so the value equals that of imin and
  // only the kind tells them apart.
  EXPECT_EQ(member(map, "below").number, -9223372036854775809.0);
  EXPECT_EQ(member(map, "frac").number, 15.0);
  EXPECT_EQ(member(map, "exp").number, 20.0);
  EXPECT_EQ(member(map, "big").number, 1e300);
  EXPECT_EQ(member(map, "tiny").number, 0.0);
  EXPECT_EQ(member(map, "dmax").number, DBL_MAX);
  EXPECT_EQ(member(map, "p15").number, 0.15);
  EXPECT_EQ(member(map, "hard").number, 2.2250738585072011e-308);
  EXPECT_EQ(member(map, "neg").number, -1.5e-3);
  // Half of the smallest subnormal is about 2.47e-324: 3e-324 lies above that and rounds up,
  // 2e-324 lies below it and rounds to zero.
  EXPECT_EQ(member(map, "sub").number, 4.9406564584124654e-324);  // the smallest subnormal
  EXPECT_EQ(member(map, "under").number, 0.0);  // below half of it
  EXPECT_EQ(member(map, "tiny_digits").number, 0.0);
  // The halfway point between 1 and the next double is 1 + 2^-53. An exact tie would round to the
  // even neighbour, 1.0, so the final digit decides, and a reader that dropped late digits would
  // return 1.0.
  EXPECT_EQ(member(map, "long").number, 1.0000000000000002);  // just above a halfway point
}

// A host may run with a locale whose decimal point is a comma (de_DE) or two bytes of
// UTF-8 (ps_AF); the JSON point is still '.', and the numbers are the same in every locale.
TEST(JsonReader, NumbersReadTheSameInEveryLocale) {
  const std::string text =
      R"({"a": 0.25, "b": 1e-3, "c": 123.456e2, "d": 0.15, "e": -2.5E+3, "f": 1e300, "g": -1e-400})";
  const std::vector<std::pair<const char*, double>> expected = {
      {"a", 0.25}, {"b", 0.001}, {"c", 12345.6}, {"d", 0.15}, {"e", -2500.0}, {"f", 1e300}, {"g", -0.0}};
  // Copied into a string because a later setlocale call may overwrite the storage behind the
  // returned pointer.
  std::string previous = std::setlocale(LC_ALL, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8", "ps_AF.UTF-8"}) {
    SCOPED_TRACE(locale);
    // A failed setlocale returns null. GTEST_SKIP leaves the test at once, so the locale is put
    // back first, and the locales listed after the missing one are not tried.
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      std::setlocale(LC_ALL, previous.c_str());
      GTEST_SKIP() << "no " << locale << " locale on this machine (scripts/setup.sh generates it)";
    }
    HyperparameterMap map = read(text);
    // The locale is global to the process, so it is put back as soon as the text is read, ahead of
    // the checks and of later tests.
    std::setlocale(LC_ALL, previous.c_str());
    for (const auto& [key, number] : expected) {
      EXPECT_EQ(member(map, key).number, number) << key;
      // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign; for g, which underflows
      // to -0.0, the sign bit shows it.
      EXPECT_EQ(std::signbit(member(map, key).number), std::signbit(number)) << key;
    }
  }
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  HyperparameterMap map = read(
      "{\"esc\": \"\\\"\\\\\\/\\b\\f\\n\\r\\t\", \"u\": \"\\u0041\\u00e9\\u20AC\\ud83d\\ude00\","
      " \"raw\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\", \"k\\u0065y\": true}");
  EXPECT_EQ(text_of(member(map, "esc")), "\"\\/\b\f\n\r\t");
  // The two surrogate escapes form one character: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which
  // takes four bytes in UTF-8. Encoding each half alone would give six bytes of invalid UTF-8.
  EXPECT_EQ(text_of(member(map, "u")), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(text_of(member(map, "raw")), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(member(map, "key").kind, JsonKind::Boolean);
  EXPECT_TRUE(member(map, "key").boolean);
}

TEST(JsonReader, KeysOrderedByBytesAndLastDuplicateWins) {
  int64_t before = __curr_memory_usage;
  {
    // beta is replaced twice, and its middle value is an array with storage of its own, so a
    // replacement that kept the old value's storage would show in the memory count after the
    // scope.
    HyperparameterMap map = read(
        R"({"b": 1, "a": 2, "B": 3, "": 4, "ab": 5, "é": 6, "beta": 0.1, "beta": [1, 2], "beta": 0.3})");
    std::vector<std::string> keys;
    for (const JsonMember& m : map) keys.push_back(key_of(m));
    // Bytes compare as unsigned and a prefix comes first: B (0x42) precedes a (0x61), a precedes
    // ab, and é, which starts with 0xc3, comes last; as signed bytes it would precede the letters.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "b", "beta", "é"}));
    EXPECT_EQ(member(map, "beta").kind, JsonKind::Double);
    EXPECT_EQ(member(map, "beta").number, 0.3);
  }
  EXPECT_EQ(__curr_memory_usage, before);  // the earlier values were released
}

TEST(JsonReader, NestedValues) {
  HyperparameterMap map =
      read(R"({"o": {"z": null, "y": [true, false, {"x": -2}], "z": "s"}, "a": []})");
  const JsonValue& inner = member(map, "o");
  // ASSERT rather than EXPECT, since the lines below index into the lists and must not run on a
  // wrong kind or size. The size of 2 also shows that the repeated z is merged at depth.
  ASSERT_EQ(inner.kind, JsonKind::Object);
  ASSERT_EQ(inner.object.size(), 2u);
  EXPECT_EQ(key_of(inner.object[0]), "y");
  EXPECT_EQ(text_of(member(inner.object, "z")), "s");
  const JsonValue& list = member(inner.object, "y");
  ASSERT_EQ(list.kind, JsonKind::Array);
  ASSERT_EQ(list.array.size(), 3u);
  EXPECT_FALSE(list.array[1].boolean);
  EXPECT_EQ(member(list.array[2].object, "x").negative_integer, -2);
  EXPECT_TRUE(member(map, "a").array.empty());
}

TEST(JsonReader, NestingUpTo127Levels) {
  EXPECT_EQ(read(nested(127)).size(), 1u);
  testing::internal::CaptureStderr();
  // One level past the limit. EXPECT_THROW lets the test go on after a failure, so the capture
  // begun above is still ended by GetCapturedStderr.
  EXPECT_THROW(read(nested(128)), qkp::Fault);
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("recursion limit exceeded"), std::string::npos) << report;
}

TEST(JsonReader, BadTextsFaultWithReasonAndPosition) {
  // report has to follow the prefix "hyperparameters: " directly; its end is open, so a case may
  // give the reason alone or add the position.
  struct Case {
    std::string text;
    const char* report;
  };
  // Columns count bytes from the start of the line, up to the byte where reading stopped: 1e400
  // behind six bytes ends at 6 + 5 = 11, and empty text gives 0. The range is judged on the whole
  // number: 0.0001e313 is 1e309, above DBL_MAX. Among the raw bytes, c0 af is an overlong form, ed
  // a0 80 an encoded surrogate, f4 90 80 80 lies beyond U+10FFFF and e2 82 breaks off early.
  std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {"[1,", "invalid type: sequence, expected a map at line 1 column 1"},
      // Another value than an object is read first: refused by its kind behind its last
      // byte when it is well formed, else failing where it breaks.
      {"  12", "invalid type: number, expected a map at line 1 column 4"},
      {"-0.5e3 ", "invalid type: number, expected a map at line 1 column 6"},
      {"\"s\"", "invalid type: string, expected a map at line 1 column 3"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"true", "invalid type: boolean, expected a map at line 1 column 4"},
      {"false}", "invalid type: boolean, expected a map at line 1 column 5"},
      {"nope", "expected ident at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"\n fals", "EOF while parsing a value at line 2 column 5"},
      {"nulL", "expected ident at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"{\"a\": 1", "EOF while parsing an object at line 1 column 7"},
      {"{", "EOF while parsing an object"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\": 1,}", "trailing comma"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}`"},
      {"{a: 1}", "key must be a string"},
      {"{\"a\": [1, 2}", "expected `,` or `]`"},
      {"{\"a\": [1,]}", "trailing comma"},
      {"{\"a\": [1", "EOF while parsing a list"},
      {"{\"a\": }", "expected value"},
      {"{\"a\":", "EOF while parsing a value"},
      {"{\"a\": 01}", "invalid number"},
      {"{\"a\": 1.}", "invalid number"},
      {"{\"a\": -}", "invalid number"},
      {"{\"a\": 1e+}", "invalid number"},
      {"{\"a\": +1}", "expected value"},
      {"{\"a\": .5}", "expected value"},
      {"{\"a\": 1e400}", "number out of range at line 1 column 11"},
      {"{\"a\": -1e400}", "number out of range"},
      {"{\"a\": 0.0001e313}", "number out of range"},
      {"{\"a\": 100000000000000000000e289}", "number out of range"},
      {"{\"a\": tru}", "expected ident at line 1 column 10"},
      {"{\"a\": nope}", "expected ident at line 1 column 8"},
      {"{\"a\": nul", "EOF while parsing a value"},
      {"{\"a\": \"abc", "EOF while parsing a string"},
      {"{\"a\": \"\\x\"}", "invalid escape"},
      {"{\"a\": \"\\u12G4\"}", "invalid escape"},
      {"{\"a\": \"\\ud800\"}", "lone leading surrogate in hex escape"},
      {"{\"a\": \"\\ud800\\u0041\"}", "lone leading surrogate in hex escape"},
      {"{\"a\": \"\\udc00\"}", "lone trailing surrogate in hex escape"},
      {"{\"a\": \"\x01\"}", "control character"},
      {"{\"a\": \"\xff\"}", "invalid unicode code point"},
      {"{\"a\": \"\xc0\xaf\"}", "invalid unicode code point"},
      {"{\"a\": \"\xed\xa0\x80\"}", "invalid unicode code point"},
      {"{\"a\": \"\xf4\x90\x80\x80\"}", "invalid unicode code point"},
      {"{\"a\": \"\xe2\x82\"}", "invalid unicode code point"},
      {"{\n  \"a\": [1],\n  \"b\": x\n}", "expected value at line 3 column 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // Read anew for each case, so storage left behind is charged to the text that caused it.
    int64_t before = __curr_memory_usage;
    testing::internal::CaptureStderr();
    EXPECT_THROW(read(c.text), qkp::Fault);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(std::string("hyperparameters: ") + c.report), std::string::npos)
        << report;
    EXPECT_EQ(__curr_memory_usage, before);  // the partial result was released
    expect_located_where_found(report);
  }
}

}  // namespace
