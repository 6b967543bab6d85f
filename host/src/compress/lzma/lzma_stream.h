// An owned lzma_stream: lzma_end runs on every path out of a coder's scope,
// so no encoder or decoder outlives the piece it codes.
#pragma once

#include <lzma.h>

namespace ombre {

class LzmaStream {
public:
    LzmaStream() = default;
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    ~LzmaStream() { lzma_end(&strm_); }

    lzma_stream* get() { return &strm_; }
    lzma_stream* operator->() { return &strm_; }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

}  // namespace ombre
