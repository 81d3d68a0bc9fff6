// Keys of a keyed hash from a 32-byte seed.
#include "qor-algorithms/src/mod.h"

namespace qor_algorithms {
namespace {

// Hex digits 65 to 128 of the fractional part of pi (which begins 243F6A88...).
constexpr uint64_t kPiWords[4] = {0x452821E638D01377ULL, 0xBE5466CF34E90C6CULL,
                                  0xC0AC29B7C97C50DDULL, 0x3F84D5B5B5470917ULL};

uint64_t big_endian_word(const uint8_t* bytes) {
  uint64_t word = 0;
  for (int b = 0; b < 8; ++b) word = (word << 8) | bytes[b];
  return word;
}

}  // namespace

HasherKeys seeded_hasher(const uint8_t (&seed)[32]) {
  return HasherKeys{big_endian_word(seed) ^ kPiWords[0], big_endian_word(seed + 8) ^ kPiWords[1],
                    big_endian_word(seed + 16) ^ kPiWords[2],
                    big_endian_word(seed + 24) ^ kPiWords[3]};
}

}  // namespace qor_algorithms
