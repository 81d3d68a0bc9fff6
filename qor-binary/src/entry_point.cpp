// The module's exported functions: the solve entry and the help text.
#include <cstddef>
#include <optional>

#include "include/qkp/module.h"
#include "metering/memory.h"
#include "qor-algorithms/src/knapsack/vimbo/mod.h"
#include "qor-binary/src/json_reader.h"
#include "qor-challenges/src/error.h"
#include "qor-challenges/src/fault.h"

#define QKP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qor_challenges::knapsack::Challenge;
using qor_challenges::knapsack::Solution;

// The host's records are read as the module's own: the layouts are the same.
static_assert(sizeof(QkpChallenge) == sizeof(Challenge) && alignof(QkpChallenge) == alignof(Challenge));
static_assert(offsetof(QkpChallenge, weights) == offsetof(Challenge, weights));
static_assert(offsetof(QkpChallenge, values) == offsetof(Challenge, values));
static_assert(offsetof(QkpChallenge, interaction_values) == offsetof(Challenge, interaction_values));
static_assert(offsetof(QkpChallenge, seed) == offsetof(Challenge, seed));
static_assert(offsetof(QkpChallenge, num_items) == offsetof(Challenge, num_items));
static_assert(offsetof(QkpChallenge, max_weight) == offsetof(Challenge, max_weight));
static_assert(sizeof(QkpList) == sizeof(qkp::List<uint32_t>));
static_assert(offsetof(QkpList, capacity) == offsetof(qkp::List<uint32_t>, capacity));
static_assert(offsetof(QkpList, data) == offsetof(qkp::List<uint32_t>, ptr));
static_assert(offsetof(QkpList, length) == offsetof(qkp::List<uint32_t>, length));
static_assert(sizeof(QkpSolution) == sizeof(Solution));

// The hyperparameter text taken over from the host; its buffer goes back to the host
// allocator exactly once, when the holder goes out of scope or a fault unwinds past it.
struct OwnedText {
  uint64_t capacity;
  uint8_t* data;
  uint64_t length;

  explicit OwnedText(const QkpText& text)
      : capacity(text.capacity), data(text.data), length(text.length) {}
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() {
    if (capacity != 0) qkp::mem::release(data, capacity, 1);
  }
};

QkpErrorHandle run(const QkpChallenge* challenge, QkpSaveFunction save_solution,
                   const QkpText* hyperparameters) {
  const auto& instance = *reinterpret_cast<const Challenge*>(challenge);
  std::optional<qor_algorithms::HyperparameterMap> map;
  if (hyperparameters->capacity != QKP_NO_TEXT) {
    OwnedText text(*hyperparameters);
    map.emplace(qor_binary::read_hyperparameters(text.data, text.length));
  }  // the text is released here, before solving starts
  return qor_algorithms::knapsack::vimbo::solve_challenge(instance, save_solution,
                                                         map ? &*map : nullptr);
}

}  // namespace

QKP_EXPORT QkpErrorHandle entry_point(const QkpChallenge* challenge, QkpSaveFunction save_solution,
                                      QkpText* hyperparameters) {
  try {
    return run(challenge, save_solution, hyperparameters);
  } catch (...) {
    // The fault's report is on standard error; everything held has been released.
    return qkp::new_error(QKP_PANIC_MESSAGE);
  }
}

QKP_EXPORT void help() {
  try {
    qor_algorithms::knapsack::vimbo::help();
  } catch (...) {
    // Standard output cannot be written; there is no one to tell.
  }
}
