// Collecting input files: the directory walk (each listing read whole and
// sorted in path order, links, special files and the output skipped
// silently, depth limited), the same-file test that keeps the output out of
// its own inputs, and reading one input piecewise without following a final
// symlink or waiting on a file that is no longer regular.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "common/error.h"
#include "common/fd.h"

namespace ombre {

// Appends the regular files below dir to list, depth-first in path order.
// depth is 1 for a directory named on the command line.
Status walk_dir(const std::string& dir, std::vector<std::string>& list,
                const std::optional<std::string>& output, uint64_t depth,
                std::optional<uint64_t> depth_limit);

// The absolute path with every symbolic link resolved, or the errno of the
// failing resolution.
Result<std::string, int> canonical_path(const std::string& path);

// True when path names the (canonical) output file. Never fails.
bool same_file(const std::string& path, const std::optional<std::string>& output);

// One collected input, opened for reading piece by piece, so that no more
// of it than the caller asks for is in memory at a time. The open follows
// no symbolic link in the last component and does not wait: a FIFO or a
// device put in the file's place since the walk is refused, not waited on.
// Every error is complete: "read {}" with the operating-system error as its
// cause, or "{}: no longer a regular file".
class InputFile {
public:
    static Result<InputFile> open_nofollow(const std::string& path);

    // Fills dst from the current position; fewer bytes only at end of file.
    Result<size_t> read(std::span<uint8_t> dst);

private:
    InputFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::string path_;  // for messages
};

}  // namespace ombre
