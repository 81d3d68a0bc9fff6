// Readers and writers of the serialized forms, and the expected form each failure names.
#include <gtest/gtest.h>

#include <string>

#include "qor-challenges/src/knapsack/serialized_forms_host.h"

namespace {

using namespace qor_challenges::knapsack;

// The readers' messages are searched for this text with find, so a message may carry detail before
// or after it, but the wording itself has to match to the letter.
const char* const kTrackForm = "expected a string of the form 'key=value,key=value'";
const char* const kChallengeForm = "expected struct Challenge";
const char* const kSolutionDataForm = "expected struct SolutionData";
const char* const kSolutionForm =
    "expected a base64 string of a zlib-compressed JSON serialization of a Solution";
// Expected when an object holds a name that is no field of its record. For Challenge and
// SolutionData texts this wording then stands in place of the record's own form.
const char* const kFieldForm = "expected field identifier";

// Runs one read and hands back the message of its FormError. A read that succeeds gives "(no
// failure)", which contains none of the expected forms, so the find checks of the callers then
// fail. An exception of another type is not caught here and fails the test by itself.
template <class Read>
std::string failure_of(Read read) {
  try {
    read();
  } catch (const FormError& error) {
    return error.what();
  }
  return "(no failure)";
}

TEST(TrackForm, ReadsBothKeysInEitherOrder) {
  Track track = read_track("num_items=5000,capacity_percent=50");
  EXPECT_EQ(track.num_items, 5000u);
  EXPECT_EQ(track.capacity_percent, 50u);
  // The keys come in the other order and both numbers are the largest of their width, 2^64 - 1 and
  // 2^32 - 1. A reader going through a signed or narrower type would lose them.
  track = read_track("capacity_percent=4294967295,num_items=18446744073709551615");
  EXPECT_EQ(track.num_items, UINT64_MAX);
  EXPECT_EQ(track.capacity_percent, UINT32_MAX);
}

TEST(TrackForm, EveryFailureNamesTheForm) {
  // Each text breaks one rule: a key missing, repeated or unknown, a sign, a blank, an empty piece
  // between or after commas, another separator. The two long numbers are one past their limits:
  // 2^64 for num_items and 2^32 for capacity_percent.
  for (const char* text :
       {"", "num_items=5", "capacity_percent=5", "num_items=5,capacity_percent=50,x=1",
        "num_items=-5,capacity_percent=5", "num_items=+5,capacity_percent=5",
        "num_items=18446744073709551616,capacity_percent=5", "num_items=5,capacity_percent=4294967296",
        "num_items=5,,capacity_percent=1", "num_items=5;capacity_percent=1",
        "num_items=5,num_items=6,capacity_percent=1", "num_items = 5,capacity_percent=1",
        "num_items=,capacity_percent=1", "=5,capacity_percent=1", "num_items=5,capacity_percent=1,"}) {
    std::string message = failure_of([&] { read_track(text); });
    EXPECT_NE(message.find(kTrackForm), std::string::npos) << text << ": " << message;
  }
}

TEST(ChallengeForm, WriterAndReaderRoundTrip) {
  uint8_t seed[32];
  // The sum passes 255 at b = 16 (0xf0 + 16 = 0x100) and the cast wraps it to 0, so the seed runs
  // f0 to ff and then 00 to 0f. The second half needs a leading zero in its hex digits, which a
  // writer printing bytes without padding would drop.
  for (int b = 0; b < 32; ++b) seed[b] = static_cast<uint8_t>(0xf0 + b);
  Result<Challenge> generated = Challenge::generate_instance(seed, Track{40, 50});
  const Challenge& original = *generated.value;
  std::string text = write_challenge(original);
  // rfind with position 0 can only match at the start, so this is a prefix test: seed is the first
  // field, in lowercase hex, with no blanks around the colon.
  EXPECT_EQ(text.rfind("{\"seed\":\"f0f1f2f3", 0), 0u) << text.substr(0, 40);

  Challenge read = read_challenge(text);
  EXPECT_TRUE(std::equal(seed, seed + 32, read.seed));
  EXPECT_EQ(read.num_items, 40u);
  EXPECT_EQ(read.max_weight, original.max_weight);
  // The sizes are asserted, not just expected, because the loop below indexes the lists up to 40
  // and must not run on a shorter one.
  ASSERT_EQ(read.weights.size(), 40u);
  ASSERT_EQ(read.interaction_values.size(), 40u);
  for (uint64_t i = 0; i < 40; ++i) {
    EXPECT_EQ(read.weights[i], original.weights[i]);
    EXPECT_EQ(read.values[i], original.values[i]);
    ASSERT_EQ(read.interaction_values[i].size(), 40u);
    for (uint64_t j = 0; j < 40; ++j) {
      EXPECT_EQ(read.interaction_values[i][j], original.interaction_values[i][j]);
    }
  }
  // Writing what was read gives the same text again, so field order, spacing and number format
  // depend on the contents alone.
  EXPECT_EQ(write_challenge(read), text);
}

TEST(ChallengeForm, ReadsTheFieldLimitsAndEitherHexCase) {
  std::string seed(64, 'A');
  // The fields stand in another order than the writer's, and the list lengths agree neither with
  // num_items nor with each other. The reader takes this, as comparing lengths is left to
  // challenge_shape_error.
  Challenge challenge = read_challenge(
      R"({"max_weight": 4294967295, "seed": ")" + seed +
      R"(", "num_items": 18446744073709551615, "weights": [4294967295, 0], "values": [],
          "interaction_values": [[-2147483648, 2147483647], []]})");
  // Two digits "AA" make one byte 0xaa. Checking index 31 shows that all 64 digits were used.
  EXPECT_EQ(challenge.seed[31], 0xaa);
  EXPECT_EQ(challenge.num_items, UINT64_MAX);
  EXPECT_EQ(challenge.max_weight, UINT32_MAX);
  EXPECT_EQ(challenge.weights[0], UINT32_MAX);
  EXPECT_EQ(challenge.values.size(), 0u);
  EXPECT_EQ(challenge.interaction_values[0][0], INT32_MIN);
  EXPECT_EQ(challenge.interaction_values[1].size(), 0u);
}

