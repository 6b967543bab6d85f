// Whether a file is this tool's output, from the trailer and the header it
// points at: magic, version and the header's CRC-32, which no user's file
// matches by chance. Archive::read would answer too, but it holds the whole
// archive in memory, refuses archives above the host unpack cap that pack
// still writes, and fails on a damaged record of what is still our file.
#include "archive/probe.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/crc32.h"
#include "archive/le.h"
#include "common/fd.h"

namespace ombre {

namespace {

bool pread_exact(int fd, uint8_t* data, size_t n, uint64_t offset)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, data, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

bool has_archive_header(const std::string& path)
{
    // Non-blocking, so a FIFO swapped in cannot hang the probe.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size < ARCHIVE_HEADER_LEN + TRAILER_LEN)
        return false;

    std::array<uint8_t, TRAILER_LEN> trailer;
    if (!pread_exact(fd.get(), trailer.data(), trailer.size(), size - TRAILER_LEN) ||
        std::memcmp(trailer.data(), TRAILER_MAGIC, 4) != 0)
        return false;
    const uint64_t archive_offset = get_u32(&trailer[4]);
    if (archive_offset + ARCHIVE_HEADER_LEN + TRAILER_LEN > size)
        return false;

    std::array<uint8_t, ARCHIVE_HEADER_LEN> header;
    if (!pread_exact(fd.get(), header.data(), header.size(), archive_offset) ||
        std::memcmp(header.data(), ARCHIVE_MAGIC, 4) != 0 || header[4] != ARCHIVE_VERSION)
        return false;
    return crc32(header.data(), ARCHIVE_HEADER_LEN - 4) == get_u32(&header[ARCHIVE_HEADER_LEN - 4]);
}

}  // namespace ombre
