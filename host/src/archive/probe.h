// Telling a file this tool wrote from any other file without reading it
// whole: pack may write over its own earlier output, never over a file that
// only happens to stand at the output path.
#pragma once

#include <string>

namespace ombre {

// True when path is a regular file whose trailer points at an archive
// header with its magic, version and CRC-32 intact: a file written by this
// tool, whatever became of its records since. Every failure (no such file,
// no permission, too short) is false. Reads two small pieces: the
// trailer and the header.
bool has_archive_header(const std::string& path);

}  // namespace ombre
