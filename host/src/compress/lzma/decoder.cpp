// The MicroLZMA decoder over liblzma's own MicroLZMA decoder: a new decoder
// per chunk, the whole payload and the whole output offered to a single
// lzma_code(LZMA_FINISH), and liblzma's status folded onto XzRet.
#include "compress/lzma/lzma.h"

#include "compress/lzma/lzma_stream.h"

namespace ombre {

std::string_view xz_ret_name(XzRet ret)
{
    switch (ret) {
    case XzRet::Ok: return "Ok";
    case XzRet::StreamEnd: return "StreamEnd";
    case XzRet::UnsupportedCheck: return "UnsupportedCheck";
    case XzRet::MemError: return "MemError";
    case XzRet::MemlimitError: return "MemlimitError";
    case XzRet::FormatError: return "FormatError";
    case XzRet::OptionsError: return "OptionsError";
    case XzRet::DataError: return "DataError";
    case XzRet::BufError: return "BufError";
    }
    return "?";
}

static XzRet to_xz_ret(lzma_ret ret)
{
    switch (ret) {
    case LZMA_OK: return XzRet::Ok;
    case LZMA_STREAM_END: return XzRet::StreamEnd;
    case LZMA_UNSUPPORTED_CHECK: return XzRet::UnsupportedCheck;
    case LZMA_MEM_ERROR: return XzRet::MemError;
    case LZMA_MEMLIMIT_ERROR: return XzRet::MemlimitError;
    case LZMA_FORMAT_ERROR: return XzRet::FormatError;
    case LZMA_DATA_ERROR: return XzRet::DataError;
    case LZMA_BUF_ERROR: return XzRet::BufError;
    default:
        // LZMA_OPTIONS_ERROR, and LZMA_PROG_ERROR (arguments liblzma refuses),
        // which has no name of its own here; the remaining codes are never
        // returned by a MicroLZMA decoder.
        return XzRet::OptionsError;
    }
}

std::optional<MicroLzmaRun> microlzma_decompress(const uint8_t* src, size_t csize, uint8_t* dst,
                                                 size_t usize)
{
    LzmaStream strm;
    if (lzma_microlzma_decoder(strm.get(), csize, usize, true, MICROLZMA_DICT_SIZE) != LZMA_OK)
        return std::nullopt;
    strm->next_in = src;
    strm->avail_in = csize;
    strm->next_out = dst;
    strm->avail_out = usize;
    const lzma_ret ret = lzma_code(strm.get(), LZMA_FINISH);
    return MicroLzmaRun{to_xz_ret(ret), static_cast<size_t>(strm->total_in),
                        static_cast<size_t>(strm->total_out)};
}

}  // namespace ombre
