// Deterministic test inputs: random bytes that do not compress, and text-like
// runs of a small vocabulary in which matches occur at every distance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombre::test {

// Each byte mt19937(seed)() % alphabet.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, unsigned alphabet = 256);

std::vector<uint8_t> text_bytes(size_t n, uint32_t seed);

}  // namespace ombre::test
