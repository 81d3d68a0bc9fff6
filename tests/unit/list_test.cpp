// The list record: layout, growth through the accounted allocator, bounds checks.
#include <gtest/gtest.h>

#include <string>

#include "metering/memory.h"
#include "qor-challenges/src/list.h"

namespace {

using qkp::List;

TEST(List, EmptyListHoldsNoAllocation) {
  int64_t before = __total_memory_usage;
  {
    List<uint32_t> list;
    List<uint64_t> zeroed = List<uint64_t>::zeroed(0);
    EXPECT_EQ(list.data(), nullptr);
    EXPECT_EQ(zeroed.data(), nullptr);
  }
  EXPECT_EQ(__total_memory_usage, before);
}

TEST(List, GrowsByReallocationAndReleasesEverything) {
  int64_t before = __curr_memory_usage;
  {
    List<uint32_t> list;
    for (uint32_t k = 0; k < 100; ++k) list.push(k);
    EXPECT_EQ(list.size(), 100u);
    EXPECT_GE(list.capacity, 100u);
    // Equality with capacity * 4, four being the size of a uint32_t, shows that spare room is
    // charged too and that the blocks outgrown on the way have been given back.
    EXPECT_EQ(__curr_memory_usage - before, static_cast<int64_t>(list.capacity * 4));
    for (uint32_t k = 0; k < 100; ++k) EXPECT_EQ(list[k], k);
  }
  EXPECT_EQ(__curr_memory_usage, before);
}

TEST(List, IndexOutOfRangeIsAFaultNamingTheCaller) {
  List<int32_t> list = List<int32_t>::zeroed(3);
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)list[3], qkp::Fault);
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("list_test.cpp"), std::string::npos) << report;
  EXPECT_NE(report.find("the len is 3 but the index is 3"), std::string::npos) << report;
}

// The index checks pass up to the last index and report a fault at the line that called
// them, not inside the helper.
TEST(IndexChecks, PassInRangeAndReportTheCallersLine) {
  qkp::check_index(2, 3);
  // The first argument is an exclusive end: 3 of 3 passes, while 4 of 3 faults below and names 3,
  // the first index out of range.
  qkp::check_indices_below(3, 3);
  qkp::check_indices_below(0, 0);  // nothing to read
  struct Case {
    void (*call)(uint32_t& line);
    const char* message;
  };
  // Each lambda stores __LINE__ on the same source line as its call, so the two must stay together
  // when reformatting. Without captures the lambdas convert to plain function pointers, which is
  // why line comes in by reference.
  const Case cases[] = {
      {[](uint32_t& line) { line = __LINE__; qkp::check_index(3, 3); }, "the len is 3 but the index is 3"},
      {[](uint32_t& line) { line = __LINE__; qkp::check_indices_below(4, 3); },
       "the len is 3 but the index is 3"},
      {[](uint32_t& line) { line = __LINE__; List<int32_t>().back(); }, "the len is 0 but the index is 0"},
  };
  for (const Case& c : cases) {
    uint32_t line = 0;
    testing::internal::CaptureStderr();
    EXPECT_THROW(c.call(line), qkp::Fault);
    std::string report = testing::internal::GetCapturedStderr();
    // The colon and space behind the number keep a longer number with the same leading digits from
    // matching.
    EXPECT_NE(report.find("list_test.cpp:" + std::to_string(line) + ": "), std::string::npos) << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
  }
}

TEST(List, OverflowingSizeIsAFault) {
  testing::internal::CaptureStderr();
  // 2^61 elements of 8 bytes make 2^64, which wraps to 0 in 64 bits; unchecked, the request would
  // be for no bytes at all.
  EXPECT_THROW(List<uint64_t>::with_capacity(uint64_t{1} << 61), qkp::Fault);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("capacity overflow"), std::string::npos);
}

}  // namespace
