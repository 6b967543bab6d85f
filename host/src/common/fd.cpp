#include "common/fd.h"

#include <cerrno>
#include <unistd.h>

namespace ombre {

void UniqueFd::reset()
{
    if (fd_ >= 0) {
        // A close error has nothing left to tell the caller.
        ::close(fd_);
        fd_ = -1;
    }
}

int write_all(int fd, const void* data, size_t n)
{
    auto p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return -1;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

ErrorChain write_error(int code)
{
    if (code == -1)
        return ErrorChain::message("failed to write whole buffer");
    return ErrorChain::os(code);
}

Status write_whole(int fd, const void* data, size_t n)
{
    if (const int rc = write_all(fd, data, n))
        return write_error(rc);
    return {};
}

namespace {

// Calls read_at(done) until n bytes are in or it reports end of file,
// retrying an interrupted call. 0 or the errno of the failing call.
template <class ReadAt>
int read_until_full(size_t n, size_t* got, ReadAt read_at)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = read_at(done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            *got = done;
            return errno;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    *got = done;
    return 0;
}

}  // namespace

int read_full(int fd, void* data, size_t n, size_t* got)
{
    auto p = static_cast<unsigned char*>(data);
    return read_until_full(n, got, [&](size_t done) { return ::read(fd, p + done, n - done); });
}

int pread_full(int fd, void* data, size_t n, uint64_t offset, size_t* got)
{
    auto p = static_cast<unsigned char*>(data);
    return read_until_full(n, got, [&](size_t done) {
        return ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
    });
}

}  // namespace ombre
