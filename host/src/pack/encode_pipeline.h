// Reading and coding every entry of a pack on all the threads it is given.
// Files are read piecewise in entry order, a few chunks at a time, their
// CRC running over the pieces; the pieces are coded in parallel, each
// thread with its own PieceEncoder; each file's chunks are collected in
// order into its FileEntry. A fixed number of batches is in flight, so the
// input is never resident whole: what stays is the coded chunks, each at
// its exact size. The archive, and the first failure in entry order, are
// the same for every thread count as for one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "common/error.h"
#include "pack/naming.h"

namespace ombre {

class ProgressLine;

struct EncodeSettings {
    Algo algo = Algo::aplib;
    uint64_t chunk_size = 0;
    bool preserve_timestamps = false;
    unsigned threads = 1;  // coding threads, the calling one among them
};

// Appends one FileEntry per entry to archive.files, in entry order. Each
// entry's source and name are released once its FileEntry is complete. A
// failure is the one a sequential read-then-code of each file would meet
// first: within a file, a read failure (also "file exceeds 4 GiB" and too
// many chunks, for a file that grew since its status was taken) before a
// coding failure. progress, when given, hears of every batch done.
Status encode_all_entries(std::vector<PackEntry>& entries, const EncodeSettings& settings,
                          Archive& archive, ProgressLine* progress);

// How many processors this process may run on (its affinity mask), at
// least 1.
unsigned usable_cpu_count();

}  // namespace ombre
