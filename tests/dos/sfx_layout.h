// Where each field of a packed SFX lies, so tests can damage it on purpose.
//
// A plain reader of the trailer, header and records that keeps file
// offsets instead of values' meaning; it checks only what it needs to walk
// the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dosh::test {

struct ChunkAt {
    size_t header = 0;  // file offset of csize
    uint16_t csize = 0, usize = 0;
};

struct RecordAt {
    size_t name_len_at = 0;
    std::string name;
    uint8_t attrs = 0;
    uint32_t ts = 0;
    std::vector<ChunkAt> chunks;
};

struct SfxLayout {
    uint32_t archive_offset = 0;
    uint8_t algorithm = 0;
    uint16_t flags = 0;
    uint16_t run_after_offset = 0;
    std::vector<RecordAt> records;
    size_t records_end = 0;  // file offset after the last record
};

std::optional<SfxLayout> ParseSfx(const std::vector<uint8_t>& sfx);

// The SFX with record `r`'s name replaced by `name` (any length up to 254),
// name_len adjusted and everything after it moved.
std::vector<uint8_t> WithName(const std::vector<uint8_t>& sfx, const RecordAt& r,
                              const std::string& name);

// The SFX with its run-after command replaced by `command` and a NUL (no
// checksum covers the command, so the header and records stay as they are).
std::vector<uint8_t> WithRunAfter(const std::vector<uint8_t>& sfx, const SfxLayout& layout,
                                  const std::string& command);

void PutU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);

}  // namespace dosh::test
