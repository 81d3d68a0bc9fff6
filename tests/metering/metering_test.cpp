// Metered code at work, on the fixture library: what a call charges and folds, the
// budget and the stop at exhaustion, faults, and threads committing at once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/harness.h"
#include "tests/common/child_process.h"

namespace {

struct Fixture {
  void* handle;
  int64_t* fuel;
  uint64_t* signature;
  int64_t* curr_memory;
  uint64_t (*rounds)(uint64_t);
  uint64_t (*branchy)(uint64_t);
  uint64_t (*strides)(uint64_t);
  int64_t (*knapsack)(uint64_t);
  int (*fault_guard)(uint64_t, uint64_t, uint64_t);
  void (*nothing)();
  int64_t (*pending_fuel)();
  uint64_t (*pending_signature)();
  bool (*nothrow_new_is_null)(uint64_t, uint64_t);
};

template <class T>
void bind(void* handle, const char* name, T& target) {
  void* address = dlsym(handle, name);
  if (address == nullptr) throw std::runtime_error(std::string("fixture lacks ") + name);
  target = reinterpret_cast<T>(address);
}

Fixture load(const char* path) {
  Fixture f{};
  f.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (f.handle == nullptr) throw std::runtime_error(dlerror());
  bind(f.handle, "__fuel_remaining", f.fuel);
  bind(f.handle, "__runtime_signature", f.signature);
  bind(f.handle, "__curr_memory_usage", f.curr_memory);
  bind(f.handle, "fixture_rounds", f.rounds);
  bind(f.handle, "fixture_branchy", f.branchy);
  bind(f.handle, "fixture_strides", f.strides);
  bind(f.handle, "fixture_knapsack", f.knapsack);
  bind(f.handle, "fixture_fault_guard", f.fault_guard);
  bind(f.handle, "fixture_nothing", f.nothing);
  bind(f.handle, "fixture_pending_fuel", f.pending_fuel);
  bind(f.handle, "fixture_pending_signature", f.pending_signature);
  bind(f.handle, "fixture_nothrow_new_is_null", f.nothrow_new_is_null);
  return f;
}

// Loops charged where they are left (as the module is built), and every block charged.
const Fixture& gathered() {
  static const Fixture f = load(QKP_FIXTURE_PATH);
  return f;
}
const Fixture& per_block() {
  static const Fixture f = load(QKP_FIXTURE_PER_BLOCK_PATH);
  return f;
}

constexpr int64_t kPlenty = int64_t{1} << 62;

// What a piece of work drew from the budget and folded into the signature.
struct Draw {
  int64_t fuel;
  uint64_t signature;
  bool operator==(const Draw&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Draw& d) {
  return out << "{fuel " << d.fuel << ", signature " << d.signature << "}";
}

Draw draw(const Fixture& f, const std::function<void()>& work) {
  *f.fuel = kPlenty;
  uint64_t before = *f.signature;
  work();
  return {kPlenty - *f.fuel, before ^ *f.signature};
}

std::string stop_line(uint64_t signature) {
  return "\nRuntime signature: " + std::to_string(signature) + "\n";
}

TEST(FuelBudget, SpentExactlyLeavesZeroAndTheNextChargedCommitStops) {
  const Fixture& f = gathered();
  int64_t cost = draw(f, [&] { f.rounds(5); }).fuel;
  ASSERT_GT(cost, 0);
  uint64_t signature = *f.signature;
  qkp_test::ChildResult child = qkp_test::run_in_child([&] {
    *f.fuel = 2 * cost;
    f.rounds(5);
    f.rounds(5);  // the same blocks again: the signature is back where it was
    std::printf("left %" PRId64 "\n", *f.fuel);
    f.nothing();
    std::printf("still running\n");
    f.rounds(5);
    std::printf("not reached\n");
  });
  EXPECT_EQ(child.status, 87);
  EXPECT_EQ(child.out, "left 0\nstill running\n" + stop_line(signature));
}

TEST(FuelBudget, AtOrBelowZeroStopsAtTheFirstCommitThatCarriesFuel) {
  const Fixture& f = gathered();
  struct Case {
    int64_t budget;
    uint64_t signature;  // the shared word's value when the budget runs out
  };
  for (Case c : {Case{0, 12345}, Case{-1, 0x8000000000000000ULL}, Case{-987654321, ~0ULL},
                 Case{0, 0}}) {
    SCOPED_TRACE(c.budget);
    qkp_test::ChildResult child = qkp_test::run_in_child([&] {
      *f.fuel = c.budget;
      *f.signature = c.signature;
      f.nothing();  // a commit with nothing pending passes
      std::printf("passed\n");
      f.rounds(1);
      std::printf("not reached\n");
    });
    EXPECT_EQ(child.status, 87);
    EXPECT_EQ(child.out, "passed\n" + stop_line(c.signature));
  }
}

TEST(FuelBudget, NearTheMinimumWrapsAndGoesOn) {
  const Fixture& f = gathered();
  int64_t cost = draw(f, [&] { f.rounds(5); }).fuel;
  for (int64_t budget : {INT64_MIN, INT64_MIN + 1, INT64_MIN + cost - 1}) {
    qkp_test::ChildResult child = qkp_test::run_in_child([&] {
      *f.fuel = budget;
      f.rounds(5);
      std::printf("%" PRId64, *f.fuel);
    });
    int64_t wrapped = static_cast<int64_t>(static_cast<uint64_t>(budget) - static_cast<uint64_t>(cost));
    EXPECT_GT(wrapped, 0);
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.out, std::to_string(wrapped));
  }
}

TEST(Signature, BlocksRunAnEvenNumberOfTimesCancel) {
  const Fixture& f = gathered();
  std::vector<Draw> draws;
  for (uint64_t n = 0; n <= 6; ++n) draws.push_back(draw(f, [&] { f.rounds(n); }));
  // From one round on, the same blocks run apart from the loop's, once per round.
  EXPECT_EQ(draws[1].signature, draws[3].signature);
  EXPECT_EQ(draws[3].signature, draws[5].signature);
  EXPECT_EQ(draws[2].signature, draws[4].signature);
  EXPECT_EQ(draws[4].signature, draws[6].signature);
  EXPECT_NE(draws[1].signature, draws[2].signature);
  int64_t per_round = draws[2].fuel - draws[1].fuel;
  EXPECT_GT(per_round, 0);
  for (uint64_t n = 1; n < 6; ++n) EXPECT_EQ(draws[n + 1].fuel - draws[n].fuel, per_round);

  // The same call draws the same each time; twice in a row it folds nothing.
  EXPECT_EQ(draw(f, [&] { f.strides(77); }), draw(f, [&] { f.strides(77); }));
  EXPECT_EQ(draw(f, [&] { f.knapsack(90); f.knapsack(90); }).signature, 0u);
  EXPECT_EQ(f.pending_fuel(), 0);
  EXPECT_EQ(f.pending_signature(), 0u);
}

// Charging call-free loops where they are left must come to exactly what charging each
// of their blocks each time it runs gives.
TEST(GatheredLoops, DrawWhatChargingEveryBlockDraws) {
  std::vector<uint64_t> inputs;
  for (uint64_t n = 0; n <= 130; ++n) inputs.push_back(n);
  for (uint64_t n : {200, 999, 1000, 4097, 65536}) inputs.push_back(n);
  using Call = std::function<uint64_t(const Fixture&, uint64_t)>;
  std::vector<std::pair<const char*, Call>> calls = {
      {"rounds", [](const Fixture& f, uint64_t n) { return f.rounds(n); }},
      {"branchy", [](const Fixture& f, uint64_t n) { return f.branchy(n); }},
      {"strides", [](const Fixture& f, uint64_t n) { return f.strides(n); }},
      {"knapsack", [](const Fixture& f, uint64_t n) { return static_cast<uint64_t>(f.knapsack(n)); }},
  };
  for (const auto& named : calls) {
    const char* name = named.first;
    for (uint64_t n : inputs) {
      SCOPED_TRACE(std::string(name) + "(" + std::to_string(n) + ")");
      uint64_t result_gathered = 0, result_per_block = 1;
      Draw a = draw(gathered(), [&] { result_gathered = named.second(gathered(), n); });
      Draw b = draw(per_block(), [&] { result_per_block = named.second(per_block(), n); });
      EXPECT_EQ(result_gathered, result_per_block);
      EXPECT_EQ(a, b);
      EXPECT_GT(a.fuel, 0);
    }
  }
}

TEST(FaultPath, ChargesAreCommittedByTheNextReturn) {
  for (const Fixture* f : {&gathered(), &per_block()}) {
    int64_t memory = *f->curr_memory;
    int64_t host_bytes = qkp_host::allocator_calls().live_bytes;
    int64_t host_allocations = qkp_host::allocator_calls().zeroed_allocations;
    std::vector<Draw> faults;
    testing::internal::CaptureStderr();
    for (uint64_t rounds = 1; rounds <= 4; ++rounds) {
      int outcome = -1;
      faults.push_back(draw(*f, [&] { outcome = f->fault_guard(4, 9, rounds); }));
      EXPECT_EQ(outcome, 1);
      // Nothing of the path is left pending, and the buffers were released on the way.
      EXPECT_EQ(f->pending_fuel(), 0);
      EXPECT_EQ(f->pending_signature(), 0u);
      EXPECT_EQ(*f->curr_memory, memory);
      EXPECT_EQ(qkp_host::allocator_calls().live_bytes, host_bytes);
    }
    // Two buffers a call, from the host's allocator: the guard's and the one held below it.
    EXPECT_EQ(qkp_host::allocator_calls().zeroed_allocations - host_allocations, 8);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("the len is 4 but the index is 9"), std::string::npos) << report;
    // The rounds of work done by the function that never returned are all charged.
    int64_t per_round = faults[1].fuel - faults[0].fuel;
    EXPECT_GT(per_round, 0);
    EXPECT_EQ(faults[2].fuel - faults[1].fuel, per_round);
    EXPECT_EQ(faults[3].fuel - faults[2].fuel, per_round);
    EXPECT_EQ(faults[0].signature, faults[2].signature);

    int outcome = -1;
    Draw clean = draw(*f, [&] { outcome = f->fault_guard(4, 2, 1); });
    EXPECT_EQ(outcome, 0);
    EXPECT_NE(clean, faults[0]);
  }
  EXPECT_EQ(draw(gathered(), [] { gathered().fault_guard(4, 9, 3); }),
            draw(per_block(), [] { per_block().fault_guard(4, 9, 3); }));
}

