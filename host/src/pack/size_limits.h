// The archive's size limits as far as the sizes in the walk's file status
// decide them, checked before any file is read: a file of 4 GiB or more, a
// file with more chunks than a record counts, a payload of 4 GiB or more in
// all, and, for `stored`, whose output size the input sizes fix, an .EXE
// the writer would refuse. The messages are those of the checks made after
// reading, which stay for files that change meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "common/error.h"
#include "pack/naming.h"

namespace ombre {

// entries: final names assigned, in archive order.
Status check_size_limits(const std::vector<PackEntry>& entries, Algo algo, uint64_t chunk_size,
                         uint64_t stub_size, const std::optional<std::string>& run_after);

}  // namespace ombre
