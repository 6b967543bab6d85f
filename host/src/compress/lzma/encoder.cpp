// The MicroLZMA encoder. Each piece is coded from nothing by a raw LZMA1
// encoder (16 KiB dictionary, lc 3 / lp 0 / pb 2, optimal parsing over BT4)
// with no end marker; the finished stream's first byte, which the range
// encoder always emits as 0x00, is then replaced by NOT of the properties
// byte, 0xA2.
//
// One lzma_stream serves every piece a MicroLzmaEncoder codes: initialising
// it again resets the coder's state as a new one would start, but keeps its
// match-finder tables, so many small chunks are not a run of large
// allocations. The stream is coded into the caller's buffer, which is kept
// from piece to piece too.
//
// The raw LZMA1EXT encoder is used rather than lzma_microlzma_encoder():
// the latter writes the 0xA2 itself, which would hide a change in the range
// coder's first byte that the swap relies on, and it stops early when the
// output buffer is full instead of growing it.
#include <fmt/format.h>

#include "compress/encoders.h"
#include "compress/lzma/lzma.h"
#include "compress/lzma/lzma_stream.h"

namespace ombre {

// (pb * 5 + lp) * 9 + lc for lc 3, lp 0, pb 2.
static constexpr uint8_t LZMA_PROPS_BYTE = 0x5D;

// What a liblzma status means, for the failure messages.
static std::string_view lzma_ret_text(lzma_ret ret)
{
    switch (ret) {
    case LZMA_MEM_ERROR: return "cannot allocate memory (LZMA_MEM_ERROR)";
    case LZMA_MEMLIMIT_ERROR: return "memory usage limit reached (LZMA_MEMLIMIT_ERROR)";
    case LZMA_FORMAT_ERROR: return "file format not recognized (LZMA_FORMAT_ERROR)";
    case LZMA_OPTIONS_ERROR: return "invalid or unsupported options (LZMA_OPTIONS_ERROR)";
    case LZMA_DATA_ERROR: return "data is corrupt (LZMA_DATA_ERROR)";
    case LZMA_BUF_ERROR: return "no progress is possible (LZMA_BUF_ERROR)";
    case LZMA_PROG_ERROR: return "programming error (LZMA_PROG_ERROR)";
    default: return "unexpected liblzma status";
    }
}

static lzma_options_lzma piece_options(size_t n)
{
    lzma_options_lzma opt{};
    opt.dict_size = MICROLZMA_DICT_SIZE;
    opt.preset_dict = nullptr;
    opt.preset_dict_size = 0;
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.mode = LZMA_MODE_NORMAL;
    opt.nice_len = 64;
    opt.mf = LZMA_MF_BT4;
    opt.depth = 48;
    // No end marker: the chunk header carries the exact size instead.
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<uint32_t>(n);
    opt.ext_size_high = static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32);
    return opt;
}

// Makes room for more output once the encoder has filled what it had.
static void grow_output(lzma_stream* strm, Bytes& out)
{
    if (strm->avail_out != 0)
        return;
    const size_t used = strm->total_out;
    out.resize(out.size() * 2);
    strm->next_out = out.data() + used;
    strm->avail_out = out.size() - used;
}

MicroLzmaEncoder::MicroLzmaEncoder() : stream_(std::make_unique<LzmaStream>()) {}

MicroLzmaEncoder::~MicroLzmaEncoder() = default;

Result<size_t, ArchiveError> MicroLzmaEncoder::encode(ByteSpan piece, Bytes& out)
{
    LzmaStream& strm = *stream_;
    lzma_options_lzma opt = piece_options(piece.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    lzma_ret ret = lzma_raw_encoder(strm.get(), filters);
    if (ret != LZMA_OK)
        return ArchiveError::lzma_failed(
            fmt::format("lzma: encoder init failed: {}", lzma_ret_text(ret)));

    if (out.size() < piece.size())
        out.resize(piece.size());
    strm->next_in = piece.data();
    strm->avail_in = piece.size();
    strm->next_out = out.data();
    strm->avail_out = out.size();

    while (strm->avail_in != 0) {
        grow_output(strm.get(), out);
        ret = lzma_code(strm.get(), LZMA_RUN);
        if (ret != LZMA_OK)
            return ArchiveError::lzma_failed(
                fmt::format("lzma: write failed: {}", lzma_ret_text(ret)));
    }
    for (;;) {
        grow_output(strm.get(), out);
        ret = lzma_code(strm.get(), LZMA_FINISH);
        if (ret == LZMA_STREAM_END)
            break;
        if (ret != LZMA_OK)
            return ArchiveError::lzma_failed(
                fmt::format("lzma: flush failed: {}", lzma_ret_text(ret)));
    }
    const size_t size = strm->total_out;
    if (size == 0)
        return ArchiveError::lzma_failed("lzma: encoder produced an empty stream");
    if (out[0] != 0x00)
        return ArchiveError::lzma_failed(fmt::format(
            "lzma: encoder first byte was {:#04x}, expected 0x00 \u2014 the LZMA encoder may have "
            "changed "
            "its range-coder initialisation, so the MicroLZMA framing needs to be revisited.",
            out[0]));
    out[0] = static_cast<uint8_t>(~LZMA_PROPS_BYTE);
    if (size > LZMA_CSIZE_CEILING)
        return ArchiveError::lzma_chunk_too_large(piece.size(), size);
    return size;
}

}  // namespace ombre
