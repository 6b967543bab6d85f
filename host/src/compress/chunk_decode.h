// Host-side decoding of one archive chunk by the archive's algorithm, with
// the entry-level messages extraction reports when a chunk is wrong.
#pragma once

#include <string_view>

#include "archive/archive.h"
#include "common/error.h"

namespace ombre {

// Decodes chunk alone (no state from earlier chunks) and appends its
// uncompressed_len bytes to file. entry_name leads every failure message.
Status decode_chunk(Algo algo, std::string_view entry_name, const Chunk& chunk, Bytes& file);

}  // namespace ombre
