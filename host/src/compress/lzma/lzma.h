// MicroLZMA chunk decoding: one chunk, given its exact compressed and
// decoded sizes, decoded alone in one call, with the outcome reported in the
// status names extraction messages use (XzRet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombre {

// Every chunk is coded alone from at most 16384 bytes, so no match reaches
// further back than this.
inline constexpr uint32_t MICROLZMA_DICT_SIZE = 16384;

enum class XzRet : uint32_t {
    Ok = 0,
    StreamEnd = 1,
    UnsupportedCheck = 2,
    MemError = 3,
    MemlimitError = 4,
    FormatError = 5,
    OptionsError = 6,
    DataError = 7,
    BufError = 8,
};

// "Ok", "StreamEnd", ..., "BufError".
std::string_view xz_ret_name(XzRet ret);

struct MicroLzmaRun {
    XzRet status;
    size_t in_pos;   // payload bytes consumed
    size_t out_pos;  // bytes written to dst
};

// Decodes the csize-byte payload at src into dst, which has room for usize
// bytes; usize is the exact decoded size. Success is StreamEnd with out_pos
// == usize. nullopt: no decoder could be set up.
std::optional<MicroLzmaRun> microlzma_decompress(const uint8_t* src, size_t csize, uint8_t* dst,
                                                 size_t usize);

}  // namespace ombre
