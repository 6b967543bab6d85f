// Collecting input files: the directory walk (each listing read whole and
// sorted in path order, links, special files and the output skipped
// silently, depth limited), the same-file test that keeps the output out of
// its own inputs, and reading one input without following a final symlink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "common/error.h"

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

// The whole content of path; fails with ELOOP when its last component is a
// symbolic link. The caller adds the "read {}" context.
Result<Bytes> read_input_nofollow(const std::string& path);

}  // namespace ombre
