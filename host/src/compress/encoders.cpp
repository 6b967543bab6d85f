// The encoder table: which encoder codes an algorithm, and how large its
// pieces may be; and the file encoders of the aPLib and LZSA2 block codecs,
// which know nothing of archives and are framed into a FileEntry here, with
// a FileEncoder keeping the block encoders from one file to the next.
#include "compress/encoders.h"

#include <fmt/format.h>

namespace ombre {

uint64_t chunk_size_ceiling(Algo algo)
{
    return algo == Algo::stored ? 65535 : G_DST_BYTES;
}

namespace {

// Frames a file through one block encoder used for all its pieces; a piece
// the encoder cannot code becomes `failed` with the coder's failure text.
template <class BlockEncoder>
Result<FileEntry, ArchiveError> encode_file_with(BlockEncoder& encoder, std::string_view name,
                                                 uint32_t dos_datetime, ByteSpan content,
                                                 uint64_t chunk_size,
                                                 size_t (*encode_bound)(size_t),
                                                 ArchiveError (*failed)(std::string),
                                                 std::string_view coder_call)
{
    return encode_file(name, dos_datetime, content, chunk_size,
                       [&](ByteSpan piece) -> Result<Bytes, ArchiveError> {
                           const size_t bound = encode_bound(piece.size());
                           Bytes payload(bound, 0);
                           const auto size = encoder.encode(piece, payload);
                           if (!size)
                               return failed(
                                   fmt::format("{} failed (input {} bytes, output buffer {} bytes)",
                                               coder_call, piece.size(), bound));
                           payload.resize(*size);
                           return payload;
                       });
}

Result<FileEntry, ArchiveError> encode_aplib(AplibBlockEncoder& encoder, std::string_view name,
                                             uint32_t dos_datetime, ByteSpan content,
                                             uint64_t chunk_size)
{
    return encode_file_with(encoder, name, dos_datetime, content, chunk_size, aplib_encode_bound,
                            ArchiveError::aplib_failed, "aplib: apultra_compress");
}

Result<FileEntry, ArchiveError> encode_lzsa2(Lzsa2BlockEncoder& encoder, std::string_view name,
                                             uint32_t dos_datetime, ByteSpan content,
                                             uint64_t chunk_size)
{
    return encode_file_with(encoder, name, dos_datetime, content, chunk_size, lzsa2_encode_bound,
                            ArchiveError::lzsa2_failed, "lzsa2: lzsa_compress_inmem");
}

}  // namespace

Result<FileEntry, ArchiveError> compress_aplib(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    AplibBlockEncoder encoder;
    return encode_aplib(encoder, name, dos_datetime, content, chunk_size);
}

Result<FileEntry, ArchiveError> compress_lzsa2(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    Lzsa2BlockEncoder encoder;
    return encode_lzsa2(encoder, name, dos_datetime, content, chunk_size);
}

Result<FileEntry, ArchiveError> compress_file(Algo algo, std::string_view name,
                                              uint32_t dos_datetime, ByteSpan content,
                                              uint64_t chunk_size)
{
    return FileEncoder().encode(algo, name, dos_datetime, content, chunk_size);
}

Result<FileEntry, ArchiveError> FileEncoder::encode(Algo algo, std::string_view name,
                                                    uint32_t dos_datetime, ByteSpan content,
                                                    uint64_t chunk_size)
{
    switch (algo) {
    case Algo::stored: return compress_stored(name, dos_datetime, content, chunk_size);
    case Algo::aplib: return encode_aplib(aplib_, name, dos_datetime, content, chunk_size);
    case Algo::lzsa2: return encode_lzsa2(lzsa2_, name, dos_datetime, content, chunk_size);
    case Algo::lzma: return compress_lzma(name, dos_datetime, content, chunk_size);
    }
    // Only reachable through a cast of a byte outside 0..3.
    return ArchiveError::unknown_algorithm(static_cast<uint8_t>(algo));
}

}  // namespace ombre
