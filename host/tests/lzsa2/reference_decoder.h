// A deliberately plain LZSA2 raw-block decoder, written apart from the
// production one, so that encoder output is checked against an independent
// reading of the format: one field at a time, one byte at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ombre::testing {

// The decoded bytes, or nullopt when the block is malformed, runs past its
// end, or would produce more than max_out bytes.
std::optional<std::vector<uint8_t>> reference_lzsa2_decode(const std::vector<uint8_t>& block,
                                                           size_t max_out);

}  // namespace ombre::testing
