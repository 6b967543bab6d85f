// Host-side decoding of one archive chunk by the archive's algorithm, with
// the entry-level messages extraction reports when a chunk is wrong.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "archive/archive.h"
#include "common/error.h"

namespace ombre {

// The refusals that need no payload: a stored chunk whose csize is not its
// usize, a payload that should decode to nothing, a compressed chunk with
// no payload. entry_name leads every failure message.
Status check_chunk_sizes(Algo algo, std::string_view entry_name, size_t csize, size_t usize);

// Checks the sizes, then decodes payload alone (no state from earlier
// chunks) into out, which holds exactly the chunk's usize bytes; a stored
// payload is copied. entry_name leads every failure message.
Status decode_chunk(Algo algo, std::string_view entry_name, ByteSpan payload,
                    std::span<uint8_t> out);

}  // namespace ombre
