// What both fuzz targets share: the loaded module, a host-side instance whose lists the
// target shapes freely, and one checked call of entry_point.
//
// Every call must end in one of two ways: success with exactly one save of an ascending,
// duplicate-free selection of indices below num_items, or the fixed panic error with no
// save at all. Either way the hyperparameter text has been released exactly once and the
// module's memory counter stands where it started, less the text's capacity. Any other
// outcome aborts, which libFuzzer records as a crash.
#pragma once
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "host/harness.h"

namespace qkp_fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline qkp_host::Module& module() {
  static qkp_host::Module loaded = qkp_host::load_module(QKP_MODULE_PATH);
  return loaded;
}

// An instance as a host lays it out: every list owns an exact-size buffer (so a read past
// its end lands in a sanitizer red zone), and an empty list carries a dangling, aligned,
// non-null pointer that must never be read.
struct HostChallenge {
  std::vector<uint32_t> weights;
  std::vector<uint32_t> values;
  std::vector<std::vector<int32_t>> rows;
  uint8_t seed[32] = {};
  uint64_t num_items = 0;
  uint32_t max_weight = 0;

  std::vector<QkpList> row_records;
  QkpChallenge record{};

  template <class T>
  static QkpList list_of(std::vector<T>& items) {
    void* data = items.empty() ? reinterpret_cast<void*>(alignof(T)) : items.data();
    return QkpList{items.size(), data, items.size()};
  }

  // Lays out the record; call after the last change to the vectors.
  const QkpChallenge& finish() {
    for (auto& row : rows) row.shrink_to_fit();
    weights.shrink_to_fit();
    values.shrink_to_fit();
    row_records.clear();
    for (auto& row : rows) row_records.push_back(list_of(row));
    row_records.shrink_to_fit();
    record = QkpChallenge{};
    record.weights = list_of(weights);
    record.values = list_of(values);
    record.interaction_values = list_of(row_records);
    std::memcpy(record.seed, seed, sizeof seed);
    record.num_items = num_items;
    record.max_weight = max_weight;
    return record;
  }
};

struct Outcome {
  bool solved = false;
  std::vector<uint64_t> items;
};

// Calls entry_point with the text (absent when nullopt); the text's buffer is allocated
// with extra_capacity spare bytes beyond its length, as a host's growable string may be.
inline Outcome checked_call(const QkpChallenge& challenge, std::optional<std::string_view> text,
                            uint64_t extra_capacity = 0) {
  const int64_t live_before = qkp_host::allocator_calls().live_bytes.load();

  QkpText hyperparameters = qkp_host::no_text();
  int64_t text_capacity = 0;
  if (text) {
    uint64_t capacity = text->size() + extra_capacity;
    hyperparameters = QkpText{capacity, nullptr, text->size()};
    if (capacity != 0) {
      hyperparameters.data = static_cast<uint8_t*>(__host_alloc(capacity, 1));
      if (!text->empty()) std::memcpy(hyperparameters.data, text->data(), text->size());
    }
    text_capacity = static_cast<int64_t>(capacity);
  }
  const uint8_t* const text_block = hyperparameters.data;

  qkp_host::SolveOptions options;
  // The module releases the text before it starts solving: by the save, the buffer is
  // freed memory (AddressSanitizer keeps freed blocks poisoned for a while).
  options.on_save = [&](const QkpSolution&) {
    if (text_capacity != 0 && !__asan_address_is_poisoned(text_block))
      fail("the text was still allocated when the solution was saved");
  };
  qkp_host::SolveResult call = qkp_host::solve_once(module(), challenge, hyperparameters, options);

  Outcome outcome;
  if (!call.failed) {
    if (call.saves != 1) fail("a successful call did not save exactly once");
    for (size_t k = 0; k < call.items.size(); ++k) {
      if (call.items[k] >= challenge.num_items) fail("saved index not below num_items");
      if (k > 0 && call.items[k] <= call.items[k - 1]) fail("saved items not ascending");
    }
    outcome.solved = true;
    outcome.items = std::move(call.items);
  } else {
    if (call.saves != 0) fail("a failed call saved a solution");
    if (call.message != QKP_PANIC_MESSAGE) fail("unexpected error message");
  }
  if (call.memory_change != -text_capacity)
    fail("__curr_memory_usage did not return to its start less the text's capacity");
  if (qkp_host::allocator_calls().live_bytes.load() != live_before)
    fail("host blocks left allocated (the text, or module memory)");
  return outcome;
}

}  // namespace qkp_fuzz
