// aPLib streams as `aplib` chunk payloads carry them: no header, no sizes,
// the first byte a plain literal, tag bits most significant first, ending
// with the `110` + 0x00 marker. Each block is coded and decoded alone. The
// format's fixed numbers are in format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "compress/aplib/format.h"

namespace ombre {

// Codes blocks with an optimal parse, keeping its working buffers (a few MiB
// for a 16384-byte block) from one block to the next.
class AplibBlockEncoder {
public:
    AplibBlockEncoder();
    ~AplibBlockEncoder();
    AplibBlockEncoder(const AplibBlockEncoder&) = delete;
    AplibBlockEncoder& operator=(const AplibBlockEncoder&) = delete;

    // Codes block (1 to APLIB_MAX_BLOCK bytes) into dst. Returns the stream
    // length; empty when block is empty or too large, or the stream does not
    // fit dst, which cannot happen with aplib_encode_bound bytes.
    std::optional<size_t> encode(ByteSpan block, std::span<uint8_t> dst);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

// AplibBlockEncoder().encode(block, dst), for a single block.
std::optional<size_t> aplib_encode_block(ByteSpan block, std::span<uint8_t> dst);

// Decodes one stream into dst, whose size is the block's length. Returns the
// number of bytes produced once the end marker is read; empty on any fault:
// the stream running out, output overrunning dst, an offset of 0 or before
// the start of dst, a repeat match before any match.
std::optional<size_t> aplib_decode_block(ByteSpan src, std::span<uint8_t> dst);

}  // namespace ombre
