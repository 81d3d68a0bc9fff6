// The hyperparameter text, byte for byte from the fuzzer, through entry_point on a small
// fixed instance. The buffer holds 0 to 2 spare bytes beyond the text (chosen by the
// input's length), so a release by length instead of capacity shows.
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "fuzz/fuzz_host.h"

namespace {

// A well-formed instance of 16 items: symmetric interactions, zero diagonal, weights 1
// to 40, capacity about 40% of the total weight.
const QkpChallenge& fixed_instance() {
  static qkp_fuzz::HostChallenge instance = [] {
    qkp_fuzz::HostChallenge c;
    const uint64_t n = 16;
    uint64_t x = 0x243f6a8885a308d3ULL;
    auto next = [&x] {
      x += 0x9e3779b97f4a7c15ULL;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      return z ^ (z >> 31);
    };
    c.rows.assign(n, std::vector<int32_t>(n, 0));
    for (uint64_t i = 0; i < n; ++i) {
      c.weights.push_back(static_cast<uint32_t>(1 + next() % 40));
      c.values.push_back(static_cast<uint32_t>(next() % 60));
      for (uint64_t j = 0; j < i; ++j) {
        int32_t v = next() % 3 == 0 ? static_cast<int32_t>(next() % 41) - 10 : 0;
        c.rows[i][j] = v;
        c.rows[j][i] = v;
      }
    }
    for (int k = 0; k < 32; ++k) c.seed[k] = static_cast<uint8_t>(next());
    c.num_items = n;
    c.max_weight = std::accumulate(c.weights.begin(), c.weights.end(), 0u) * 2 / 5;
    c.finish();
    return c;
  }();
  return instance.record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qkp_fuzz::module();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QkpChallenge& challenge = fixed_instance();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qkp_fuzz::Outcome outcome = qkp_fuzz::checked_call(challenge, text, size % 3);
  if (outcome.solved) {
    const auto* weights = static_cast<const uint32_t*>(challenge.weights.data);
    uint64_t total = 0;
    for (uint64_t i : outcome.items) total += weights[i];
    if (total > challenge.max_weight) qkp_fuzz::fail("selection over the capacity");
  }
  return 0;
}
