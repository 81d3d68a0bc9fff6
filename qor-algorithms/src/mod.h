// The solver library's root module: key derivation for a keyed hash.
#pragma once
#include <cstdint>

namespace qor_algorithms {

// The four keys of a keyed hash, in order.
struct HasherKeys {
  uint64_t k0;
  uint64_t k1;
  uint64_t k2;
  uint64_t k3;
};

// Key i is the seed's bytes 8i .. 8i + 7 read big-endian, XOR the i-th mixing constant
// (the 5th to 8th 64-bit words of pi's fractional part in hexadecimal).
HasherKeys seeded_hasher(const uint8_t (&seed)[32]);

}  // namespace qor_algorithms
