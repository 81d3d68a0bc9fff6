#include "qor-binary/src/json_reader.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "qor-challenges/src/fault.h"

namespace qor_binary {
namespace {

using qor_algorithms::JsonKind;
using qor_algorithms::JsonMember;
using qor_algorithms::JsonValue;
using qkp::List;

// The top object is level 1; a container at level 128 is refused.
constexpr uint64_t kMaxDepth = 127;

int key_order(const JsonMember& a, const JsonMember& b) {
  return qor_algorithms::compare_bytes(a.key.data(), a.key.size(), b.key.data(), b.key.size());
}

struct Reader {
  const uint8_t* text;
  uint64_t length;
  uint64_t pos = 0;

  bool at_end() const { return pos >= length; }
  uint8_t peek() const { return text[pos]; }

  // The failures, with the line and column of the text at which reading stopped: fail at
  // the byte at pos (the one that does not fit), fail_after_read behind the last byte read
  // (the end of the text, for the EOF messages). Each report names the place in the reader
  // that found the error: the caller's file and line. The messages are fixed wording,
  // which tests match.
  [[noreturn]] void fail(const char* message, const char* file = __builtin_FILE(),
                         uint32_t line = __builtin_LINE()) const {
    report(message, pos < length ? pos + 1 : length, file, line);
  }
  [[noreturn]] void fail_after_read(const char* message, const char* file = __builtin_FILE(),
                                    uint32_t line = __builtin_LINE()) const {
    report(message, pos, file, line);
  }
  [[noreturn]] void report(const char* message, uint64_t consumed, const char* file,
                           uint32_t source_line) const {
    uint64_t line = 1;
    uint64_t line_start = 0;
    for (uint64_t p = 0; p < consumed; ++p) {
      if (text[p] == '\n') {
        ++line;
        line_start = p + 1;
      }
    }
    qkp::raise_fault_fmt(file, source_line, "hyperparameters: %s at line %llu column %llu",
                         message, static_cast<unsigned long long>(line),
                         static_cast<unsigned long long>(consumed - line_start));
  }

  void skip_white_space() {
    while (!at_end()) {
      uint8_t c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos;
    }
  }

  void expect_literal(const char* rest) {
    for (const char* p = rest; *p != '\0'; ++p) {
      if (at_end()) fail_after_read("EOF while parsing a value");
      if (peek() != static_cast<uint8_t>(*p)) fail("expected ident");
      ++pos;
    }
  }

  JsonValue read_value(uint64_t depth) {
    if (at_end()) fail_after_read("EOF while parsing a value");
    JsonValue value;
    switch (peek()) {
      case '{':
        value.kind = JsonKind::Object;
        value.object = read_object(depth);
        break;
      case '[':
        value.kind = JsonKind::Array;
        value.array = read_array(depth);
        break;
      case '"':
        value.kind = JsonKind::String;
        value.string = read_string();
        break;
      case 't':
        ++pos;
        expect_literal("rue");
        value.kind = JsonKind::Boolean;
        value.boolean = true;
        break;
      case 'f':
        ++pos;
        expect_literal("alse");
        value.kind = JsonKind::Boolean;
        break;
      case 'n':
        ++pos;
        expect_literal("ull");
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          read_number(value);
          break;
        }
        fail("expected value");
    }
    return value;
  }

  // Called before the bracket is stepped over, so the report points at the bracket that goes too
  // deep. Level 127 passes and 128 fails, which bounds the recursion and with it the stack.
  void enter(uint64_t depth) const {
    if (depth > kMaxDepth) fail("recursion limit exceeded");
  }

  // At '{'. Members are sorted by key afterwards; of equal keys the last one stays.
  List<JsonMember> read_object(uint64_t depth) {
    enter(depth);
    ++pos;
    List<JsonMember> members;
    skip_white_space();
    if (at_end()) fail_after_read("EOF while parsing an object");
    if (peek() != '}') {
      while (true) {
        if (at_end()) fail_after_read("EOF while parsing an object");
        if (peek() != '"') fail("key must be a string");
        JsonMember member;
        member.key = read_string();
        skip_white_space();
        if (at_end()) fail_after_read("EOF while parsing an object");
        if (peek() != ':') fail("expected `:`");
        ++pos;
        skip_white_space();
        member.value = read_value(depth + 1);
        members.push(std::move(member));
        skip_white_space();
        if (at_end()) fail_after_read("EOF while parsing an object");
        if (peek() == '}') break;
        if (peek() != ',') fail("expected `,` or `}`");
        ++pos;
        skip_white_space();
        if (!at_end() && peek() == '}') fail("trailing comma");
      }
    }
    ++pos;
    return unique_sorted(std::move(members));
  }

