// LZSA2 raw blocks: one block per chunk, no frame, ended by the EOD command.
// The encoder is an optimal parser over the block alone; the decoder is a
// bounds-checked fast path used by host extraction. Both work on caller
// memory and know nothing of archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "compress/lzsa2/format.h"

namespace ombre {

class Lzsa2Parser;

// Codes blocks one after another, reusing its working memory (a few MiB for
// a 16384-byte block); every block is coded from nothing, as if by a new
// encoder.
class Lzsa2BlockEncoder {
public:
    Lzsa2BlockEncoder();
    ~Lzsa2BlockEncoder();
    Lzsa2BlockEncoder(const Lzsa2BlockEncoder&) = delete;
    Lzsa2BlockEncoder& operator=(const Lzsa2BlockEncoder&) = delete;

    // Writes one raw block for `block` into dst and returns its length, at
    // most lzsa2_encode_bound(block.size()); nullopt when `block` is larger
    // than LZSA2_MAX_BLOCK or the coded block does not fit dst.
    std::optional<size_t> encode(ByteSpan block, std::span<uint8_t> dst);

private:
    std::unique_ptr<Lzsa2Parser> parser_;
};

// Lzsa2BlockEncoder().encode(block, dst), for a single block.
std::optional<size_t> lzsa2_encode_block(ByteSpan block, std::span<uint8_t> dst);

// Decodes one raw block into dst. Returns the number of bytes produced when
// the block ends with its EOD command, or nullopt on any fault: a read past
// the end of src, a write past the end of dst, a distance reaching before
// dst, or a repeat match before any match.
std::optional<size_t> lzsa2_decode_block(ByteSpan src, std::span<uint8_t> dst);

}  // namespace ombre
