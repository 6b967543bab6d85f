// The host reader's pieces below Archive::read: the parser of the archive
// stream, the run-after checks and the input cap. Archive::read (reader.cpp)
// finds the archive through the trailer and hands the positioned
// descriptor to parse_archive.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_error.h"

namespace ombre {

// The reader holds the whole archive in memory; larger inputs are refused.
inline constexpr uint64_t HOST_UNPACK_INPUT_CAP = 536870912;

// Parses header, records and command from a descriptor positioned at the
// archive. Reads strictly forward and never seeks.
Result<Archive, ArchiveError> parse_archive(int fd);

// 25 plus the size of every record, as the header's run_after_offset
// should state it.
uint32_t records_end(const std::vector<FileEntry>& files);

// Checks a command as read (1..128 bytes ending in their first NUL): not
// empty, printable, and a program DOS EXEC can run.
ArchiveStatus validate_run_after(std::string_view bytes);

}  // namespace ombre
