// Several host threads in the module at once. Each call's selection, fuel and signature
// are fixed by its instance and settings, and the shared words change only by atomic
// read-modify-write: so after a concurrent run the selections equal the single-threaded
// ones, the fuel drawn is the exact sum of the single-threaded charges, the signature
// has moved by the exclusive-or of the single-threaded changes, and the memory counters
// account every call exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/harness.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 25;

// An instance in host memory: symmetric interactions with a zero diagonal.
struct HostInstance {
  std::vector<uint32_t> weights;
  std::vector<uint32_t> values;
  std::vector<std::vector<int32_t>> rows;
  std::vector<QkpList> row_records;
  QkpChallenge record{};

  HostInstance(uint64_t n, uint64_t stream, int nonzero_per_mille) {
    uint64_t x = stream * 0x9e3779b97f4a7c15ULL + 1;
    auto next = [&x] {
      uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      return z ^ (z >> 31);
    };
    rows.assign(n, std::vector<int32_t>(n, 0));
    uint64_t total_weight = 0;
    for (uint64_t i = 0; i < n; ++i) {
      weights.push_back(static_cast<uint32_t>(1 + next() % 50));
      values.push_back(static_cast<uint32_t>(next() % 100));
      total_weight += weights.back();
      for (uint64_t j = 0; j < i; ++j) {
        if (static_cast<int>(next() % 1000) >= nonzero_per_mille) continue;
        rows[i][j] = rows[j][i] = static_cast<int32_t>(next() % 61) - 20;
      }
    }
    for (auto& row : rows) row_records.push_back(QkpList{n, row.data(), n});
    record.weights = QkpList{n, weights.data(), n};
    record.values = QkpList{n, values.data(), n};
    record.interaction_values = QkpList{n, row_records.data(), n};
    for (int k = 0; k < 32; ++k) record.seed[k] = static_cast<uint8_t>(next());
    record.num_items = n;
    record.max_weight = static_cast<uint32_t>(total_weight * 2 / 5);
  }
};

struct Case {
  const HostInstance* instance;
  std::optional<std::string> text;
};

// What one call did: its selection and how it moved the shared words.
struct Effect {
  std::vector<uint64_t> items;
  int64_t fuel_drawn = 0;
  uint64_t signature_change = 0;
  int64_t total_memory_added = 0;
  int64_t text_capacity = 0;
};

QkpText text_of(const Case& c) { return c.text ? qkp_host::make_text(*c.text) : qkp_host::no_text(); }

void expect_one_save(const qkp_host::CallResult& result) {
  if (result.failed) ADD_FAILURE() << result.message;
  if (result.saves != 1) ADD_FAILURE() << "saved " << result.saves << " times";
}

// A call from one of the threads: it touches none of the shared words itself.
std::vector<uint64_t> call(const qkp_host::Module& module, const Case& c) {
  qkp_host::CallResult result = qkp_host::call_entry_point(module, c.instance->record, text_of(c));
  expect_one_save(result);
  return result.items;
}

// A call on its own, under the budget that the test set for the whole run.
Effect call_alone(const qkp_host::Module& module, const Case& c) {
  qkp_host::SolveResult solved =
      qkp_host::solve_once(module, c.instance->record, text_of(c), {.budget = std::nullopt});
  expect_one_save(solved);
  Effect effect{solved.items, solved.fuel_drawn, solved.signature_change, solved.total_memory_added,
                c.text ? static_cast<int64_t>(c.text->size()) : 0};
  EXPECT_EQ(solved.memory_change, -effect.text_capacity);
  return effect;
}

TEST(ConcurrentHosts, EightThreadsMatchTheSingleThreadedCallsWordForWord) {
  qkp_host::Module module = qkp_host::load_module(QKP_MODULE_PATH);
  *module.fuel_remaining = INT64_MAX / 2;  // the host's budget for the whole test

  const HostInstance dense(40, 1, 700), sparse(64, 2, 40), medium(90, 3, 250);
  const std::vector<Case> cases = {
      {&dense, std::nullopt},
      {&dense, R"({"n_perturbation_rounds": 6, "beta": 0.2})"},
      {&sparse, std::nullopt},
      {&sparse, R"({"perturbation_strength_base": 5})"},
      {&medium, std::nullopt},
      {&medium, R"({"n_perturbation_rounds": 3, "perturbation_strength_base": 2, "beta": 0.1})"},
  };

  std::vector<Effect> alone;
  for (const Case& c : cases) alone.push_back(call_alone(module, c));
  for (const Case& c : cases) {  // a repeat moves the words by exactly as much again
    Effect again = call_alone(module, c);
    const Effect& first = alone[&c - cases.data()];
    EXPECT_EQ(again.items, first.items);
    EXPECT_EQ(again.fuel_drawn, first.fuel_drawn);
    EXPECT_EQ(again.signature_change, first.signature_change);
    EXPECT_EQ(again.total_memory_added, first.total_memory_added);
  }
#if QKP_METERED
  for (const Effect& e : alone) EXPECT_GT(e.fuel_drawn, 0);
#endif

  // One schedule cycles through the cases; thread t makes its calls t·K to t·K + K − 1
  // (K calls per thread). Some cases run an odd number of times, so the signature check
  // cannot pass by changes cancelling in pairs.
  auto case_of = [&](int t, int k) { return (t * kCallsPerThread + k) % cases.size(); };
  int64_t expected_fuel = 0, expected_total = 0, expected_released = 0;
  uint64_t expected_change = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kCallsPerThread; ++k) {
      const Effect& e = alone[case_of(t, k)];
      expected_fuel += e.fuel_drawn;
      expected_change ^= e.signature_change;
      expected_total += e.total_memory_added;
      expected_released += e.text_capacity;
    }
  }
#if QKP_METERED
  EXPECT_NE(expected_change, 0u);
#endif

  const int64_t fuel = *module.fuel_remaining;
  const uint64_t signature = *module.runtime_signature;
  const int64_t total = *module.total_memory_usage;
  const int64_t current = *module.curr_memory_usage;
  const int64_t host_live = qkp_host::allocator_calls().live_bytes.load();

  std::vector<std::vector<std::vector<uint64_t>>> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int k = 0; k < kCallsPerThread; ++k) seen[t].push_back(call(module, cases[case_of(t, k)]));
    });
  }
  for (auto& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kCallsPerThread; ++k) {
      EXPECT_EQ(seen[t][k], alone[case_of(t, k)].items) << "thread " << t << ", call " << k;
    }
  }
  EXPECT_EQ(fuel - *module.fuel_remaining, expected_fuel);
  EXPECT_EQ(signature ^ *module.runtime_signature, expected_change);
  EXPECT_EQ(*module.total_memory_usage - total, expected_total);
  EXPECT_EQ(*module.curr_memory_usage, current - expected_released);
  EXPECT_EQ(qkp_host::allocator_calls().live_bytes.load(), host_live);
}

}  // namespace
