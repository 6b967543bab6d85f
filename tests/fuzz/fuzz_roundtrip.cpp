// Fuzz target: an encoder followed by host decoding, one binary per
// algorithm (FUZZ_ALGO). Input: 2 bytes of chunk size, then the file. The
// round trip must restore the file and every payload stay within its
// algorithm's ceiling.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/crc32.h"
#include "compress/chunk_decode.h"
#include "compress/encoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ombre;
    if (size < 2)
        return 0;
    constexpr Algo algo = static_cast<Algo>(FUZZ_ALGO);
    const uint64_t ceiling = chunk_size_ceiling(algo);
    const uint64_t chunk_size = 1 + (data[0] | (data[1] << 8)) % ceiling;
    const ByteSpan content(data + 2, size - 2);
    auto entry = compress_file(algo, "FUZZ.BIN", 0, content, chunk_size);
    if (!entry.ok()) {
        // The only refusal the encoders may make here is too many chunks.
        if (entry.error().kind() != ArchiveError::Kind::TooManyChunks)
            __builtin_trap();
        return 0;
    }
    const size_t payload_ceiling = algo == Algo::aplib   ? APLIB_CSIZE_CEILING
                                   : algo == Algo::lzsa2 ? LZSA2_CSIZE_CEILING
                                   : algo == Algo::lzma  ? LZMA_CSIZE_CEILING
                                                         : 65535;
    Bytes restored(content.size());
    size_t at = 0;
    for (const Chunk& c : entry->chunks) {
        if (c.data.size() > payload_ceiling || c.uncompressed_len > chunk_size ||
            c.uncompressed_len > restored.size() - at)
            __builtin_trap();
        if (!decode_chunk(algo, "FUZZ.BIN", c.data, {restored.data() + at, c.uncompressed_len})
                 .ok())
            __builtin_trap();
        at += c.uncompressed_len;
    }
    if (at != content.size() ||
        (!content.empty() && std::memcmp(restored.data(), content.data(), content.size()) != 0) ||
        entry->crc32 != crc32(content.data(), content.size()))
        __builtin_trap();
    return 0;
}