  static List<JsonMember> unique_sorted(List<JsonMember> members) {
    // The sort must be stable: equal keys then stay in text order, and the last of a run is the
    // latest one written. For a:1, b:2, a:3 the order becomes a:1, a:3, b:2, and a:3, b:2 are
    // kept.
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return key_order(a, b) < 0; });
    List<JsonMember> unique = List<JsonMember>::with_capacity(members.size());
    for (uint64_t i = 0; i < members.size(); ++i) {
      // Compares only with the next member, which has not been moved from yet; an earlier one may
      // already be emptied.
      bool superseded = i + 1 < members.size() && key_order(members.data()[i], members.data()[i + 1]) == 0;
      if (!superseded) unique.push(std::move(members.data()[i]));
    }
    return unique;
  }

  // At '['.
  List<JsonValue> read_array(uint64_t depth) {
    enter(depth);
    ++pos;
    List<JsonValue> elements;
    skip_white_space();
    if (at_end()) fail_after_read("EOF while parsing a list");
    if (peek() != ']') {
      while (true) {
        elements.push(read_value(depth + 1));
        skip_white_space();
        if (at_end()) fail_after_read("EOF while parsing a list");
        if (peek() == ']') break;
        if (peek() != ',') fail("expected `,` or `]`");
        ++pos;
        skip_white_space();
        if (!at_end() && peek() == ']') fail("trailing comma");
      }
    }
    ++pos;
    return elements;
  }

  uint32_t read_hex4() {
    uint32_t unit = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) fail_after_read("EOF while parsing a string");
      uint8_t c = peek();
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        fail("invalid escape");
      }
      unit = unit * 16 + digit;
      ++pos;
    }
    return unit;
  }

  // The lead byte carries the length mark and the top bits, each later byte six more bits: U+20AC
  // becomes E2 82 AC. Surrogates do not get here, since read_unicode_escape joins or refuses them.
  static void push_utf8(List<char>& out, uint32_t code_point) {
    auto byte = [&out](uint32_t b) { out.push(static_cast<char>(static_cast<uint8_t>(b))); };
    if (code_point < 0x80) {
      byte(code_point);
    } else if (code_point < 0x800) {
      byte(0xC0 | (code_point >> 6));
      byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      byte(0xE0 | (code_point >> 12));
      byte(0x80 | ((code_point >> 6) & 0x3F));
      byte(0x80 | (code_point & 0x3F));
    } else {
      byte(0xF0 | (code_point >> 18));
      byte(0x80 | ((code_point >> 12) & 0x3F));
      byte(0x80 | ((code_point >> 6) & 0x3F));
      byte(0x80 | (code_point & 0x3F));
    }
  }

  // After the backslash of a \u escape; joins a surrogate pair into one code point.
  uint32_t read_unicode_escape() {
    uint32_t unit = read_hex4();
    if (unit >= 0xDC00 && unit <= 0xDFFF) fail("lone trailing surrogate in hex escape");
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    for (char expected : {'\\', 'u'}) {
      if (at_end()) fail_after_read("EOF while parsing a string");
      if (peek() != static_cast<uint8_t>(expected)) fail("lone leading surrogate in hex escape");
      ++pos;
    }
    uint32_t low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }

  // One well-formed UTF-8 sequence of two to four bytes, copied to out.
  void copy_utf8_sequence(List<char>& out) {
    uint8_t lead = peek();
    uint64_t continuation;
    uint8_t second_low = 0x80;
    uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
      if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
      fail("invalid unicode code point");
    }
    out.push(static_cast<char>(lead));
    ++pos;
    for (uint64_t k = 0; k < continuation; ++k) {
      if (at_end()) fail_after_read("EOF while parsing a string");
      uint8_t c = peek();
      uint8_t low = k == 0 ? second_low : 0x80;
      uint8_t high = k == 0 ? second_high : 0xBF;
      if (c < low || c > high) fail("invalid unicode code point");
      out.push(static_cast<char>(c));
      ++pos;
    }
  }

  // At the opening quote; gives the decoded bytes.
  List<char> read_string() {
    ++pos;
    List<char> out;
    while (true) {
      if (at_end()) fail_after_read("EOF while parsing a string");
      uint8_t c = peek();
      if (c == '"') {
        ++pos;
        return out;
      }
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c >= 0x80) {
        copy_utf8_sequence(out);
        continue;
      }
      ++pos;
      if (c != '\\') {
        out.push(static_cast<char>(c));
        continue;
      }
      if (at_end()) fail_after_read("EOF while parsing a string");
      uint8_t escape = peek();
      ++pos;
      switch (escape) {
        case '"': out.push('"'); break;
        case '\\': out.push('\\'); break;
        case '/': out.push('/'); break;
        case 'b': out.push('\b'); break;
        case 'f': out.push('\f'); break;
        case 'n': out.push('\n'); break;
        case 'r': out.push('\r'); break;
        case 't': out.push('\t'); break;
        case 'u': push_utf8(out, read_unicode_escape()); break;
        default:
          --pos;
          fail("invalid escape");
      }
    }
  }

  // Checks the bound itself, so the digit loops may run up to the end of the text.
  bool digit_at(uint64_t p) const { return p < length && text[p] >= '0' && text[p] <= '9'; }

  // At '-' or a digit. Plain integers keep their kind; everything else is read as the
  // correctly rounded double of its decimal text.
  void read_number(JsonValue& value) {
    uint64_t start = pos;
    bool negative = peek() == '-';
    if (negative) ++pos;
    if (at_end()) fail_after_read("EOF while parsing a value");
    if (!digit_at(pos)) fail("invalid number");
    bool fits = true;  // the digits so far fit in 64 bits
    uint64_t magnitude = 0;
    if (peek() == '0') {
      ++pos;
      if (digit_at(pos)) fail("invalid number");
    } else {
      while (digit_at(pos)) {
        uint64_t digit = text[pos] - '0';
        if (magnitude > (UINT64_MAX - digit) / 10) fits = false;
        magnitude = magnitude * 10 + digit;
        ++pos;
      }
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      integer = false;
      ++pos;
      if (at_end()) fail_after_read("EOF while parsing a value");
      if (!digit_at(pos)) fail("invalid number");
      while (digit_at(pos)) ++pos;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++pos;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos;
      if (at_end()) fail_after_read("EOF while parsing a value");
      if (!digit_at(pos)) fail("invalid number");
      while (digit_at(pos)) ++pos;
    }
    if (integer && fits && !negative) {
      value.kind = JsonKind::UnsignedInteger;
      value.unsigned_integer = magnitude;
      return;
    }
    if (integer && fits && magnitude <= (uint64_t{1} << 63)) {
      value.kind = JsonKind::NegativeInteger;
      value.negative_integer = static_cast<int64_t>(uint64_t{0} - magnitude);
      return;
    }
    value.kind = JsonKind::Double;
    value.number = to_double(start, pos);
  }

  // The correctly rounded double of the number text[start, end). std::from_chars reads the
  // JSON form ('.' and the exponent) whatever the host's locale, and allocates nothing. It
  // refuses both ends of the range: a number too large for a double fails, one too small
  // for the smallest subnormal reads as zero of its sign (what it rounds to).
  double to_double(uint64_t start, uint64_t end) const {
    const char* first = reinterpret_cast<const char*>(text + start);
    const char* last = reinterpret_cast<const char*>(text + end);
    double number = 0.0;
    std::from_chars_result result = std::from_chars(first, last, number);
    if (result.ec == std::errc::result_out_of_range) {
      if (too_large(start, end)) fail_after_read("number out of range");
      return text[start] == '-' ? -0.0 : 0.0;
    }
    if (result.ec != std::errc() || result.ptr != last) fail_after_read("invalid number");  // not taken whole
    return number;
  }

  // Whether a number out of the double range lies beyond its top rather than below its
  // bottom: the decimal exponent of its first significant digit (digits before the point,
  // or minus the zeros after "0.", plus the exponent) is positive. The range spans 10^-324
  // to 10^308, so the sign tells the two apart.
  bool too_large(uint64_t start, uint64_t end) const {
    constexpr int64_t kExponentCap = 1000000000;  // far beyond either end
    uint64_t p = text[start] == '-' ? start + 1 : start;
    int64_t exponent = 0;
    if (text[p] != '0') {
      for (; digit_at(p); ++p) ++exponent;
    } else if (p + 1 < end && text[p + 1] == '.') {
      for (p += 2; p < end && text[p] == '0'; ++p) --exponent;
    }
    while (p < end && text[p] != 'e' && text[p] != 'E') ++p;
    if (p == end) return exponent > 0;
    ++p;
    bool negative = text[p] == '-';
    if (text[p] == '-' || text[p] == '+') ++p;
    int64_t written = 0;
    for (; p < end; ++p) {
      if (written < kExponentCap) written = written * 10 + (text[p] - '0');
    }
    return exponent + (negative ? -written : written) > 0;
  }

  // At the first byte of a text whose one value is not an object. An array is refused at
  // its bracket; any other value is read first, so that a malformed one fails where it
  // breaks (the text "nope" is no null) and a well-formed one is refused by its kind,
  // behind its last byte.
  [[noreturn]] void refuse_value_of_another_kind() {
    if (peek() == '[') fail("invalid type: sequence, expected a map");
    JsonValue value = read_value(1);
    switch (value.kind) {
      case JsonKind::Null: fail_after_read("invalid type: null, expected a map");
      case JsonKind::Boolean: fail_after_read("invalid type: boolean, expected a map");
      case JsonKind::String: fail_after_read("invalid type: string, expected a map");
      default: fail_after_read("invalid type: number, expected a map");  // of any of its kinds
    }
  }
};

}  // namespace

qor_algorithms::HyperparameterMap read_hyperparameters(const uint8_t* text, uint64_t length) {
  Reader reader{text, length};
  reader.skip_white_space();
  if (reader.at_end()) reader.fail_after_read("EOF while parsing a value");
  if (reader.peek() != '{') reader.refuse_value_of_another_kind();
  List<JsonMember> members = reader.read_object(1);
  reader.skip_white_space();
  if (!reader.at_end()) reader.fail("trailing characters");
  return members;
}

}  // namespace qor_binary
