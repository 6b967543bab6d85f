// The encoder table: which encoder codes an algorithm, and how large its
// pieces may be; the PieceEncoder that codes one piece at a time into an
// exact-size payload; and the file encoders, which frame a whole file's
// pieces into a FileEntry through one PieceEncoder.
#include "compress/encoders.h"

#include <algorithm>

#include <fmt/format.h>

namespace ombre {

uint64_t chunk_size_ceiling(Algo algo)
{
    return algo == Algo::stored ? 65535 : G_DST_BYTES;
}

namespace {

// Codes piece through a block encoder into scratch, sized once for the
// largest piece; a piece the encoder cannot code becomes `failed` with the
// coder's failure text.
template <class BlockEncoder>
Result<size_t, ArchiveError> encode_block(BlockEncoder& encoder, ByteSpan piece, Bytes& scratch,
                                          size_t (*encode_bound)(size_t),
                                          ArchiveError (*failed)(std::string),
                                          std::string_view coder_call)
{
    const size_t bound = encode_bound(piece.size());
    if (scratch.size() < bound)
        scratch.resize(std::max(bound, encode_bound(G_DST_BYTES)));
    const auto size = encoder.encode(piece, std::span<uint8_t>(scratch.data(), bound));
    if (!size)
        return failed(fmt::format("{} failed (input {} bytes, output buffer {} bytes)", coder_call,
                                  piece.size(), bound));
    return *size;
}

}  // namespace

PieceEncoder::PieceEncoder(Algo algo) : algo_(algo) {}

PieceEncoder::~PieceEncoder() = default;

Result<Bytes, ArchiveError> PieceEncoder::encode(ByteSpan piece)
{
    Result<size_t, ArchiveError> size = size_t{0};
    switch (algo_) {
    case Algo::stored: return Bytes(piece.begin(), piece.end());
    case Algo::aplib:
        if (!aplib_)
            aplib_ = std::make_unique<AplibBlockEncoder>();
        size = encode_block(*aplib_, piece, scratch_, aplib_encode_bound,
                            ArchiveError::aplib_failed, "aplib: apultra_compress");
        break;
    case Algo::lzsa2:
        if (!lzsa2_)
            lzsa2_ = std::make_unique<Lzsa2BlockEncoder>();
        size = encode_block(*lzsa2_, piece, scratch_, lzsa2_encode_bound,
                            ArchiveError::lzsa2_failed, "lzsa2: lzsa_compress_inmem");
        break;
    case Algo::lzma:
        if (!lzma_)
            lzma_ = std::make_unique<MicroLzmaEncoder>();
        size = lzma_->encode(piece, scratch_);
        break;
    default: return ArchiveError::unknown_algorithm(static_cast<uint8_t>(algo_));
    }
    if (!size)
        return std::move(size).error();
    // A copy of exactly the payload: the chunk keeps no room of the bound.
    return Bytes(scratch_.begin(), scratch_.begin() + static_cast<ptrdiff_t>(*size));
}

namespace {

// False only for a cast of a byte outside 0..3.
bool known_algo(Algo algo)
{
    return static_cast<uint8_t>(algo) <= static_cast<uint8_t>(Algo::lzma);
}

Result<FileEntry, ArchiveError> encode_with(PieceEncoder& pieces, std::string_view name,
                                            uint32_t dos_datetime, ByteSpan content,
                                            uint64_t chunk_size)
{
    return encode_file(name, dos_datetime, content, chunk_size,
                       [&](ByteSpan piece) { return pieces.encode(piece); });
}

}  // namespace

Result<FileEntry, ArchiveError> compress_stored(std::string_view name, uint32_t dos_datetime,
                                                ByteSpan content, uint64_t chunk_size)
{
    PieceEncoder pieces(Algo::stored);
    return encode_with(pieces, name, dos_datetime, content, chunk_size);
}

Result<FileEntry, ArchiveError> compress_aplib(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    PieceEncoder pieces(Algo::aplib);
    return encode_with(pieces, name, dos_datetime, content, chunk_size);
}

Result<FileEntry, ArchiveError> compress_lzsa2(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    PieceEncoder pieces(Algo::lzsa2);
    return encode_with(pieces, name, dos_datetime, content, chunk_size);
}

Result<FileEntry, ArchiveError> compress_lzma(std::string_view name, uint32_t dos_datetime,
                                              ByteSpan content, uint64_t chunk_size)
{
    PieceEncoder pieces(Algo::lzma);
    return encode_with(pieces, name, dos_datetime, content, chunk_size);
}

Result<FileEntry, ArchiveError> compress_file(Algo algo, std::string_view name,
                                              uint32_t dos_datetime, ByteSpan content,
                                              uint64_t chunk_size)
{
    if (!known_algo(algo))
        return ArchiveError::unknown_algorithm(static_cast<uint8_t>(algo));
    PieceEncoder pieces(algo);
    return encode_with(pieces, name, dos_datetime, content, chunk_size);
}

FileEncoder::FileEncoder() = default;

FileEncoder::~FileEncoder() = default;

Result<FileEntry, ArchiveError> FileEncoder::encode(Algo algo, std::string_view name,
                                                    uint32_t dos_datetime, ByteSpan content,
                                                    uint64_t chunk_size)
{
    if (!known_algo(algo))
        return ArchiveError::unknown_algorithm(static_cast<uint8_t>(algo));
    if (!pieces_ || pieces_->algo() != algo)
        pieces_ = std::make_unique<PieceEncoder>(algo);
    return encode_with(*pieces_, name, dos_datetime, content, chunk_size);
}

}  // namespace ombre
