// UniqueFd owns one file descriptor and closes it once. The read and write
// loops retry EINTR and short transfers, the way every caller needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/error.h"

namespace ombre {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();
    // Gives up ownership; the caller closes the descriptor.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Writes all n bytes. Returns 0, or the errno of the failing write
// (a write that returns 0 counts as EIO-free "failed to write whole buffer";
// it is reported as -1 so the caller can choose that text).
int write_all(int fd, const void* data, size_t n);

// The ErrorChain every writer reports for a nonzero write_all result.
ErrorChain write_error(int code);

// write_all with its failure as write_error's ErrorChain.
Status write_whole(int fd, const void* data, size_t n);

// Reads up to n bytes, stopping early only at end of file. Sets *got to the
// number read. Returns 0 or the errno of the failing read.
int read_full(int fd, void* data, size_t n, size_t* got);

// read_full at a file offset, leaving the descriptor's own offset alone.
int pread_full(int fd, void* data, size_t n, uint64_t offset, size_t* got);

}  // namespace ombre
