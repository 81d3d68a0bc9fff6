// Forward incremental construction: repeated best insertion by a chosen score, with a
// jittered score and an occasional second-best pick in the randomised modes. Starts 3 and
// 4 build with kScoreRatio and kScoreGain on a fresh State; the hybrids complete their
// selections with kScoreJittered, the only draws from rng_state in a solve.
#include <algorithm>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

struct Scored {
  uint64_t item;
  int64_t score;
};

// The generator's step, the one rng_step takes: xorshift by 7, 9 and 8 bits.
uint64_t xorshift_step(uint64_t x) {
  x ^= x << 7;
  x ^= x >> 9;
  x ^= x << 8;
  return x;
}

// The best and second-best candidate of one scan; an equal score never displaces.
struct Leaders {
  Scored best{0, INT64_MIN};
  Scored second{0, INT64_MIN};
  bool have_best = false;
  bool have_second = false;

  void offer(uint64_t i, int64_t score) {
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
};

// Scores are ratio + extra (or the gain alone), ratio = (gain × 1000) ÷ max(weight, 1)
// in unsigned 64 bits. A candidate changes the leaders only when its score beats the
// second-best; for a score of ratio + extra that is ratio > T with T = second − extra,
// that is gain × 1000 ≥ (T + 1) · max(weight, 1) when T ≥ 0 (a product beyond 64 bits
// exceeds every gain × 1000) and always when T < 0. So the scan divides only for the
// few candidates that do change them. Scores are never negative, so an absent second
// counts as −1.
bool beats_second(uint64_t scaled_gain, uint64_t divisor, int64_t second, int64_t extra) {
  int64_t t = std::max<int64_t>(second, -1) - extra;
  uint64_t bound = 0;
  bool beyond = __builtin_mul_overflow(static_cast<uint64_t>(t) + 1, divisor, &bound);
  return (t < 0) | (!beyond & (scaled_gain >= bound));
}

// One scan of score mode Mode (a ScoreMode; kScoreRatio also for 0, kScoreWideJitter
// for 5 and above): the candidates are the unselected items that fit into remaining and
// whose gain is at least 1; in the jittered modes each candidate draws its jitter from
// rng_state, in index order. The loop has one branch per item, taken only for a candidate
// that beats the second-best.
template <int Mode>
Leaders scan(const bool* selected, const int32_t* contrib, const uint32_t* weights, uint64_t n,
             uint32_t remaining, uint64_t& rng_state) {
  Leaders leaders;
  uint64_t rng = rng_state;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t gain = contrib[i];
    const uint32_t weight = weights[i];
    const bool candidate = !selected[i] & (weight <= remaining) & (gain >= 1);
    int64_t extra = 0;
    if constexpr (Mode >= kScoreJittered) {
      uint64_t x = xorshift_step(rng);
      rng = candidate ? x : rng;
      extra = static_cast<int64_t>((x >> 32) & (Mode == kScoreJittered ? 31 : 127));
    } else if constexpr (Mode == kScoreRatioAndWeight) {
      extra = 3 * static_cast<int64_t>(weight);
    }
    const uint64_t scaled = static_cast<uint64_t>(gain) * 1000;
    const uint64_t divisor = weight == 0 ? 1 : weight;
    bool beats = false;
    if constexpr (Mode == kScoreGain) {
      beats = gain > std::max<int64_t>(leaders.second.score, -1);
    } else {
      beats = beats_second(scaled, divisor, leaders.second.score, extra);
    }
    if (candidate & beats) {
      int64_t score = Mode == kScoreGain ? gain : static_cast<int64_t>(scaled / divisor) + extra;
      leaders.offer(i, score);
    }
  }
  rng_state = rng;
  return leaders;
}

Leaders scan_by_mode(uint64_t score_mode, const bool* selected, const int32_t* contrib, const uint32_t* weights,
                     uint64_t n, uint32_t remaining, uint64_t& rng_state) {
  switch (score_mode) {
    case 0:
    case kScoreRatio:
      return scan<kScoreRatio>(selected, contrib, weights, n, remaining, rng_state);
    case kScoreGain:
      return scan<kScoreGain>(selected, contrib, weights, n, remaining, rng_state);
    case kScoreRatioAndWeight:
      return scan<kScoreRatioAndWeight>(selected, contrib, weights, n, remaining, rng_state);
    case kScoreJittered:
      return scan<kScoreJittered>(selected, contrib, weights, n, remaining, rng_state);
    default:
      return scan<kScoreWideJitter>(selected, contrib, weights, n, remaining, rng_state);
  }
}

}  // namespace

uint64_t rng_step(uint64_t& rng_state) {
  rng_state = xorshift_step(rng_state);
  return rng_state;
}

// Every insertion rescans all items with their gains as the last insertion left them. The
// construction ends when no candidate is left or the capacity is used up exactly, then
// even before zero-weight items of positive gain.
void construct_forward_incremental(State& state, uint64_t score_mode, uint64_t& rng_state) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  uint32_t remaining = challenge.max_weight - state.total_weight;
  if (remaining == 0 || n == 0) return;
  qkp::check_indices_below(n, state.selected.size());
  qkp::check_indices_below(n, state.contrib.size());
  qkp::check_indices_below(n, challenge.weights.size());
  const bool* selected = state.selected.data();
  const int32_t* contrib = state.contrib.data();
  const uint32_t* weights = challenge.weights.data();
  for (;;) {
    Leaders leaders = scan_by_mode(score_mode, selected, contrib, weights, n, remaining, rng_state);
    if (!leaders.have_best) return;
    uint64_t chosen = leaders.best.item;
    if (score_mode >= kScoreJittered && leaders.have_second) {
      uint64_t mask = score_mode == kScoreJittered ? 3 : 1;
      if (((rng_step(rng_state) >> 32) & mask) == 0) chosen = leaders.second.item;
    }
    state.add_item(chosen);
    remaining = challenge.max_weight - state.total_weight;
    if (remaining == 0) return;
  }
}

}  // namespace qor_algorithms::knapsack::vimbo
