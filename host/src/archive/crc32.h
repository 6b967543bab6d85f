// The standard reflected CRC-32 (0xEDB88320, all-ones start and final XOR),
// through libdeflate, which picks the fastest routine for this processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombre {

uint32_t crc32(const void* data, size_t n);
// Continues a CRC over further bytes: crc32_update(crc32(a), b) == crc32(a+b).
uint32_t crc32_update(uint32_t crc, const void* data, size_t n);

}  // namespace ombre
