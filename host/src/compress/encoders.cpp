// The encoder table: which encoder codes an algorithm, and how large its
// pieces may be; and the file encoders of the aPLib and LZSA2 block codecs,
// which know nothing of archives and are framed into a FileEntry here.
#include "compress/encoders.h"

#include <fmt/format.h>

#include "compress/aplib/aplib.h"
#include "compress/lzsa2/lzsa2.h"

namespace ombre {

uint64_t chunk_size_ceiling(Algo algo)
{
    return algo == Algo::stored ? 65535 : G_DST_BYTES;
}

Result<FileEntry, ArchiveError> compress_aplib(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    AplibBlockEncoder encoder;
    return encode_file(
        name, dos_datetime, content, chunk_size,
        [&](ByteSpan piece) -> Result<Bytes, ArchiveError> {
            const size_t bound = aplib_encode_bound(piece.size());
            Bytes payload(bound, 0);
            const auto size = encoder.encode(piece, payload);
            if (!size)
                return ArchiveError::aplib_failed(fmt::format(
                    "aplib: apultra_compress failed (input {} bytes, output buffer {} bytes)",
                    piece.size(), bound));
            payload.resize(*size);
            return payload;
        });
}

Result<FileEntry, ArchiveError> compress_lzsa2(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    Lzsa2BlockEncoder encoder;
    return encode_file(
        name, dos_datetime, content, chunk_size,
        [&](ByteSpan piece) -> Result<Bytes, ArchiveError> {
            const size_t bound = lzsa2_encode_bound(piece.size());
            Bytes payload(bound, 0);
            const auto size = encoder.encode(piece, payload);
            if (!size)
                return ArchiveError::lzsa2_failed(fmt::format(
                    "lzsa2: lzsa_compress_inmem failed (input {} bytes, output buffer {} bytes)",
                    piece.size(), bound));
            payload.resize(*size);
            return payload;
        });
}

Result<FileEntry, ArchiveError> compress_file(Algo algo, std::string_view name,
                                              uint32_t dos_datetime, ByteSpan content,
                                              uint64_t chunk_size)
{
    switch (algo) {
    case Algo::stored: return compress_stored(name, dos_datetime, content, chunk_size);
    case Algo::aplib: return compress_aplib(name, dos_datetime, content, chunk_size);
    case Algo::lzsa2: return compress_lzsa2(name, dos_datetime, content, chunk_size);
    case Algo::lzma: return compress_lzma(name, dos_datetime, content, chunk_size);
    }
    // Only reachable through a cast of a byte outside 0..3.
    return ArchiveError::unknown_algorithm(static_cast<uint8_t>(algo));
}

}  // namespace ombre