TEST(ChallengeForm, EveryFailureNamesTheForm) {
  const std::string zero_seed(64, '0');
  // Builds a well-formed record of one item with one field changed. An empty value leaves the
  // named field out, and a field name that matches nothing gives the record as it is.
  auto with = [&](const std::string& field, const std::string& value) {
    std::string fields[6][2] = {{"seed", "\"" + zero_seed + "\""},
                                {"num_items", "1"},
                                {"weights", "[1]"},
                                {"values", "[0]"},
                                {"interaction_values", "[[0]]"},
                                {"max_weight", "1"}};
    std::string text = "{";
    for (auto& f : fields) {
      if (f[0] == field) {
        if (value.empty()) continue;
        f[1] = value;
      }
      // The comma depends on the length of the text so far, not on the field's position. With seed
      // left out, num_items comes first while the text is still "{" (size 1) and gets no comma.
      text += (text.size() > 1 ? "," : "") + ("\"" + f[0] + "\":") + f[1];
    }
    return text + "}";
  };
  // The unchanged record has to read without failure. Otherwise the cases below could fail for a
  // reason other than the field they change.
  EXPECT_NO_THROW(read_challenge(with("", "")));

  struct Case {
    std::string text;
    const char* form;
  };
  // The numbers sit one step outside their ranges: 4294967296 for 32 bits unsigned, 2147483648 and
  // -2147483649 for 32 bits signed. 1.0 is refused although its value is whole. The last text
  // lacks all the real fields as well, yet the unknown name is what the message has to report.
  const Case cases[] = {
      {"[1, 2]", kChallengeForm},
      {"\"text\"", kChallengeForm},
      {"{\"seed\": ", kChallengeForm},  // not JSON
      {with("max_weight", ""), kChallengeForm},  // missing field
      {with("seed", "\"" + zero_seed.substr(1) + "\""), kChallengeForm},
      {with("seed", "\"" + zero_seed.substr(1) + "g\""), kChallengeForm},
      {with("seed", "0"), kChallengeForm},
      {with("num_items", "-1"), kChallengeForm},
      {with("num_items", "1.0"), kChallengeForm},
      {with("weights", "[-1]"), kChallengeForm},
      {with("weights", "[4294967296]"), kChallengeForm},
      {with("weights", "[1.5]"), kChallengeForm},
      {with("values", "{}"), kChallengeForm},
      {with("interaction_values", "[0]"), kChallengeForm},
      {with("interaction_values", "[[2147483648]]"), kChallengeForm},
      {with("interaction_values", "[[-2147483649]]"), kChallengeForm},
      {with("max_weight", "4294967296"), kChallengeForm},
      {"{\"max_weigth\": 1}", kFieldForm},  // a name that is no field of the record
  };
  for (const Case& c : cases) {
    std::string message = failure_of([&] { read_challenge(c.text); });
    EXPECT_NE(message.find(c.form), std::string::npos) << c.text << ": " << message;
  }
}

