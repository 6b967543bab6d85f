// LZSA2 raw blocks: one block per chunk, no frame, ended by the EOD command.
// The encoder is an optimal parser over the piece alone; the decoder is a
// bounds-checked fast path used by host extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "archive/archive.h"
#include "archive/archive_error.h"
#include "compress/frame.h"

namespace ombre {

// Output room the encoder may need for n input bytes: n + 9 up to 64 KiB
// (16393 for a 16384-byte piece).
constexpr size_t lzsa2_compress_bound(size_t n)
{
    return n + 3 + 3 + 3 * ((n + 65535) / 65536);
}

// The largest block the encoder accepts: literal runs and the block's
// distances must fit the format's 16-bit fields.
inline constexpr size_t LZSA2_MAX_BLOCK = 65535;

class Lzsa2Parser;

// Codes blocks one after another, reusing its working memory; every block is
// coded from nothing, as if by a new encoder.
class Lzsa2Encoder {
public:
    Lzsa2Encoder();
    ~Lzsa2Encoder();
    Lzsa2Encoder(const Lzsa2Encoder&) = delete;
    Lzsa2Encoder& operator=(const Lzsa2Encoder&) = delete;

    // One raw block for `in`, at most lzsa2_compress_bound(in.size()) bytes,
    // or nullopt when `in` is larger than LZSA2_MAX_BLOCK.
    std::optional<Bytes> compress(ByteSpan in);

private:
    std::unique_ptr<Lzsa2Parser> parser_;
};

// Lzsa2Encoder().compress(in), for a single block.
std::optional<Bytes> lzsa2_compress_block(ByteSpan in);

// Decodes one raw block of csize bytes into dst (room for usize bytes).
// Returns the number of bytes produced when the block ends with its EOD
// command, or nullopt on any fault: a read past csize, a write past usize, a
// distance reaching before dst, or a repeat match before any match.
std::optional<size_t> lzsa2_decompress(const uint8_t* src, size_t csize, uint8_t* dst, size_t usize);

}  // namespace ombre
