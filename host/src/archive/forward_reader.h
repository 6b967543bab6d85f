// Exact reads for the archive parser: read_exact_fd fills a buffer or says
// why it could not, read_exact_at does the same at a file offset, and
// ForwardReader walks a file forward through a small read-ahead buffer so
// that one field does not cost one system call, with the same errors. It
// can also pass over a payload without reading it, which is how unpack
// checks every record before it decodes anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/error.h"

namespace ombre {

// Reads exactly n bytes. Interrupted reads are retried; end of file before
// n bytes is "failed to fill whole buffer"; any other failure is the
// operating system's error. n = 0 reads nothing.
Status read_exact_fd(int fd, void* buf, size_t n);

// read_exact_fd at a file offset (pread); the descriptor's own offset is
// left alone.
Status read_exact_at(int fd, void* buf, size_t n, uint64_t offset);

// Reads a file strictly forward from `start` with pread. read_exact
// succeeds or fails exactly where read_exact_fd on the same stream would:
// a refill asks the system for more only while the current request is
// still short.
class ForwardReader {
public:
    // file_size bounds skip(); reads stop at the real end of file.
    ForwardReader(int fd, uint64_t start, uint64_t file_size);

    Status read_exact(void* dst, size_t n);

    // Passes over n bytes, reading none that are not buffered yet. Fails
    // with "failed to fill whole buffer", as read_exact would, when the
    // file holds fewer.
    Status skip(size_t n);

    // File offset of the next byte read_exact would return.
    uint64_t position() const { return next_read_ - (end_ - pos_); }

private:
    int fd_;
    uint64_t file_size_;
    uint64_t next_read_;  // file offset of the byte after buf_[end_ - 1]
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;  // next unread byte in buf_
    size_t end_ = 0;  // bytes of buf_ holding data
};

}  // namespace ombre
