// The three memory counters, kept in front of every call of the host's allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "host/harness.h"
#include "metering/memory.h"
#include "qor-challenges/src/list.h"

namespace {

// The defaulted comparison and the stream operator let one EXPECT_EQ check the three counters
// together and print both sides when they differ.
struct Counters {
  int64_t curr, total, max;
  bool operator==(const Counters&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{curr " << c.curr << ", total " << c.total << ", max " << c.max << "}";
}
Counters counters() { return {__curr_memory_usage, __total_memory_usage, __max_memory_usage}; }

class MemoryCounters : public testing::Test {
 protected:
  // The counters are globals shared by the whole process, so they are zeroed here to let each test
  // state absolute values.
  void SetUp() override {
    __curr_memory_usage = 0;
    __total_memory_usage = 0;
    __max_memory_usage = 0;
  }
  // Runs after a failed test too, so a leftover armed failure or a throwing handler can't reach
  // the next test.
  void TearDown() override {
    qkp_host::fail_next_allocations(0);
    qkp_host::set_alloc_error_handler(nullptr);
  }
};

TEST_F(MemoryCounters, MaximumIsTheLevelBeforeEachAllocation) {
  int64_t host_bytes = qkp_host::allocator_calls().live_bytes;
  void* a = qkp::mem::allocate(100, 8);
  EXPECT_EQ(counters(), (Counters{100, 100, 0}));
  void* b = qkp::mem::allocate_zeroed(50, 16);
  // The maximum takes the level found before the request: 0 at the first call, 100 at the second.
  // The 150 reached afterwards would only be recorded by a further request.
  EXPECT_EQ(counters(), (Counters{150, 150, 100}));
  EXPECT_EQ(qkp_host::allocator_calls().live_bytes - host_bytes, 150);
  qkp::mem::release(a, 100, 8);
  qkp::mem::release(b, 50, 16);
  EXPECT_EQ(counters(), (Counters{0, 150, 100}));
  EXPECT_EQ(qkp_host::allocator_calls().live_bytes, host_bytes);
}

TEST_F(MemoryCounters, ReallocationCountsTheChangeAndOnlyGrowthInTheTotal) {
  void* block = qkp::mem::allocate(64, 8);
  block = qkp::mem::reallocate(block, 64, 8, 256);
  // Growing from 64 to 256 adds the difference of 192 to both level and total, and the maximum
  // takes the 64 held before.
  EXPECT_EQ(counters(), (Counters{256, 256, 64}));
  block = qkp::mem::reallocate(block, 256, 8, 64);
  // Shrinking lowers the level by 192 and leaves the total alone, yet it still records the 256
  // held before the call as the maximum.
  EXPECT_EQ(counters(), (Counters{64, 256, 256}));
  qkp::mem::release(block, 64, 8);
  EXPECT_EQ(counters(), (Counters{0, 256, 256}));
}

// Releasing a buffer the host allocated (the hyperparameter text) takes the level below
// zero; the maximum is never lowered.
TEST_F(MemoryCounters, LevelMayGoNegativeAndTheMaximumStays) {
  qkp::mem::release(qkp::mem::allocate(30, 1), 30, 1);
  // Taken straight from the host, this block is never added to the counters, so releasing it
  // through qkp::mem subtracts 10 bytes from a level of 0.
  void* text = __host_alloc(10, 1);
  qkp::mem::release(text, 10, 1);
  EXPECT_EQ(counters(), (Counters{-10, 30, 0}));
  qkp::mem::release(qkp::mem::allocate(4, 4), 4, 4);
  // The level before the 4-byte request is -10, which can't raise a maximum of 0, while the total
  // goes from 30 to 34.
  EXPECT_EQ(counters(), (Counters{-10, 34, 0}));
}

TEST_F(MemoryCounters, EmptyBuffersAllocateNothing) {
  const qkp_host::AllocatorCalls& calls = qkp_host::allocator_calls();
  // Host calls are counted as well because a request for zero bytes would leave the three counters
  // unchanged and go unnoticed there.
  int64_t requests = calls.allocations + calls.zeroed_allocations + calls.reallocations + calls.releases;
  {
    qkp::List<uint64_t> zeroed = qkp::List<uint64_t>::zeroed(0);
    qkp::List<uint32_t> reserved = qkp::List<uint32_t>::with_capacity(0);
    reserved.reserve_exact(0);
    qkp::List<uint32_t> copy = reserved.clone();
    copy.assign(reserved);
    copy.grow_to(0, 7);
  }
  EXPECT_EQ(counters(), (Counters{0, 0, 0}));
  EXPECT_EQ(calls.allocations + calls.zeroed_allocations + calls.reallocations + calls.releases, requests);
}

// A failed request stays counted and goes, with its size and alignment, to the host's
// handler (which here throws instead of ending the process).
struct FailedRequest {
  size_t size, align;
};
// The handler must not return, so it leaves by throwing, which brings the size and alignment back
// to the test's catch block.
[[noreturn]] void throw_failed_request(size_t size, size_t align) { throw FailedRequest{size, align}; }

TEST_F(MemoryCounters, FailedRequestIsCountedAndHandedToTheHandler) {
  struct Case {
    const char* name;
    std::function<void()> request;
    size_t size, align;
    Counters after;
  };
  void* block = nullptr;
  std::vector<Case> cases = {
      {"allocate", [] { qkp::mem::allocate(100, 8); }, 100, 8, {100, 100, 0}},
      {"allocate_zeroed", [] { qkp::mem::allocate_zeroed(48, 16); }, 48, 16, {48, 48, 0}},
      {"reallocate", [&] { qkp::mem::reallocate(block, 64, 8, 256); }, 256, 8, {256, 256, 64}},
  };
  qkp_host::set_alloc_error_handler(throw_failed_request);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture resets the counters once per test, not once per case, so each case calls it
    // again.
    SetUp();
    // A nonzero expected maximum marks the reallocation case, the one that needs a live block. It
    // has to be allocated before the failure is armed, or it would use up that failure itself.
    if (c.after.max != 0) block = qkp::mem::allocate(64, 8);
    qkp_host::fail_next_allocations(1);
    try {
      c.request();
      ADD_FAILURE() << "the request succeeded";
    } catch (const FailedRequest& failed) {
      EXPECT_EQ(failed.size, c.size);
      EXPECT_EQ(failed.align, c.align);
    }
    EXPECT_EQ(counters(), c.after);
  }
  qkp::mem::release(block, 64, 8);  // a failed reallocation leaves the block as it was
}

TEST_F(MemoryCounters, ConcurrentRequestsAreEachCountedOnce) {
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int k = 0; k < kRounds; ++k) {
        void* block = qkp::mem::allocate(24, 8);
        block = qkp::mem::reallocate(block, 24, 8, 40);
        qkp::mem::release(block, 40, 8);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  Counters after = counters();
  EXPECT_EQ(after.curr, 0);
  // Each round adds 24 bytes for the allocation and 16 for the growth to 40, so 40 in all. A lost
  // update between threads would make the sum smaller.
  EXPECT_EQ(after.total, int64_t{kThreads} * kRounds * 40);
  EXPECT_GE(after.max, 24);
  // The highest level a request can find is its own thread's 24 bytes, just before growing, plus
  // 40 in each of the other seven: 7 * 40 + 24 = 304.
  EXPECT_LE(after.max, (kThreads - 1) * 40 + 24);
}

}  // namespace
