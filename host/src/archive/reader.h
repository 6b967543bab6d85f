// The host reader's pieces below Archive::read: the parser of the archive
// stream, the run-after checks, the input cap, and ArchiveIndex, the
// reader unpack streams from. Archive::read and ArchiveIndex::open
// (reader.cpp) find the archive through the trailer and run one parser:
// the same checks in the same order with the same messages; one keeps the
// payloads in memory, the other only where they lie in the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "archive/archive.h"
#include "archive/archive_error.h"
#include "common/fd.h"

namespace ombre {

// The largest input the readers take: Archive::read holds it whole.
inline constexpr uint64_t HOST_UNPACK_INPUT_CAP = 536870912;

// Parses header, records and command from a file descriptor positioned at
// the archive. Reads strictly forward (with pread, from the descriptor's
// offset on) and never moves the descriptor.
Result<Archive, ArchiveError> parse_archive(int fd);

// Checks a command as read (1..128 bytes ending in their first NUL): not
// empty, printable, and a program DOS EXEC can run.
ArchiveStatus validate_run_after(std::string_view bytes);

// Where one chunk's payload lies in the input. The input cap keeps every
// offset within 32 bits.
struct ChunkLocation {
    uint32_t offset = 0;
    uint16_t csize = 0;
    uint16_t usize = 0;
};
static_assert(HOST_UNPACK_INPUT_CAP <= UINT32_MAX);

// A record with every field checked and its payloads left in the file.
struct IndexedEntry {
    std::string name;  // stored 8.3 name followed by exactly one NUL
    std::vector<ChunkLocation> chunks;
    uint32_t dos_datetime = 0;
    uint32_t crc32 = 0;
    uint8_t attribute = DOS_ATTR_ARCHIVE;
};

// An SFX checked exactly as Archive::read checks it, refusals and messages
// included, that keeps its input open and reads a payload only when asked,
// so memory does not grow with the archive.
class ArchiveIndex {
public:
    static Result<ArchiveIndex> open(const std::string& path);

    Algo algorithm() const { return algorithm_; }
    const std::vector<IndexedEntry>& files() const { return files_; }
    // The input as its open descriptor sees it: which file is being read.
    const struct stat& input_status() const { return status_; }

    // Reads chunk's csize payload bytes into dst. A failure names the input
    // as the reader's own do: "{path}: io: {error}".
    Status read_payload(const ChunkLocation& chunk, uint8_t* dst) const;

private:
    ArchiveIndex(std::string path, UniqueFd fd, const struct stat& status)
        : path_(std::move(path)), fd_(std::move(fd)), status_(status)
    {}

    std::string path_;
    UniqueFd fd_;
    struct stat status_;
    Algo algorithm_ = Algo::stored;
    std::vector<IndexedEntry> files_;
};

}  // namespace ombre
