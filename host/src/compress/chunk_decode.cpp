// Each algorithm's chunk check and decode. Codec faults are worded by the
// codec ("lzma: ...") and prefixed here once with the entry name; the checks
// that already start with the entry name are not prefixed again. Output is
// decoded straight into the zero-filled tail of the file buffer, which the
// caller reserved for the whole entry, so nothing is copied twice.
#include "compress/chunk_decode.h"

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
static CodecFault decode_aplib(const Chunk& chunk, uint8_t* dst)
{
    const size_t csize = chunk.data.size();
    const size_t usize = chunk.uncompressed_len;
    auto produced = aplib_decode_block(chunk.data, {dst, usize});
    if (!produced)
        return fmt::format(
            "aplib: apultra_decompress failed (input {} bytes, expected {} bytes out)", csize,
            usize);
    if (*produced != usize)
        return fmt::format("aplib: decompressed {} bytes but chunk declared {}", *produced, usize);
    return std::nullopt;
}

static CodecFault decode_lzsa2(const Chunk& chunk, uint8_t* dst)
{
    const size_t csize = chunk.data.size();
    const size_t usize = chunk.uncompressed_len;
    if (csize == 0)
        return fmt::format(
            "lzsa2: chunk declares {} uncompressed bytes but carries no compressed data", usize);
    auto produced = lzsa2_decode_block(chunk.data, std::span(dst, usize));
    if (!produced)
        return fmt::format(
            "lzsa2: lzsa_decompress_inmem failed (input {} bytes, expected {} bytes out)", csize,
            usize);
    if (*produced != usize)
        return fmt::format("lzsa2: decompressed {} bytes but chunk declared {}", *produced, usize);
    return std::nullopt;
}

static CodecFault decode_lzma(const Chunk& chunk, uint8_t* dst)
{
    const size_t csize = chunk.data.size();
    const size_t usize = chunk.uncompressed_len;
    if (csize == 0)
        return fmt::format(
            "lzma: chunk declares {} uncompressed bytes but carries no compressed data", usize);
    auto run = microlzma_decompress(chunk.data.data(), csize, dst, usize);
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

Status decode_chunk(Algo algo, std::string_view entry_name, const Chunk& chunk, Bytes& file)
{
    const size_t csize = chunk.data.size();
    const size_t usize = chunk.uncompressed_len;

    if (algo == Algo::stored) {
        if (csize != usize)
            return ErrorChain::message(fmt::format(
                "{}: stored chunk size mismatch ({} vs declared {})", entry_name, csize, usize));
        file.insert(file.end(), chunk.data.begin(), chunk.data.end());
        return {};
    }
    if (usize == 0) {
        if (csize == 0)
            return {};
        return ErrorChain::message(
            fmt::format("{}: {} chunk declares 0 uncompressed bytes but carries {} compressed",
                        entry_name, *algo_name(static_cast<uint8_t>(algo)), csize));
    }

    const size_t at = file.size();
    file.resize(at + usize);
    uint8_t* dst = file.data() + at;
    CodecFault fault;
    switch (algo) {
    case Algo::aplib: fault = decode_aplib(chunk, dst); break;
    case Algo::lzsa2: fault = decode_lzsa2(chunk, dst); break;
    case Algo::lzma: fault = decode_lzma(chunk, dst); break;
    case Algo::stored: break;  // handled above
    }
    if (fault)
        return ErrorChain::message(fmt::format("{}: {}", entry_name, *fault));
    return {};
}

}  // namespace ombre
