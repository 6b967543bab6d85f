// Exact and buffered forward reads of the archive stream.
#include "archive/forward_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "common/fd.h"

namespace ombre {

namespace {

// Records are small and payloads at or above this size bypass the buffer,
// so a small buffer costs few system calls; after a skipped payload it
// reads little that the next skip throws away.
constexpr size_t READ_AHEAD_SIZE = 4096;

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

Status read_exact_at(int fd, void* buf, size_t n, uint64_t offset)
{
    size_t got = 0;
    if (const int err = pread_full(fd, buf, n, offset, &got); err != 0)
        return ErrorChain::os(err);
    if (got < n)
        return end_of_file();
    return {};
}

ForwardReader::ForwardReader(int fd, uint64_t start, uint64_t file_size)
    : fd_(fd), file_size_(file_size), next_read_(start), buf_(READ_AHEAD_SIZE)
{}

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
    if (n >= buf_.size()) {
        Status st = read_exact_at(fd_, out, n, next_read_);
        if (st)
            next_read_ += n;
        return st;
    }
    while (end_ < n) {
        const ssize_t r =
            ::pread(fd_, buf_.data() + end_, buf_.size() - end_, static_cast<off_t>(next_read_));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return ErrorChain::os(errno);
        }
        if (r == 0)
            return end_of_file();
        end_ += static_cast<size_t>(r);
        next_read_ += static_cast<uint64_t>(r);
    }
    std::memcpy(out, buf_.data(), n);
    pos_ = n;
    return {};
}

Status ForwardReader::skip(size_t n)
{
    const size_t buffered = std::min(n, end_ - pos_);
    pos_ += buffered;
    n -= buffered;
    if (n == 0)
        return {};
    if (n > file_size_ - std::min(next_read_, file_size_))
        return end_of_file();
    pos_ = end_ = 0;
    next_read_ += n;
    return {};
}

}  // namespace ombre
