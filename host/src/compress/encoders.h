// The four chunk encoders, one per algorithm, and the per-algorithm limits.
// Each turns one file into a FileEntry of independently coded chunks.
#pragma once

#include <cstdint>
#include <string_view>

#include "archive/archive.h"
#include "archive/archive_error.h"
#include "archive/stub_buffers.h"
#include "compress/aplib/aplib.h"
#include "compress/frame.h"
#include "compress/lzsa2/lzsa2.h"

namespace ombre {

// Largest chunk_size per algorithm: the stubs' output buffer g_dst, or the
// 16-bit chunk header for stored.
uint64_t chunk_size_ceiling(Algo algo);

// Largest payload each coded algorithm's encoder returns: the stub's input
// buffer, except that lzsa2 is held below g_src; stored payloads equal their
// piece.
inline constexpr size_t APLIB_CSIZE_CEILING = G_SRC_BYTES;
inline constexpr size_t LZSA2_CSIZE_CEILING = 17408;
inline constexpr size_t LZMA_CSIZE_CEILING = G_LZMA_SRC_BYTES;

// name: the stored 8.3 name without NUL. Preconditions: 1 <= chunk_size <=
// chunk_size_ceiling(algo), content shorter than 2^32.
Result<FileEntry, ArchiveError> compress_stored(std::string_view name, uint32_t dos_datetime,
                                                ByteSpan content, uint64_t chunk_size);
Result<FileEntry, ArchiveError> compress_aplib(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size);
Result<FileEntry, ArchiveError> compress_lzsa2(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size);
Result<FileEntry, ArchiveError> compress_lzma(std::string_view name, uint32_t dos_datetime,
                                              ByteSpan content, uint64_t chunk_size);

// Picks the encoder by algorithm.
Result<FileEntry, ArchiveError> compress_file(Algo algo, std::string_view name,
                                              uint32_t dos_datetime, ByteSpan content,
                                              uint64_t chunk_size);

// compress_file for many files in turn: the aPLib and LZSA2 block encoders'
// working buffers (a few MiB each) are kept from one file to the next, so
// only the first file pays for setting them up.
class FileEncoder {
public:
    Result<FileEntry, ArchiveError> encode(Algo algo, std::string_view name, uint32_t dos_datetime,
                                           ByteSpan content, uint64_t chunk_size);

private:
    AplibBlockEncoder aplib_;
    Lzsa2BlockEncoder lzsa2_;
};

}  // namespace ombre
