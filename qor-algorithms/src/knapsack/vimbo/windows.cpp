// Density labels (bucket numbers of a ranking by gain per unit of weight) and the three
// windows of items around the label at which the densest items fill the capacity.
#include <algorithm>
#include <bit>

#include "qor-algorithms/src/knapsack/vimbo/mod.h"

namespace qor_algorithms::knapsack::vimbo {
namespace {

// The ratio's bits as an unsigned key whose ascending order is the ratio's descending
// order, equal ratios giving equal keys (−0 counts as +0; ratios are never NaN).
uint64_t descending_key(double ratio) {
  uint64_t bits = std::bit_cast<uint64_t>(ratio + 0.0);
  uint64_t ascending = bits >> 63 != 0 ? ~bits : bits | (uint64_t{1} << 63);
  return ~ascending;
}
uint64_t descending_key(float ratio) {
  uint32_t bits = std::bit_cast<uint32_t>(ratio + 0.0f);
  uint32_t ascending = bits >> 31 != 0 ? ~bits : bits | (uint32_t{1} << 31);
  return ~ascending;
}

struct KeyedItem {
  uint64_t key;
  uint64_t item;
};

// Sorts by key, equal keys keeping their order: a least-significant-digit radix sort by
// bytes, which compares nothing and so makes the same permutation as a stable sort,
// without a branch per comparison. Bytes that all keys share are skipped. The key's
// width is a constant, so that the byte loops unroll and the loop over the entries holds
// no inner loop (the metering then charges it once when it is left).
template <unsigned KeyBytes>
void stable_sort_by_key(List<KeyedItem>& entries) {
  constexpr unsigned key_bytes = KeyBytes;
  const uint64_t n = entries.size();
  // One histogram per byte, on the heap: a stack frame beyond 4 KiB would lengthen the
  // epilogue that must follow the commit directly.
  List<uint64_t> histograms = List<uint64_t>::zeroed(key_bytes * 256);
  uint64_t* counts = histograms.data();
  for (const KeyedItem& entry : entries) {
    for (unsigned b = 0; b < key_bytes; ++b) ++counts[b * 256 + ((entry.key >> (8 * b)) & 0xFF)];
  }
  List<KeyedItem> spare;
  KeyedItem* from = entries.data();
  KeyedItem* to = resized_for_writing(spare, n);
  for (unsigned b = 0; b < key_bytes; ++b) {
    uint64_t* count = counts + b * 256;
    if (count[(from[0].key >> (8 * b)) & 0xFF] == n) continue;
    uint64_t start = 0;
    for (unsigned d = 0; d < 256; ++d) {
      uint64_t size = count[d];
      count[d] = start;
      start += size;
    }
    for (uint64_t k = 0; k < n; ++k) to[count[(from[k].key >> (8 * b)) & 0xFF]++] = from[k];
    std::swap(from, to);
  }
  if (from != entries.data()) std::copy(from, from + n, entries.data());
}

// Labels items 0 to n − 1 by their rank in descending order of ratio_of(i), a Ratio: the
// c densest share the largest label, the c least dense label 1. Equal ratios keep
// ascending index order.
template <class Ratio, class RatioOf>
List<uint64_t> label_by_rank(uint64_t n, uint64_t k, RatioOf&& ratio_of) {
  List<uint64_t> labels = List<uint64_t>::zeroed(n);
  if (n == 0) return labels;
  List<KeyedItem> order;
  KeyedItem* next = resized_for_writing(order, n);
  for (uint64_t i = 0; i < n; ++i) next[i] = {descending_key(Ratio{ratio_of(i)}), i};
  stable_sort_by_key<sizeof(Ratio)>(order);
  uint64_t c = bucket_size(n, k);
  for (uint64_t r = 0; r < n; ++r) {
    labels[order.data()[r].item] = (n - 1 - r) / c + 1;
  }
  return labels;
}

}  // namespace

List<int64_t> compute_total_interaction(const Challenge& challenge) {
  uint64_t n = challenge.num_items;
  List<int64_t> totals = List<int64_t>::zeroed(n);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t sum = 0;  // signed 64-bit sum, wrapping written through unsigned
    for (int32_t entry : challenge.interaction_values[i]) {
      sum += static_cast<uint64_t>(static_cast<int64_t>(entry));
    }
    totals[i] = static_cast<int64_t>(sum);
  }
  return totals;
}

List<uint64_t> compute_specialitems_from_interaction(const Challenge& challenge,
                                                     const List<int64_t>& total_interaction,
                                                     uint64_t k) {
  return label_by_rank<float>(challenge.num_items, k, [&](uint64_t i) {
    float interaction = static_cast<float>(total_interaction[i]);
    uint32_t weight = challenge.weights[i];
    return weight == 0 ? interaction * 1000.0f : interaction / static_cast<float>(weight);
  });
}

List<uint64_t> compute_specialitems_from_contrib(const Challenge& challenge,
                                                 const List<int32_t>& contrib, uint64_t k) {
  return label_by_rank<double>(challenge.num_items, k, [&](uint64_t i) {
    double gain = static_cast<double>(contrib[i]);
    uint32_t weight = challenge.weights[i];
    return weight == 0 ? gain * 1000.0 : gain / static_cast<double>(weight);
  });
}

// Gives 10 for n up to 21, n / 2 from there to 100, and 50 beyond.
uint64_t bucket_count(uint64_t n) { return std::max<uint64_t>(std::min<uint64_t>(n / 2, 50), 10); }

