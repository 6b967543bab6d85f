// Fuzz targets for the three chunk decoders, one binary per decoder
// (FUZZ_DECODER selects it). Input: 2 bytes of usize, then the payload. The
// output buffer is exactly usize bytes, so any overrun is a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "compress/aplib/aplib.h"
#include "compress/lzma/lzma.h"
#include "compress/lzsa2/lzsa2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t usize = data[0] | (data[1] << 8);
    // An exact-size heap copy of the payload, so reading past csize is caught too.
    const size_t csize = size - 2;
    std::unique_ptr<uint8_t[]> src(new uint8_t[csize ? csize : 1]);
    std::memcpy(src.get(), data + 2, csize);
    std::unique_ptr<uint8_t[]> dst(new uint8_t[usize ? usize : 1]);
#if FUZZ_DECODER == 1
    auto n = ombre::aplib_decode_block({src.get(), csize}, {dst.get(), usize});
    if (n && *n > usize)
        __builtin_trap();
#elif FUZZ_DECODER == 2
    auto n = ombre::lzsa2_decode_block({src.get(), csize}, {dst.get(), usize});
    if (n && *n > usize)
        __builtin_trap();
#else
    if (usize == 0 || csize == 0)
        return 0;
    auto run = ombre::microlzma_decompress(src.get(), csize, dst.get(), usize);
    if (run && (run->out_pos > usize || run->in_pos > csize))
        __builtin_trap();
#endif
    return 0;
}