// The Challenge text of the small well-formed record, with one field's value replaced.
std::string challenge_with(const std::string& field, const std::string& value) {
  std::string text = "{";
  // The first element spells out its type and so fixes the element type of the whole list; the
  // bare braces after it could not be deduced on their own. The values form a consistent record of
  // two items.
  for (auto [name, given] : {std::pair<std::string, std::string>{"seed", "\"" + std::string(64, '0') + "\""},
                             {"num_items", "2"},
                             {"weights", "[1,2]"},
                             {"values", "[0,0]"},
                             {"interaction_values", "[[0,1],[1,0]]"},
                             {"max_weight", "3"}}) {
    // An empty field name matches nothing and leaves the record unchanged. An empty value for a
    // real field does not drop the field, as the lambda in the test above does, but leaves its
    // name with nothing after the colon, which is not JSON.
    text += (text.size() > 1 ? "," : "") + ("\"" + name + "\":") + (name == field ? value : given);
  }
  return text + "}";
}

TEST(ChallengeForm, FailuresNameTheEntryAndItsWidth) {
  struct Case {
    std::string field, value, message;
  };
  // The bad entry is sometimes first and sometimes second, so the index in the message has to be
  // the real one. For a matrix both indices appear: in [[0,1],[2147483648,0]] the entry is [1][0].
  // A value of the wrong kind is named by its JSON type instead.
  const Case cases[] = {
      {"weights", "[1,-1]", "weights[1] holds -1, not an unsigned 32-bit integer"},
      {"weights", "[4294967296,1]", "weights[0] holds 4294967296, not an unsigned 32-bit integer"},
      {"values", "[0,2.5]", "values[1] holds 2.5, not an unsigned 32-bit integer"},
      {"values", "{}", "values is a JSON object, not a list of unsigned 32-bit integers"},
      {"interaction_values", "[[0,1],[2147483648,0]]",
       "interaction_values[1][0] holds 2147483648, not a signed 32-bit integer"},
      {"interaction_values", "[[0,1],7]",
       "interaction_values[1] is a JSON number, not a list of signed 32-bit integers"},
      {"interaction_values", "\"rows\"", "interaction_values is a JSON string, not a list of rows"},
      {"num_items", "-2", "num_items holds -2, not an unsigned 64-bit integer"},
      {"max_weight", "true", "max_weight holds true, not an unsigned 32-bit integer"},
  };
  for (const Case& c : cases) {
    std::string message = failure_of([&] { read_challenge(challenge_with(c.field, c.value)); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.value << ": " << message;
    // The detail comes on top of the general form, so both have to stand in the same message.
    EXPECT_NE(message.find(kChallengeForm), std::string::npos) << message;
  }
}

TEST(ChallengeForm, MinusZeroIsZeroInEveryField) {
  // The sign alone must not decide: "-1" is refused for an unsigned field, but "-0" has the value
  // 0, which is in range.
  Challenge read = read_challenge(challenge_with("weights", "[-0,2]"));
  EXPECT_EQ(read.weights[0], 0u);
  EXPECT_EQ(read_challenge(challenge_with("max_weight", "-0")).max_weight, 0u);
  EXPECT_EQ(read_challenge(challenge_with("num_items", "-0")).num_items, 0u);
  EXPECT_EQ(read_challenge(challenge_with("interaction_values", "[[-0,1],[1,0]]")).interaction_values[0][0], 0);
  // A fraction is no integer, whatever its value.
  EXPECT_NE(failure_of([&] { read_challenge(challenge_with("max_weight", "-0.0")); }).find("max_weight holds"),
            std::string::npos);
}

TEST(ChallengeForm, TextThatIsNotJsonSaysWhereItStops) {
  std::string message = failure_of([] { read_challenge("{\"seed\": \"00\",\n \"weights\": [1, 2x]}"); });
  // The stray x is character 18 of the second line, counting the blank at its start as column 1:
  // the bracket is at 13, the 2 at 17.
  EXPECT_NE(message.find("not JSON: parse error at line 2, column 18"), std::string::npos) << message;
  // The JSON library's own exception tag must not show up in the message.
  EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
}

TEST(ChallengeShape, NamesTheFirstListThatDisagreesWithNumItems) {
  struct Case {
    std::string field, value, error;
  };
  // An empty error means that all lengths agree. The row count is compared before the row lengths:
  // [[0,1],[1,0],[]] is reported for its 3 rows, not for the empty third one. In the last case
  // every list disagrees with num_items, and weights is the one named because it is checked first.
  const Case cases[] = {
      {"", "", ""},
      {"weights", "[1]", "weights has 1 entry, expected 2"},
      {"weights", "[1,2,3]", "weights has 3 entries, expected 2"},
      {"values", "[]", "values has 0 entries, expected 2"},
      {"interaction_values", "[[0,1]]", "interaction_values has 1 row, expected 2"},
      {"interaction_values", "[[0,1],[1,0],[]]", "interaction_values has 3 rows, expected 2"},
      {"interaction_values", "[[0,1],[1]]", "interaction_values[1] has 1 entry, expected 2"},
      {"interaction_values", "[[0,1,2],[1,0]]", "interaction_values[0] has 3 entries, expected 2"},
      {"num_items", "18446744073709551615", "weights has 2 entries, expected 18446744073709551615"},
  };
  for (const Case& c : cases) {
    // These records must all pass read_challenge, since a FormError thrown here would end the
    // test.
    EXPECT_EQ(challenge_shape_error(read_challenge(challenge_with(c.field, c.value))), c.error) << c.value;
  }
  EXPECT_EQ(challenge_shape_error(read_challenge(
                R"({"seed":")" + std::string(64, '0') +
                R"(","num_items":0,"weights":[],"values":[],"interaction_values":[],"max_weight":0})")),
            "");
}

TEST(SolutionDataForm, ReadsTheItemsAndNamesTheForm) {
  // The items are neither sorted nor compared with a number of items; order and values up to 2^64
  // - 1 come through as written.
  SolutionData data = read_solution_data(R"({"items": [3, 1, 18446744073709551615]})");
  ASSERT_EQ(data.items.size(), 3u);
  EXPECT_EQ(data.items[0], 3u);
  EXPECT_EQ(data.items[2], UINT64_MAX);

  struct Case {
    const char* text;
    const char* form;
  };
  // The last text has a valid items list, so only the extra name can cause the failure, and the
  // message names the field form rather than the record's.
  const Case cases[] = {
      {"[1]", kSolutionDataForm},
      {"{}", kSolutionDataForm},
      {R"({"items": [-1]})", kSolutionDataForm},
      {R"({"items": "1,2"})", kSolutionDataForm},
      {R"({"items": [], "extra": 1})", kFieldForm},
  };
  for (const Case& c : cases) {
    std::string message = failure_of([&] { read_solution_data(c.text); });
    EXPECT_NE(message.find(c.form), std::string::npos) << c.text << ": " << message;
  }
}

TEST(SolutionForm, WriterAndReaderRoundTrip) {
  // The lists cover no item, one item, an unsorted order that has to survive, and values above
  // 2^63, which a signed integer or a double on the way would change.
  for (std::vector<uint64_t> items : std::vector<std::vector<uint64_t>>{
           {}, {0}, {5, 3, 9}, {UINT64_MAX, 0, 12345678901234567890u}}) {
    Solution solution;
    for (uint64_t item : items) solution.items.push(item);
    Solution read = read_solution(write_solution(solution));
    ASSERT_EQ(read.items.size(), items.size());
    for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(read.items[k], items[k]);
  }
}

TEST(SolutionForm, ReadsStandardBase64OfAZlibStream) {
  // A fixed text checks the reader without the writer. In the round trip above, the same mistake
  // made on both sides would cancel out.
  Solution read = read_solution("eJyrVsosSc0tVrKKNtQxiq0FACjDBOA=");  // {"items":[1,2]}
  ASSERT_EQ(read.items.size(), 2u);
  EXPECT_EQ(read.items[0], 1u);
  EXPECT_EQ(read.items[1], 2u);
}

TEST(SolutionForm, EveryFailureNamesTheForm) {
  Solution solution;
  solution.items.push(4);
  std::string good = write_solution(solution);
  // Every stage of the reader gets a failure: the base64 text, the zlib stream, then the JSON
  // inside. Cutting four characters keeps the length a multiple of four but removes the end of the
  // stream, where zlib keeps its checksum.
  const std::string cases[] = {
      "",
      "not base64!",
      good.substr(0, good.size() - 1),    // not a multiple of four
      good.substr(0, good.size() - 4),    // a truncated stream
      good + "AAAA",                      // bytes after the stream
      "aGVsbG8=",                         // "hello": not zlib
      "eJyLjgUAARUAuQ==",                 // zlib of "[]": not an object
      "eJyrVsosSc0tVrKKNtQxitVRys0vSlWyMq4FAF/aB3A=",  // {"items":[1,2],"more":3}
  };
  for (const std::string& text : cases) {
    std::string message = failure_of([&] { read_solution(text); });
    // The form is the same at whichever stage the reading stops. Even the unknown field "more" has
    // to give this form, unlike in read_solution_data, where the field form is expected.
    EXPECT_NE(message.find(kSolutionForm), std::string::npos) << text << ": " << message;
  }
}

}  // namespace
