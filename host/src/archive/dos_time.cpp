// Host seconds to DOS date/time. The date comes from the civil-from-days
// method (proleptic Gregorian, eras of 400 years counted from 0000-03-01),
// which needs no table and no time-zone data: DOS stores UTC here.
#include "archive/dos_time.h"

namespace ombre {

namespace {

constexpr int64_t DOS_EPOCH_SECONDS = 315532800;  // 1980-01-01 00:00:00 UTC
constexpr int64_t DOS_LAST_SECONDS = 4354819198;  // 2107-12-31 23:59:58 UTC

}  // namespace

uint32_t to_dos_datetime(int64_t seconds)
{
    if (seconds < DOS_EPOCH_SECONDS)
        return DOS_DATETIME_MIN;
    if (seconds > DOS_LAST_SECONDS)
        return DOS_DATETIME_MAX;

    // Both values are non-negative here, so plain division truncates the
    // way the method expects.
    const int64_t days = seconds / 86400;
    const int64_t r = seconds % 86400;

    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - 146097 * era;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

    const auto date = static_cast<uint32_t>(day | month << 5 | (year - 1980) << 9);
    const auto time = static_cast<uint32_t>((r % 60) / 2 | ((r / 60) % 60) << 5 | (r / 3600) << 11);
    return date << 16 | time;
}

}  // namespace ombre
