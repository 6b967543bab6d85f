// Exact and buffered forward reads of the archive stream.
#include "archive/forward_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "common/fd.h"

namespace ombre {

namespace {

constexpr size_t READ_AHEAD_SIZE = 64 * 1024;

ErrorChain end_of_file()
{
    return ErrorChain::message("failed to fill whole buffer");
}

}  // namespace

Status read_exact_fd(int fd, void* buf, size_t n)
{
    size_t got = 0;
    if (const int err = read_full(fd, buf, n, &got); err != 0)
        return ErrorChain::os(err);
    if (got < n)
        return end_of_file();
    return {};
}

ForwardReader::ForwardReader(int fd) : fd_(fd), buf_(READ_AHEAD_SIZE) {}

Status ForwardReader::read_exact(void* dst, size_t n)
{
    auto out = static_cast<uint8_t*>(dst);
    const size_t buffered = std::min(n, end_ - pos_);
    if (buffered > 0) {
        std::memcpy(out, buf_.data() + pos_, buffered);
        pos_ += buffered;
        out += buffered;
        n -= buffered;
    }
    if (n == 0)
        return {};
    // The buffer is empty now. A request as large as the buffer goes
    // straight into the destination instead of being copied twice.
    pos_ = end_ = 0;
    if (n >= buf_.size())
        return read_exact_fd(fd_, out, n);
    while (end_ < n) {
        const ssize_t r = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return ErrorChain::os(errno);
        }
        if (r == 0)
            return end_of_file();
        end_ += static_cast<size_t>(r);
    }
    std::memcpy(out, buf_.data(), n);
    pos_ = n;
    return {};
}

}  // namespace ombre
