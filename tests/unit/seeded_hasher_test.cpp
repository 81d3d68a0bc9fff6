// Keyed-hash keys from a seed: big-endian words XOR the four words of pi.
#include <gtest/gtest.h>

#include "qor-algorithms/src/mod.h"

namespace {

using qor_algorithms::HasherKeys;
using qor_algorithms::seeded_hasher;

// Hex digits 65 to 128 of pi's fractional part (checked against a computation of pi).
constexpr uint64_t P[4] = {0x452821E638D01377ULL, 0xBE5466CF34E90C6CULL, 0xC0AC29B7C97C50DDULL,
                           0x3F84D5B5B5470917ULL};

std::array<uint64_t, 4> keys_of(const uint8_t (&seed)[32]) {
  HasherKeys keys = seeded_hasher(seed);
  return {keys.k0, keys.k1, keys.k2, keys.k3};
}

TEST(SeededHasher, ZeroSeedGivesTheConstants) {
  const uint8_t seed[32] = {};
  EXPECT_EQ(keys_of(seed), (std::array<uint64_t, 4>{P[0], P[1], P[2], P[3]}));
}

TEST(SeededHasher, OneByteSeedsFlipOneBitOfOneKey) {
  uint8_t byte7[32] = {};
  byte7[7] = 1;
  EXPECT_EQ(keys_of(byte7), (std::array<uint64_t, 4>{P[0] ^ 1, P[1], P[2], P[3]}));
  uint8_t byte0[32] = {};
  byte0[0] = 1;  // the most significant byte of the first word: bit 56
  EXPECT_EQ(keys_of(byte0), (std::array<uint64_t, 4>{P[0] ^ (uint64_t{1} << 56), P[1], P[2], P[3]}));

  for (int b = 0; b < 32; ++b) {
    uint8_t seed[32] = {};
    seed[b] = 0xa5;
    std::array<uint64_t, 4> expected = {P[0], P[1], P[2], P[3]};
    expected[b / 8] ^= uint64_t{0xa5} << (8 * (7 - b % 8));
    EXPECT_EQ(keys_of(seed), expected) << "byte " << b;
    EXPECT_EQ(keys_of(seed), keys_of(seed));
  }
}

}  // namespace
