// aPLib streams as `aplib` chunk payloads carry them: no header, no sizes,
// the first byte a plain literal, tag bits most significant first, ending
// with the `110` + 0x00 marker. Each piece is coded and decoded alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace ombre {

// Room for any stream the encoder writes for n bytes: every byte a literal
// plus the end marker, rounded down (18434 for 16384 bytes).
constexpr size_t aplib_compress_bound(size_t n) { return (9 * n + 18) / 8; }

// Largest block the encoder takes: its offsets and lengths fit 16 bits.
inline constexpr size_t APLIB_MAX_BLOCK = 65535;

// Codes block (1 to APLIB_MAX_BLOCK bytes) into dst, which holds capacity bytes, with an
// optimal parse. Returns the stream length; empty when block is empty or the
// stream does not fit, which cannot happen with aplib_compress_bound bytes.
std::optional<size_t> aplib_compress(std::span<const uint8_t> block, uint8_t* dst, size_t capacity);

// The same, for a run of blocks: the working buffers (a few MiB for a
// 16384-byte block) are kept from one block to the next.
class AplibCompressor {
public:
    AplibCompressor();
    ~AplibCompressor();
    AplibCompressor(const AplibCompressor&) = delete;
    AplibCompressor& operator=(const AplibCompressor&) = delete;

    std::optional<size_t> compress(std::span<const uint8_t> block, uint8_t* dst, size_t capacity);

private:
    struct Buffers;
    std::unique_ptr<Buffers> buffers_;
};

// Decodes one stream of csize bytes into dst, which holds usize bytes.
// Returns the number of bytes produced once the end marker is read; empty on
// any fault: the stream running out, output overrunning usize, an offset of
// 0 or before the start of dst, a repeat match before any match.
std::optional<size_t> aplib_decompress(const uint8_t* src, size_t csize, uint8_t* dst, size_t usize);

}  // namespace ombre
