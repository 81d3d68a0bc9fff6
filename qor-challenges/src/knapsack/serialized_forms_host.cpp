// Readers and writers of the records' serialized forms (host side only).
#include "qor-challenges/src/knapsack/serialized_forms_host.h"

#include <zlib.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace qor_challenges::knapsack {
namespace {

using nlohmann::json;

// Failures found by the record readers end here as a FormError, so callers need no check after a
// failed read. For a track without its item count the message is: invalid Track: missing key
// num_items (expected a string of the form 'key=value,key=value').
[[noreturn]] void fail(const char* record, const std::string& detail,
                       int (*write_form)(qkp::Formatter&)) {
  throw FormError(std::string("invalid ") + record + ": " + detail + " (expected " +
                  expected_form_text(write_form) + ")");
}

// nlohmann's messages start with an identifier in brackets, "[json.exception.parse_error.101]
// parse error at line 1, column 9: ..."; the rest says where the text stops being JSON.
std::string without_exception_id(const std::string& message) {
  size_t end = message.find("] ");
  // The rfind call with position 0 only tests for a prefix. A message without the bracketed
  // identifier is returned whole, so nothing is cut from text that merely contains a bracket
  // further on.
  if (message.rfind("[json.exception.", 0) != 0 || end == std::string::npos) return message;
  return message.substr(end + 2);
}

// ---- Track ----------------------------------------------------------------------------

template <class T>
bool read_decimal(std::string_view text, T& out) {
  // The digit check turns away signs, spaces and the empty text before from_chars runs. A number
  // too large for T comes back as an error code, so 4294967296 fails for a uint32_t while 007
  // reads as 7.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// ---- JSON records ---------------------------------------------------------------------

// Reads a JSON object of named fields; every field of the record must be present and
// every key must name one.
struct RecordReader {
  const char* record;
  int (*write_form)(qkp::Formatter&);
  int (*write_field_form)(qkp::Formatter&);  // for a key that names no field
  // The array behind this list lives as long as the reader only because the reader is an aggregate
  // initialized with braces. With a user-written constructor it would end with the declaration,
  // and the loops in parse_object would read freed storage.
  std::initializer_list<const char*> fields;

  [[noreturn]] void fail_here(const std::string& detail) const { fail(record, detail, write_form); }

  // Checks run from the outside in: valid JSON, then an object, then no unknown key, then no
  // missing one. After it returns, callers may index the object by any listed field.
  json parse_object(std::string_view text) const {
    json value;
    try {
      value = json::parse(text);
    } catch (const json::parse_error& error) {
      fail_here("not JSON: " + without_exception_id(error.what()));
    }
    if (!value.is_object()) fail_here(std::string("found a JSON ") + value.type_name());
    for (const auto& member : value.items()) {
      bool known = false;
      for (const char* field : fields) known = known || member.key() == field;
      if (!known) {
        std::string names;
        for (const char* field : fields) names += std::string(names.empty() ? "" : ", ") + field;
        // Calls fail directly, not fail_here, because an unknown key is reported with the field
        // form, which may differ from the form of the whole record.
        fail(record, "unknown field \"" + member.key() + "\", not one of " + names,
             write_field_form);
      }
    }
    // Indexing a non-const json object with an absent key would insert a null, so this loop is
    // what lets the readers use value["..."] without testing for presence.
    for (const char* field : fields) {
      if (!value.contains(field)) fail_here(std::string("missing field \"") + field + "\"");
    }
    return value;
  }

  // A JSON integer of T's range. "where" names the field, with the entry's position for an
  // entry of a list. -0 is 0.
  template <class T>
  T integer(const json& value, const std::string& where) const {
    // The unsigned test has to come first, since is_number_integer is also true for unsigned
    // values. For int32_t, 2147483648 takes this branch, exceeds the maximum and drops to the
    // failure below. Numbers with a fraction or exponent, and integers too large for 64 bits, are
    // held as floating point and match neither branch.
    if (value.is_number_unsigned()) {
      uint64_t v = value.get<uint64_t>();
      if (v <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
    } else if (value.is_number_integer()) {  // written with a minus sign
      int64_t v = value.get<int64_t>();
      // Only the lower bound needs a test, because a number written with a minus sign is at most
      // 0. For unsigned types the minimum is 0, so -0 passes and -1 fails.
      if (v >= static_cast<int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(v);
    }
    fail_here(where + " holds " + value.dump() + ", not " + type_words<T>().one);
  }

  template <class T>
  List<T> integer_list(const json& value, const std::string& where) const {
    if (!value.is_array()) {
      fail_here(where + " is a JSON " + value.type_name() + ", not a list of " +
                type_words<T>().many);
    }
    List<T> list = List<T>::with_capacity(value.size());
    // Stops at the first bad entry and names it by its zero-based position, such as weights[3]. An
    // empty array gives an empty list.
    for (uint64_t k = 0; k < value.size(); ++k) {
      list.push(integer<T>(value[k], where + "[" + std::to_string(k) + "]"));
    }
    return list;
  }

  struct TypeWords {
    const char* one;
    const char* many;
  };
  template <class T>
  static TypeWords type_words() {
    // The last branch serves every type other than the two tested, so a new integer type needs its
    // own branch to be described correctly.
    if constexpr (std::is_same_v<T, uint32_t>) {
      return {"an unsigned 32-bit integer", "unsigned 32-bit integers"};
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return {"a signed 32-bit integer", "signed 32-bit integers"};
    } else {
      return {"an unsigned 64-bit integer", "unsigned 64-bit integers"};
    }
  }
};

// Shared by the plain and the compressed selection. The reader passed in decides which record name
// and expected form an error carries.
List<uint64_t> read_items(const RecordReader& reader, std::string_view text) {
  json value = reader.parse_object(text);
  return reader.integer_list<uint64_t>(value["items"], "items");
}

template <class T>
void write_list(std::string& out, const List<T>& list) {
  // The longest number written is 18446744073709551615 with 20 digits, so to_chars always has room
  // and its error code can be ignored. It adds no terminator, hence the append by range.
  char digits[24];
  out += '[';
  for (uint64_t k = 0; k < list.size(); ++k) {
    if (k != 0) out += ',';
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, list.data()[k]);
    (void)error;
    out.append(digits, end);
  }
  out += ']';
}

std::string items_json(const List<uint64_t>& items) {
  std::string out = "{\"items\":";
  write_list(out, items);
  out += '}';
  return out;
}

// ---- Base64 and zlib ------------------------------------------------------------------

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits, with '=' in place of digits that no
// input byte reaches. The single byte 0x4D gives the group 0x4D0000, digits 19 and 16, and so
// "TQ==".
std::string base64_encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t k = 0; k < bytes.size(); k += 3) {
    size_t left = bytes.size() - k;
    uint32_t group = static_cast<uint8_t>(bytes[k]) << 16;
    if (left > 1) group |= static_cast<uint8_t>(bytes[k + 1]) << 8;
    if (left > 2) group |= static_cast<uint8_t>(bytes[k + 2]);
    out += kBase64[(group >> 18) & 63];
    out += kBase64[(group >> 12) & 63];
    out += left > 1 ? kBase64[(group >> 6) & 63] : '=';
    out += left > 2 ? kBase64[group & 63] : '=';
  }
  return out;
}

int base64_digit(char c) {
  const char* at = std::strchr(kBase64, c);
  // strchr also matches the terminating zero of the alphabet, so without the test on c a zero byte
  // would count as digit 64.
  return c != '\0' && at != nullptr ? static_cast<int>(at - kBase64) : -1;
}

// False unless the text is padded standard base64.
bool base64_decode(std::string_view text, std::string& out) {
  if (text.size() % 4 != 0) return false;
  for (size_t k = 0; k < text.size(); k += 4) {
    bool last = k + 4 == text.size();
    int padding = 0;
    uint32_t group = 0;
    for (size_t d = 0; d < 4; ++d) {
      char c = text[k + d];
      // Padding is accepted only in the last two places of the final group. It still shifts the
      // group by 6 bits, so the bytes stay at fixed positions: "TQ==" gives 0x4D0000 and, with two
      // pads, only the top byte 0x4D is written.
      if (c == '=' && last && d >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      int digit = base64_digit(c);
      // The padding test refuses a digit after a pad, as in "TQ=A". Bytes of earlier groups are
      // already in out when this returns false.
      if (digit < 0 || padding > 0) return false;
      group = (group << 6) | static_cast<uint32_t>(digit);
    }
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>(group >> 8);
    if (padding < 1) out += static_cast<char>(group);
  }
  return true;
}

std::string zlib_compress(const std::string& bytes) {
  // compressBound gives the worst-case size, so one compress2 call suffices. That call replaces
  // size with the length really used, and the string is cut to it afterwards.
  uLongf size = compressBound(bytes.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), bytes.size(),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(size);
  return out;
}

// False unless the bytes are exactly one complete zlib stream.
bool zlib_decompress(const std::string& bytes, std::string& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  char chunk[16384];
  int status = Z_OK;
  // Each round offers a fresh chunk and appends the part that was filled. Input that ends early
  // cannot loop forever: once inflate can make no progress it returns Z_BUF_ERROR, which ends the
  // loop.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  // Reaching the end of the stream is not enough, since bytes left over in avail_in mean that
  // something follows it.
  bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return complete;
}

}  // namespace

std::string expected_form_text(int (*write_form)(qkp::Formatter&)) {
  std::string text;
  // The formatter gets the string as its context and a callback that appends, so text arriving in
  // several pieces is joined in order. A return of 0 reports success.
  qkp::Formatter formatter{&text, [](void* context, const char* data, uint64_t length) {
                             static_cast<std::string*>(context)->append(data, length);
                             return 0;
                           }};
  write_form(formatter);
  return text;
}

Track read_track(std::string_view text) {
  auto fail_track = [](const std::string& detail) { fail("Track", detail, Track::expected_form); };
  Track track{};
  bool have_items = false;
  bool have_percent = false;
  size_t begin = 0;
  // Takes one pair per round. An empty text or a trailing comma yields an empty pair, which the
  // check for '=' rejects; begin is at most the text's length, so substr does not throw.
  for (;;) {
    size_t comma = text.find(',', begin);
    std::string_view pair = text.substr(begin, comma == std::string_view::npos ? text.npos : comma - begin);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      fail_track("\"" + std::string(pair) + "\" is no key=value pair");
    }
    std::string_view key = pair.substr(0, equals);
    // The split is at the first '=', so "num_items=1=2" has the value "1=2", which read_decimal
    // refuses.
    std::string_view value = pair.substr(equals + 1);
    if (key == "num_items") {
      if (have_items) fail_track("num_items given twice");
      if (!read_decimal(value, track.num_items)) {
        fail_track("num_items \"" + std::string(value) + "\" is not an unsigned 64-bit integer");
      }
      have_items = true;
    } else if (key == "capacity_percent") {
      if (have_percent) fail_track("capacity_percent given twice");
      if (!read_decimal(value, track.capacity_percent)) {
        fail_track("capacity_percent \"" + std::string(value) +
                   "\" is not an unsigned 32-bit integer");
      }
      have_percent = true;
    } else {
      fail_track("unknown key \"" + std::string(key) + "\", not num_items or capacity_percent");
    }
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  // Track starts zeroed, so these flags, not the values, tell a missing key from one given as 0.
  if (!have_items) fail_track("missing key num_items");
  if (!have_percent) fail_track("missing key capacity_percent");
  return track;
}

Challenge read_challenge(std::string_view text) {
  const RecordReader reader{"Challenge", Challenge::expected_form,
                            Challenge::expected_field_form,
                            {"seed", "num_items", "weights", "values", "interaction_values",
                             "max_weight"}};
  json value = reader.parse_object(text);
  Challenge challenge{};
  const json& seed = value["seed"];
  // The type test must precede get<std::string>, which throws the JSON library's own exception for
  // other types instead of a FormError.
  if (!seed.is_string() || !read_seed_hex(seed.get<std::string>(), challenge.seed)) {
    reader.fail_here("seed holds " + seed.dump() + ", not 64 hex digits");
  }
  challenge.num_items = reader.integer<uint64_t>(value["num_items"], "num_items");
  challenge.weights = reader.integer_list<uint32_t>(value["weights"], "weights");
  challenge.values = reader.integer_list<uint32_t>(value["values"], "values");
  const json& rows = value["interaction_values"];
  if (!rows.is_array()) {
    reader.fail_here(std::string("interaction_values is a JSON ") + rows.type_name() +
                     ", not a list of rows");
  }
  // Rows may differ in length here, and no list is compared with num_items. Callers that rely on a
  // square table must ask challenge_shape_error.
  challenge.interaction_values = List<List<int32_t>>::with_capacity(rows.size());
  for (uint64_t i = 0; i < rows.size(); ++i) {
    challenge.interaction_values.push(
        reader.integer_list<int32_t>(rows[i], "interaction_values[" + std::to_string(i) + "]"));
  }
  challenge.max_weight = reader.integer<uint32_t>(value["max_weight"], "max_weight");
  return challenge;
}

std::string challenge_shape_error(const Challenge& challenge) {
  const uint64_t n = challenge.num_items;
  auto count_error = [n](const std::string& list, uint64_t count, const char* one, const char* many) {
    return list + " has " + std::to_string(count) + " " + (count == 1 ? one : many) +
           ", expected " + std::to_string(n);
  };
  if (challenge.weights.size() != n) {
    return count_error("weights", challenge.weights.size(), "entry", "entries");
  }
  if (challenge.values.size() != n) {
    return count_error("values", challenge.values.size(), "entry", "entries");
  }
  const List<List<int32_t>>& rows = challenge.interaction_values;
  // The row count is settled before the loop, which indexes rows up to n and would otherwise run
  // past a shorter table.
  if (rows.size() != n) return count_error("interaction_values", rows.size(), "row", "rows");
  for (uint64_t i = 0; i < n; ++i) {
    if (rows.data()[i].size() != n) {
      return count_error("interaction_values[" + std::to_string(i) + "]", rows.data()[i].size(),
                         "entry", "entries");
    }
  }
  return "";
}

SolutionData read_solution_data(std::string_view text) {
  const RecordReader reader{"SolutionData", SolutionData::expected_form,
                            Challenge::expected_field_form, {"items"}};
  SolutionData data;
  data.items = read_items(reader, text);
  return data;
}

// Undoes write_solution from the outside in: base64, then zlib, then JSON. Each layer has its own
// message, so an error tells how far the text was readable.
Solution read_solution(std::string_view text) {
  // Inside the compressed text a wrong key is a wrong form of the whole Solution.
  const RecordReader reader{"Solution", Solution::expected_form, Solution::expected_form,
                            {"items"}};
  std::string compressed;
  if (!base64_decode(text, compressed)) reader.fail_here("not padded base64");
  std::string serialized;
  if (!zlib_decompress(compressed, serialized)) reader.fail_here("not a complete zlib stream");
  Solution solution;
  solution.items = read_items(reader, serialized);
  return solution;
}

bool read_seed_hex(std::string_view text, uint8_t (&seed)[32]) {
  if (text.size() != 64) return false;
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Two digits make a byte, high half first, so "1f" gives 1 * 16 + 15 = 31. A bad digit stops the
  // loop with the earlier bytes of seed already overwritten.
  for (size_t b = 0; b < 32; ++b) {
    int high = nibble(text[2 * b]);
    int low = nibble(text[2 * b + 1]);
    if (high < 0 || low < 0) return false;
    seed[b] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

std::string write_seed_hex(const uint8_t (&seed)[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : seed) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// The text is assembled by hand, which needs no escaping because the values are only numbers and
// hex digits. The keys must stay equal to the field list in read_challenge, which rejects unknown
// and missing ones. Lists are written at their own length, whatever num_items says.
std::string write_challenge(const Challenge& challenge) {
  std::string out = "{\"seed\":\"" + write_seed_hex(challenge.seed) +
                    "\",\"num_items\":" + std::to_string(challenge.num_items) + ",\"weights\":";
  write_list(out, challenge.weights);
  out += ",\"values\":";
  write_list(out, challenge.values);
  out += ",\"interaction_values\":[";
  for (uint64_t i = 0; i < challenge.interaction_values.size(); ++i) {
    if (i != 0) out += ',';
    write_list(out, challenge.interaction_values.data()[i]);
  }
  out += "],\"max_weight\":" + std::to_string(challenge.max_weight) + "}";
  return out;
}

std::string write_solution(const Solution& solution) {
  return base64_encode(zlib_compress(items_json(solution.items)));
}

}  // namespace qor_challenges::knapsack
