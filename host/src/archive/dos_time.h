// Conversion of a host time to the packed 32-bit DOS date/time: date in the
// high 16 bits, time in the low 16, both in UTC. Values outside the DOS
// range are clamped, so the result is never 0 (0 means "no date").
#pragma once

#include <cstdint>

namespace ombre {

inline constexpr uint32_t DOS_DATETIME_MIN = 0x00210000;  // 1980-01-01 00:00:00
inline constexpr uint32_t DOS_DATETIME_MAX = 0xFF9FBF7D;  // 2107-12-31 23:59:58

// seconds: whole seconds since 1970-01-01 00:00:00 UTC.
uint32_t to_dos_datetime(int64_t seconds);

}  // namespace ombre
