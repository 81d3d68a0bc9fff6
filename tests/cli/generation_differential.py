#!/usr/bin/env python3
"""Instance generation, written a second time as literally as possible (groups as id lists,
sets as Python sets, every pair intersected), compared entry for entry with `qkp generate`.

Usage: generation_differential.py [RUNNER...] QKP

Python's math.log, math.cos and math.exp are the C library's, as in the generator.
"""
import json
import math
import subprocess
import sys

MASK = (1 << 64) - 1
ELEMENT_COUNT = 30000


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


class Xoshiro256pp:
    def __init__(self, seed):
        self.s = [int.from_bytes(seed[8 * w:8 * w + 8], "little") for w in range(4)]
        if not any(seed):
            x = 0
            self.s = []
            for _ in range(4):
                x = (x + 0x9E3779B97F4A7C15) & MASK
                z = x
                z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
                z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
                self.s.append(z ^ (z >> 31))

    def next(self):
        s = self.s
        result = (rotl((s[0] + s[3]) & MASK, 23) + s[0]) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result


def unit_draw(rng):
    return float(rng.next() >> 11) * 2.0**-53


def normal_draw(rng):
    u1 = unit_draw(rng)
    u2 = unit_draw(rng)
    log_u1 = -math.inf if u1 == 0.0 else math.log(u1)
    return math.sqrt(log_u1 * -2.0) * math.cos(u2 * 6.283185307179586)


def length_draw(rng):
    z = normal_draw(rng)
    try:
        x = math.exp(z + 4.0)
    except OverflowError:
        x = math.inf
    if not x > 0.0:
        return 0
    if x >= 2.0**64:
        return MASK
    return int(x)


def index_draw(rng, lo, hi):
    r = hi - lo
    zone = ((r << (64 - r.bit_length())) & MASK) - 1
    while True:
        product = rng.next() * r
        if product & MASK <= zone:
            return lo + (product >> 64)


def weight_draw(rng):
    while True:
        p = (rng.next() >> 32) * 10
        if p & 0xFFFFFFFF < 10 * 2**28:
            return (p >> 32) + 1


def element_groups(rng):
    groups = []
    start = 0
    while True:
        e = (start + length_draw(rng) + 1) & MASK
        end = min(e, ELEMENT_COUNT)
        groups.append(list(range(start, end)))
        if e >= ELEMENT_COUNT:
            return groups
        start = end


def generate(seed, n, capacity_percent):
    rng = Xoshiro256pp(seed)
    groups = element_groups(rng)
    set_sizes = [(length_draw(rng) + 1) & MASK for _ in range(n)]
    sets = []
    for i in range(n):
        group = groups[index_draw(rng, 0, len(groups))]
        k = set_sizes[i]
        if k < len(group):
            m = list(group)
            for j in range(k):
                r = index_draw(rng, j, len(group))
                m[j], m[r] = m[r], m[j]
            sets.append(set(m[:k]))
        else:
            item_set = set(group)
            outside = [x for x in range(ELEMENT_COUNT) if x not in item_set]
            for j in range(min(len(outside), k - len(group))):
                r = index_draw(rng, j, len(outside))
                outside[j], outside[r] = outside[r], outside[j]
                item_set.add(outside[j])
            sets.append(item_set)
    table = [[0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            c = len(sets[i] & sets[j])
            if c != 0:
                v = int(c / (len(sets[i]) + len(sets[j]) - c) * 1000.0)
                table[i][j] = table[j][i] = v
    weights = [weight_draw(rng) for _ in range(n)]
    capacity = capacity_percent / 100.0 * (sum(weights) & 0xFFFFFFFF)
    max_weight = 0 if not capacity > 0.0 else min(int(capacity), 0xFFFFFFFF)
    return {"seed": seed.hex(), "num_items": n, "weights": weights, "values": [0] * n,
            "interaction_values": table, "max_weight": max_weight}


def words_seed(*words):
    return b"".join(w.to_bytes(8, "little") for w in words)


GOLDEN = 0x9E3779B97F4A7C15
# Seed words s0 = s3 = 0 make the first output 0, so u1 = 0 and the first length is
# 2^64 - 1 (the cosine is positive here): e wraps to start and the first group is empty.
EMPTY_FIRST_GROUP = words_seed(0, 3 * GOLDEN & MASK, 1, 0)
# s0 = 0, s3 = 1 make u1 = 2^-41, which with this cosine gives a length above 30000:
# one group of every id.
SINGLE_GROUP = words_seed(0, 8 * GOLDEN & MASK, 1, 1)

CASES = [
    (bytes(32), 150, 50),
    (bytes(range(32)), 200, 37),
    (bytes.fromhex("ffffffffffffffff0000000000000000123456789abcdef0fedcba9876543210"), 120, 29),
    (EMPTY_FIRST_GROUP, 100, 40),
    (SINGLE_GROUP, 60, 250),
    (bytes(range(32)), 0, 50),
]


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit(__doc__)
    first = element_groups(Xoshiro256pp(EMPTY_FIRST_GROUP))
    assert first[0] == [] and first[1][0] == 0, "the edge seed no longer gives an empty group"
    assert len(element_groups(Xoshiro256pp(SINGLE_GROUP))) == 1, "the edge seed gives groups"
    failures = 0
    for seed, n, percent in CASES:
        expected = generate(seed, n, percent)
        output = subprocess.run(
            command + ["generate", "--seed", seed.hex(), "--items", str(n),
                       "--capacity-percent", str(percent)],
            check=True, capture_output=True, text=True).stdout
        actual = json.loads(output)
        differing = [key for key in expected if actual.get(key) != expected[key]]
        name = f"seed {seed.hex()[:16]}..., {n} items, {percent}%"
        if differing or set(actual) != set(expected):
            failures += 1
            print(f"FAILED {name}: {', '.join(differing) or 'fields'} differ")
        else:
            print(f"ok {name}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
