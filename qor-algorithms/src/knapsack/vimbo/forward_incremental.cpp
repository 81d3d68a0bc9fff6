// Forward incremental construction: repeated best insertion by a chosen score, with a
// jittered score and an occasional second-best pick in the randomised modes.
#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

struct Scored {
  uint64_t item;
  int64_t score;
};

// Modes 0 to 3 leave rng_state alone; mode 4 and the default draw once per call. With gain 50 and
// weight 20 the ratio is 2500: mode 3 gives 2560, mode 4 gives 2500 to 2531, and the default gives
// 2500 to 2627.
int64_t score_of(uint64_t score_mode, int32_t gain, uint32_t weight, uint64_t& rng_state) {
  uint64_t c = static_cast<uint64_t>(gain);  // at least 1 for every candidate
  uint64_t ratio = c * 1000 / (weight == 0 ? 1 : weight);
  switch (score_mode) {
    case 2:
      return static_cast<int64_t>(c);
    case 3:
      return static_cast<int64_t>(ratio + 3 * static_cast<uint64_t>(weight));
    case 0:
    case 1:
      return static_cast<int64_t>(ratio);
    case 4:
      return static_cast<int64_t>(ratio + ((rng_step(rng_state) >> 32) & 31));
    default:
      return static_cast<int64_t>(ratio + ((rng_step(rng_state) >> 32) & 127));
  }
}

}  // namespace

// A zero word maps to itself, so the jitter varies only from a nonzero state, which never reaches
// zero.
uint64_t rng_step(uint64_t& rng_state) {
  uint64_t x = rng_state;
  x ^= x << 7;
  x ^= x >> 9;
  x ^= x << 8;
  rng_state = x;
  return x;
}

void construct_forward_incremental(State& state, uint64_t score_mode, uint64_t& rng_state) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  // Needs total_weight at or below max_weight, since the unsigned subtraction would otherwise wrap
  // to a huge room.
  uint32_t remaining = challenge.max_weight - state.total_weight;
  if (remaining == 0 || n == 0) return;
  // These checks cover the unchecked pointer reads below; n is nonzero here, so n - 1 cannot wrap.
  if (state.selected.size() < n) qkp::raise_index_fault(n - 1, state.selected.size(), __FILE__, __LINE__);
  if (state.contrib.size() < n) qkp::raise_index_fault(n - 1, state.contrib.size(), __FILE__, __LINE__);
  if (challenge.weights.size() < n) {
    qkp::raise_index_fault(n - 1, challenge.weights.size(), __FILE__, __LINE__);
  }
  const bool* selected = state.selected.data();
  const int32_t* contrib = state.contrib.data();
  const uint32_t* weights = challenge.weights.data();
  for (;;) {
    Scored best{0, INT64_MIN};
    Scored second{0, INT64_MIN};
    bool have_best = false;
    bool have_second = false;
    for (uint64_t i = 0; i < n; ++i) {
      if (selected[i] || weights[i] > remaining || contrib[i] < 1) continue;
      int64_t score = score_of(score_mode, contrib[i], weights[i], rng_state);
      // The strict test leaves a tie with the lower index, and the tied item can still become
      // second. Scores 5, 9, 7 give best 9 and second 7.
      if (score > best.score) {
        if (have_best) {
          second = best;
          have_second = true;
        }
        best = {i, score};
        have_best = true;
      } else if (score > second.score) {
        second = {i, score};
        have_second = true;
      }
    }
    if (!have_best) return;
    uint64_t chosen = best.item;
    // The second-best item is taken when the masked bits are zero: one value in four in mode 4,
    // one in two above it. Without a second candidate nothing is drawn.
    if (score_mode >= 4 && have_second) {
      uint64_t mask = score_mode == 4 ? 3 : 1;
      if (((rng_step(rng_state) >> 32) & mask) == 0) chosen = second.item;
    }
    state.add_item(chosen);
    remaining = challenge.max_weight - state.total_weight;
    if (remaining == 0) return;
  }
}

}  // namespace qor_algorithms::knapsack::vimbo
