#!/usr/bin/env python3
"""Writes the degenerate-input corpus: one file per input class that match
finders and optimal parsers tend to find slow (long runs, short periods,
tiny alphabets, sparse tables), from a fixed seed so every run codes the
same bytes. Each file is a whole number of 16384-byte pieces; where a class
has variants (periods, record widths), one piece holds one variant.

Usage: degenerate_corpus.py OUT_DIR [SEED]
"""
import os
import random
import sys

PIECE = 16384


def zeros(rng):
    return bytes(16 * PIECE)


def runs(rng):
    # Runs of one random byte, from a few bytes to a few thousand long.
    out = bytearray()
    while len(out) < 16 * PIECE:
        out += bytes([rng.randrange(256)]) * int(rng.choice((rng.randint(2, 16),
                                                             rng.randint(17, 300),
                                                             rng.randint(301, 4000))))
    return bytes(out[:16 * PIECE])


def periods(rng):
    # One piece per period 2..16, each a random pattern repeated.
    out = bytearray()
    for period in range(2, 17):
        pattern = bytes(rng.randrange(256) for _ in range(period))
        out += (pattern * (PIECE // period + 1))[:PIECE]
    return bytes(out)


def alphabet4(rng):
    symbols = rng.sample(range(256), 4)
    return bytes(rng.choice(symbols) for _ in range(16 * PIECE))


def sparse(width):
    # Zero records of `width` bytes, each with one random byte at its start.
    def make(rng):
        out = bytearray(8 * PIECE)
        for at in range(0, len(out), width):
            out[at] = rng.randrange(256)
        return bytes(out)
    return make


def sparse_words(rng):
    # A table of 12-byte records: a rising 16-bit index, a random byte, zeros.
    out = bytearray()
    index = 0
    while len(out) < 8 * PIECE:
        record = bytearray(12)
        record[0:2] = (index & 0xFFFF).to_bytes(2, "little")
        record[5] = rng.randrange(256)
        out += record
        index += 1
    return bytes(out[:8 * PIECE])


CLASSES = [
    ("zeros.bin", zeros),
    ("runs.bin", runs),
    ("periods.bin", periods),
    ("alphabet4.bin", alphabet4),
    ("sparse-4.bin", sparse(4)),
    ("sparse-8.bin", sparse(8)),
    ("sparse-16.bin", sparse(16)),
    ("sparse-32.bin", sparse(32)),
    ("sparse-words-12.bin", sparse_words),
]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) == 3 else 2026
    os.makedirs(out_dir, exist_ok=True)
    for name, make in CLASSES:
        # One generator per class, so adding a class changes no other file.
        rng = random.Random(f"{seed}:{name}")
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(make(rng))


if __name__ == "__main__":
    main()
