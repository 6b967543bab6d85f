// The frame every chunk encoder shares: count the chunks (refusing more than
// the 16-bit chunk_count holds before any work), CRC the whole file, then
// code each piece alone with the algorithm's piece coder. The pack pipeline,
// which reads a file piecewise, builds the same frame from the same parts.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "archive/archive.h"
#include "archive/archive_error.h"
#include "common/error.h"

namespace ombre {

// Codes one piece (1 to chunk_size bytes) from nothing into a payload.
using PieceCoder = std::function<Result<Bytes, ArchiveError>(ByteSpan piece)>;

Result<FileEntry, ArchiveError> encode_file(std::string_view name, uint32_t dos_datetime,
                                            ByteSpan content, uint64_t chunk_size,
                                            const PieceCoder& code_piece);

// The planned number of chunks: ceil(len / chunk_size).
inline uint64_t planned_chunk_count(uint64_t len, uint64_t chunk_size)
{
    return len / chunk_size + (len % chunk_size != 0);
}

// The most chunks one file may have: the record's chunk_count is 16 bits.
inline constexpr uint64_t MAX_FILE_CHUNKS = 65535;

// A FileEntry with everything but its chunks and CRC: name plus one NUL,
// the date, the archive attribute.
FileEntry file_entry_head(std::string_view name, uint32_t dos_datetime);

}  // namespace ombre
