// Each algorithm's chunk check and decode. Codec faults are worded by the
// codec ("lzma: ...") and prefixed here once with the entry name; the checks
// that already start with the entry name are not prefixed again. Output is
// decoded straight into the caller's buffer: nothing is zero-filled first
// and nothing is copied afterwards.
#include "compress/chunk_decode.h"

#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "compress/aplib/aplib.h"
#include "compress/lzma/lzma.h"
#include "compress/lzsa2/lzsa2.h"

namespace ombre {

using CodecFault = std::optional<std::string>;

// An empty payload goes to the decoder too: it is the decoder that refuses
// a stream with no end marker.
static CodecFault decode_aplib(ByteSpan payload, std::span<uint8_t> out)
{
    auto produced = aplib_decode_block(payload, out);
    if (!produced)
        return fmt::format(
            "aplib: apultra_decompress failed (input {} bytes, expected {} bytes out)",
            payload.size(), out.size());
    if (*produced != out.size())
        return fmt::format("aplib: decompressed {} bytes but chunk declared {}", *produced,
                           out.size());
    return std::nullopt;
}

static CodecFault decode_lzsa2(ByteSpan payload, std::span<uint8_t> out)
{
    auto produced = lzsa2_decode_block(payload, out);
    if (!produced)
        return fmt::format(
            "lzsa2: lzsa_decompress_inmem failed (input {} bytes, expected {} bytes out)",
            payload.size(), out.size());
    if (*produced != out.size())
        return fmt::format("lzsa2: decompressed {} bytes but chunk declared {}", *produced,
                           out.size());
    return std::nullopt;
}

static CodecFault decode_lzma(ByteSpan payload, std::span<uint8_t> out)
{
    const size_t csize = payload.size();
    const size_t usize = out.size();
    auto run = microlzma_decompress(payload.data(), csize, out.data(), usize);
    if (!run)
        return fmt::format("lzma: xz_dec_microlzma_alloc({} bytes dict) failed",
                           MICROLZMA_DICT_SIZE);
    if (run->status == XzRet::Ok)
        return fmt::format(
            "lzma: decoder returned XZ_OK without StreamEnd (in_pos={} of {}, out_pos={} of {}); "
            "MicroLZMA contract says this shouldn't happen when comp/uncomp sizes are exact",
            run->in_pos, csize, run->out_pos, usize);
    if (run->status != XzRet::StreamEnd)
        return fmt::format("lzma: decoder returned {}", xz_ret_name(run->status));
    if (run->out_pos != usize)
        return fmt::format("lzma: decoded {} bytes but chunk declared {}", run->out_pos, usize);
    return std::nullopt;
}

Status check_chunk_sizes(Algo algo, std::string_view entry_name, size_t csize, size_t usize)
{
    if (algo == Algo::stored) {
        if (csize != usize)
            return ErrorChain::message(fmt::format(
                "{}: stored chunk size mismatch ({} vs declared {})", entry_name, csize, usize));
        return {};
    }
    if (usize == 0) {
        if (csize == 0)
            return {};
        return ErrorChain::message(
            fmt::format("{}: {} chunk declares 0 uncompressed bytes but carries {} compressed",
                        entry_name, *algo_name(static_cast<uint8_t>(algo)), csize));
    }
    // aPLib has no such test: its decoder refuses the empty stream.
    if (csize == 0 && algo != Algo::aplib)
        return ErrorChain::message(fmt::format(
            "{}: {}: chunk declares {} uncompressed bytes but carries no compressed data",
            entry_name, *algo_name(static_cast<uint8_t>(algo)), usize));
    return {};
}

Status decode_chunk(Algo algo, std::string_view entry_name, ByteSpan payload,
                    std::span<uint8_t> out)
{
    if (Status st = check_chunk_sizes(algo, entry_name, payload.size(), out.size()); !st)
        return st;
    if (out.empty())
        return {};
    CodecFault fault;
    switch (algo) {
    case Algo::stored: std::memcpy(out.data(), payload.data(), out.size()); break;
    case Algo::aplib: fault = decode_aplib(payload, out); break;
    case Algo::lzsa2: fault = decode_lzsa2(payload, out); break;
    case Algo::lzma: fault = decode_lzma(payload, out); break;
    }
    if (fault)
        return ErrorChain::message(fmt::format("{}: {}", entry_name, *fault));
    return {};
}

}  // namespace ombre
