// The DOS stub's fixed buffers, which bound what the host may write: a
// payload must fit the buffer the stub reads it into, a decoded chunk the
// output buffer, a run-after command its buffer with the closing NUL. The
// stub assembles the same sizes from stubs/format.inc; a test holds the two
// equal.
#pragma once

#include <cstddef>

namespace ombre {

// g_src: one aplib or lzsa2 payload, read whole by the six generic stubs.
inline constexpr size_t G_SRC_BYTES = 18464;
// g_lzma_src: one lzma payload, read whole by the lzma stub.
inline constexpr size_t G_LZMA_SRC_BYTES = 17408;
// g_dst: one decoded chunk, and each piece a stored chunk is copied in.
inline constexpr size_t G_DST_BYTES = 16384;
// RUN_AFTER_BUF: the run-after command and its NUL.
inline constexpr size_t RUN_AFTER_BUF = 128;

}  // namespace ombre
