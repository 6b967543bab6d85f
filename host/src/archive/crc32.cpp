#include "archive/crc32.h"

#include <libdeflate.h>

namespace ombre {

uint32_t crc32(const void* data, size_t n)
{
    return libdeflate_crc32(0, data, n);
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t n)
{
    return libdeflate_crc32(crc, data, n);
}

}  // namespace ombre