// This is n / k rounded up: 120 items in 50 buckets give size 3, so only 40 labels are used. The
// lower bound of 1 keeps label_by_rank from dividing by zero.
uint64_t bucket_size(uint64_t n, uint64_t k) {
  return std::max<uint64_t>((n - 1 + k) / std::max<uint64_t>(k, 1), 1);
}

List<List<uint64_t>> group_by_specialitem(const List<uint64_t>& labels, uint64_t m) {
  uint64_t group_count = 2;
  if (!labels.empty()) group_count = *std::max_element(labels.begin(), labels.end()) + 2;
  List<uint64_t> sizes = List<uint64_t>::zeroed(group_count);
  for (uint64_t i = 0; i < m; ++i) sizes[labels[i]] += 1;
  auto groups = List<List<uint64_t>>::with_capacity(group_count);
  for (uint64_t g = 0; g < group_count; ++g) {
    groups.push(List<uint64_t>());
    resized_for_writing(groups.back(), sizes[g]);
  }
  // sizes now counts the members written so far.
  for (uint64_t g = 0; g < group_count; ++g) sizes.data()[g] = 0;
  for (uint64_t i = 0; i < m; ++i) {
    uint64_t label = labels.data()[i];
    groups.data()[label].data()[sizes.data()[label]++] = i;
  }
  return groups;
}

// Picks the label s for which the items labelled s or higher weigh closest to the capacity,
// whether over or under. Labels 1, 2, 3 with weights 4, 5, 6 and capacity 10 give sums 15, 11, 6
// for s = 1, 2, 3, so 2 wins at distance 1.
uint64_t find_specialitem_threshold(const List<uint64_t>& labels, const List<uint32_t>& weights,
                                    uint32_t max_weight) {
  if (labels.empty()) return 0;
  uint64_t top = *std::max_element(labels.begin(), labels.end());
  if (top == 0) return 0;
  // sums[s] ends as the weight of the items labelled s or higher, modulo 2^32.
  List<uint32_t> sums = List<uint32_t>::zeroed(top + 2);
  for (uint64_t p = 0; p < labels.size(); ++p) sums[labels[p]] += weights[p];
  // Runs downward so that sums[u] already includes all higher labels when it is passed on.
  for (uint64_t u = top; u >= 1; --u) sums[u - 1] += sums[u];
  uint64_t best_label = 0;
  uint32_t best_distance = UINT32_MAX;
  for (uint64_t s = 0; s <= top + 1; ++s) {
    uint32_t above = sums[s];
    uint32_t distance = above > max_weight ? above - max_weight : max_weight - above;
    // The strict comparison keeps the smallest label on a tie, so 0 is returned when labels start
    // at 1 and all items together weigh less than the capacity.
    if (distance < best_distance) {
      best_distance = distance;
      best_label = s;
    }
  }
  return best_label;
}

uint64_t window_margin(uint64_t n) {
  if (n <= kMaxSmallItems) return 5;
  if (n <= 1200) return 4;
  return 3;
}

void set_windows_from_specialitems(State& state, const List<uint64_t>& labels, uint64_t threshold) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  uint64_t margin = window_margin(n);
  uint64_t lo = threshold < margin ? 0 : threshold - margin;
  uint64_t hi = threshold + margin;
  // Counted first, then written, so that no entry costs a call.
  uint64_t above_count = 0;
  uint64_t below_count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t label = labels[i];
    above_count += label > hi ? 1 : 0;
    below_count += label <= hi && label < lo ? 1 : 0;
  }
  uint64_t* above = resized_for_writing(state.above_window, above_count);
  uint64_t* below = resized_for_writing(state.below_window, below_count);
  uint64_t* inside = resized_for_writing(state.in_window, n - above_count - below_count);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t label = labels.data()[i];
    if (label > hi) {
      *above++ = i;
    } else if (label < lo) {
      *below++ = i;
    } else {
      *inside++ = i;
    }
  }

  struct WeightedItem {
    uint32_t weight;
    uint64_t item;
  };
  const uint64_t m = state.in_window.size();
  List<WeightedItem> by_weight;
  WeightedItem* entry = resized_for_writing(by_weight, m);
  for (uint64_t item : state.in_window) *entry++ = {challenge.weights[item], item};
  std::stable_sort(by_weight.begin(), by_weight.end(),
                   [](const WeightedItem& a, const WeightedItem& b) { return a.weight < b.weight; });
  // One group per run of equal weights in the sorted pairs.
  List<WeightGroup> groups;
  for (uint64_t begin = 0; begin < m;) {
    const uint32_t weight = by_weight.data()[begin].weight;
    uint64_t end = begin + 1;
    while (end < m && by_weight.data()[end].weight == weight) ++end;
    groups.push(WeightGroup{weight, List<uint64_t>()});
    uint64_t* members = resized_for_writing(groups.back().items, end - begin);
    for (uint64_t k = begin; k < end; ++k) *members++ = by_weight.data()[k].item;
    begin = end;
  }
  state.window_weight_groups = std::move(groups);
}

// The windows reflect the gains at the time of this call; add_item and remove_item don't update
// them, so callers rebuild after larger changes.
void rebuild_windows(State& state) {
  const Challenge& challenge = *state.challenge;
  uint64_t n = challenge.num_items;
  if (n == 0) return;
  List<uint64_t> labels = compute_specialitems_from_contrib(challenge, state.contrib, bucket_count(n));
  uint64_t threshold = find_specialitem_threshold(labels, challenge.weights, challenge.max_weight);
  set_windows_from_specialitems(state, labels, threshold);
}

}  // namespace qor_algorithms::knapsack::vimbo
