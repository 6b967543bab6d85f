// Exact reads for the archive parser: read_exact_fd fills a buffer or says
// why it could not, and ForwardReader puts a read-ahead buffer in front of
// it so that one field does not cost one system call, with the same errors.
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

// Reads a descriptor strictly forward. read_exact succeeds or fails exactly
// where read_exact_fd on the same stream would: a refill asks the system
// for more only while the current request is still short.
class ForwardReader {
public:
    explicit ForwardReader(int fd);

    Status read_exact(void* dst, size_t n);

private:
    int fd_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;  // next unread byte in buf_
    size_t end_ = 0;  // bytes of buf_ holding data
};

}  // namespace ombre
