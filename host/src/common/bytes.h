// The byte buffer and byte view every layer passes around: archives, file
// contents and codec blocks alike.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ombre {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

}  // namespace ombre
