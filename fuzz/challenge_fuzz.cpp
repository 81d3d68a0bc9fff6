// The Challenge record from the fuzzer's bytes: lists shorter or longer than num_items,
// ragged and short rows, n = 0, huge num_items over short lists, weights summing past
// 2^32, zero weights, asymmetric tables and gains near the 32-bit limits. Lists hold at
// most 64 entries, so every solve is quick.
//
// Input layout (FuzzedDataProvider): base length L, a shape byte, scale bytes, max_weight,
// an optional hyperparameter choice, the seed, then the entries.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_host.h"

namespace {

constexpr size_t kMaxLength = 64;
// The dynamic programme's table grows with min(max_weight, total weight); bounding that
// keeps each solve fast without keeping weights or the capacity small on their own.
constexpr uint64_t kMaxProgrammeCapacity = 1024;

constexpr uint64_t kHugeCounts[] = {97,          1ULL << 20, 1ULL << 32, 1ULL << 40,
                                    1ULL << 61,  1ULL << 62, 1ULL << 63, UINT64_MAX};

const char* const kTexts[] = {R"({"n_perturbation_rounds":2})", R"({"beta":0.3})",
                              R"({"n_perturbation_rounds":0,"perturbation_strength_base":40})"};

uint64_t mix(uint64_t& x) {
  x += 0x9e3779b97f4a7c15ULL;
  uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// A 32-bit quantity on one of four scales: zero, small, anything, or near the top.
uint32_t scaled(FuzzedDataProvider& in, uint8_t scale) {
  switch (scale & 3) {
    case 0: return 0;
    case 1: return in.ConsumeIntegralInRange<uint32_t>(0, 64);
    case 2: return in.ConsumeIntegral<uint32_t>();
    default: return UINT32_MAX - in.ConsumeIntegralInRange<uint32_t>(0, 16);
  }
}

size_t length_or(FuzzedDataProvider& in, bool deviates, size_t base) {
  return deviates ? in.ConsumeIntegralInRange<size_t>(0, kMaxLength) : base;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qkp_fuzz::module();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t base = in.ConsumeIntegralInRange<size_t>(0, kMaxLength);
  const uint8_t shape = in.ConsumeIntegral<uint8_t>();
  const uint8_t weight_scale = in.ConsumeIntegral<uint8_t>();
  const uint8_t value_scale = in.ConsumeIntegral<uint8_t>();
  const uint8_t table_mode = in.ConsumeIntegral<uint8_t>();

  qkp_fuzz::HostChallenge c;
  c.weights.resize(length_or(in, shape & 1, base));
  c.values.resize(length_or(in, shape & 2, base));
  c.rows.resize(length_or(in, shape & 4, base));
  for (auto& row : c.rows) row.resize(length_or(in, shape & 8, base));
  switch ((shape >> 4) & 3) {
    case 0: c.num_items = base; break;
    case 1: c.num_items = base + in.ConsumeIntegralInRange<uint64_t>(0, 3); break;
    case 2: c.num_items = base - in.ConsumeIntegralInRange<uint64_t>(0, base < 3 ? base : 3); break;
    default: c.num_items = kHugeCounts[in.ConsumeIntegralInRange<size_t>(0, 7)]; break;
  }
  c.max_weight = in.ConsumeIntegral<uint32_t>();
  const int text_choice = in.ConsumeIntegralInRange<int>(-1, 2);
  in.ConsumeData(c.seed, sizeof c.seed);

  // Each weight and value on its own scale when the scale byte's high bit asks for it.
  for (auto& w : c.weights) w = scaled(in, weight_scale & 0x80 ? in.ConsumeIntegral<uint8_t>() : weight_scale);
  for (auto& v : c.values) v = scaled(in, value_scale & 0x80 ? in.ConsumeIntegral<uint8_t>() : value_scale);

  // Table entries: from the input directly, or from a generator seeded by it for dense
  // tables; mirrored to a symmetric zero-diagonal table when asked; on a small or a full
  // signed 32-bit range.
  uint64_t x = in.ConsumeIntegral<uint64_t>();
  const bool generated = table_mode & 1, symmetric = table_mode & 2, full_range = table_mode & 4;
  for (size_t i = 0; i < c.rows.size(); ++i) {
    for (size_t j = 0; j < c.rows[i].size(); ++j) {
      uint32_t raw = generated ? static_cast<uint32_t>(mix(x)) : in.ConsumeIntegral<uint32_t>();
      c.rows[i][j] = full_range ? static_cast<int32_t>(raw) : static_cast<int32_t>(raw % 33) - 16;
    }
  }
  if (symmetric) {
    for (size_t i = 0; i < c.rows.size(); ++i) {
      for (size_t j = 0; j < c.rows[i].size(); ++j) {
        if (i == j) c.rows[i][j] = 0;
        else if (j < c.rows.size() && i < c.rows[j].size()) c.rows[j][i] = c.rows[i][j];
      }
    }
  }

  uint64_t total_weight = 0;
  for (uint32_t w : c.weights) total_weight += w;
  if (c.max_weight > kMaxProgrammeCapacity && total_weight > kMaxProgrammeCapacity)
    c.max_weight %= kMaxProgrammeCapacity + 1;

  c.finish();
  std::optional<std::string_view> text;
  if (text_choice >= 0) text = kTexts[text_choice];
  qkp_fuzz::Outcome outcome = qkp_fuzz::checked_call(c.record, text);

  // A well-formed instance whose weights are all at least 1 and sum below 2^32 (so no
  // 32-bit weight sum wraps) must get a selection within the capacity.
  bool well_formed = c.num_items == base && c.weights.size() == base && c.values.size() == base &&
                     c.rows.size() == base && symmetric && total_weight < (1ULL << 32);
  for (size_t i = 0; well_formed && i < base; ++i)
    well_formed = c.rows[i].size() == base && c.weights[i] >= 1;
  if (outcome.solved && well_formed) {
    uint64_t selected_weight = 0;
    for (uint64_t i : outcome.items) selected_weight += c.weights[i];
    if (selected_weight > c.max_weight) qkp_fuzz::fail("selection over the capacity");
  }
  return 0;
}
