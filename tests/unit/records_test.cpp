// The expected-form texts of the records' readers.
#include <gtest/gtest.h>

#include <string>

#include "qor-challenges/src/knapsack/mod.h"

namespace {

using namespace qor_challenges::knapsack;

struct Capture {
  std::string text;
  int writes = 0;
  int status = 0;
};

// The context pointer is the Capture itself. Data is appended by its length, so it needs no
// terminator, and the preset status goes back to the caller, which lets the test see what the form
// function does with it.
int capture_write(void* context, const char* data, uint64_t length) {
  auto* capture = static_cast<Capture*>(context);
  capture->text.append(data, length);
  ++capture->writes;
  return capture->status;
}

TEST(Records, ExpectedFormTextsAndTheFormatterStatusUnchanged) {
  struct Case {
    int (*write_form)(qkp::Formatter&);
    const char* text;
  };
  const Case cases[] = {
      {Track::expected_form, "a string of the form 'key=value,key=value'"},
      {Solution::expected_form,
       "a base64 string of a zlib-compressed JSON serialization of a Solution"},
      {SolutionData::expected_form, "struct SolutionData"},
      {Challenge::expected_form, "struct Challenge"},
      {Challenge::expected_field_form, "field identifier"},
  };
  for (const Case& c : cases) {
    // The 7 and -1 show that the writer's status comes back as it is, not reduced to 0 or 1.
    for (int status : {0, 7, -1}) {
      Capture capture;
      capture.status = status;
      qkp::Formatter formatter{&capture, capture_write};
      EXPECT_EQ(c.write_form(formatter), status);
      EXPECT_EQ(capture.text, c.text);
      EXPECT_EQ(capture.writes, 1);
    }
  }
}

// Pins sizes and offsets as plain numbers: num_items fills bytes 0 to 7 of Track, so
// capacity_percent starts at 8. Swapping the two fields fails here.
TEST(Records, BoundaryLayout) {
  EXPECT_EQ(sizeof(Challenge), 120u);
  EXPECT_EQ(sizeof(Solution), 24u);
  EXPECT_EQ(offsetof(Track, num_items), 0u);
  EXPECT_EQ(offsetof(Track, capacity_percent), 8u);
}

}  // namespace