TEST(Threads, ConcurrentCommitsLoseNoFuelAndFoldEverySignature) {
  const Fixture& f = gathered();
  constexpr int kThreads = 8;
  int64_t expected_fuel = 0;
  uint64_t expected_signature = 0;
  for (int t = 0; t < kThreads; ++t) {
    Draw one = draw(f, [&] { f.rounds(static_cast<uint64_t>(t) + 1); });
    int calls = 2000 + t;
    expected_fuel += one.fuel * calls;
    if (calls % 2 == 1) expected_signature ^= one.signature;
  }
  Draw all = draw(f, [&] {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int k = 0; k < 2000 + t; ++k) f.rounds(static_cast<uint64_t>(t) + 1);
      });
    }
    for (std::thread& thread : threads) thread.join();
  });
  EXPECT_EQ(all.fuel, expected_fuel);
  EXPECT_EQ(all.signature, expected_signature);
}

// A request that no allocator can meet (with the block's header, more than half of the
// address space) is answered with null by the nothrow forms: no fault, no report, nothing
// counted. Just below the limit of each alignment and the largest alignment of all.
TEST(NothrowOperatorNew, AnswersAnImpossibleSizeWithNullAndPrintsNothing) {
  const Fixture& f = gathered();
  struct Request {
    uint64_t size;
    uint64_t align;
  };
  const uint64_t half = SIZE_MAX / 2;
  for (Request r : {Request{SIZE_MAX, 0}, {half, 0}, {half - 15, 0}, {half - 63, 64},
                    {1, uint64_t{1} << 63}}) {
    SCOPED_TRACE(testing::Message() << "size " << r.size << " align " << r.align);
    int64_t memory = *f.curr_memory;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.nothrow_new_is_null(r.size, r.align));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(*f.curr_memory, memory);
  }
  EXPECT_FALSE(f.nothrow_new_is_null(100, 0));
  EXPECT_FALSE(f.nothrow_new_is_null(100, 4096));
}

}  // namespace
