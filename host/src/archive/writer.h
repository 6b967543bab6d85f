// The SFX writer's entry with its size ceiling as a parameter. write_sfx
// passes DOS_LSEEK_CAP; tests pass a small ceiling to reach the refusal
// without writing 2 GiB. The layout arithmetic is open too, so that pack can
// refuse from the input sizes alone where they decide the output's size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "archive/archive.h"
#include "common/error.h"

namespace ombre {

// Bytes of one FileRecord as written: 16 fixed bytes, the name with its
// NUL, and per chunk a 4-byte header and the payload.
uint64_t file_record_size(uint64_t name_len, uint64_t chunk_count, uint64_t payload_bytes);

struct SfxLayout {
    uint64_t size = 0;              // the whole .EXE
    uint16_t run_after_offset = 0;  // the header's value; 0 without a command
};

// The .EXE's layout for a stub and records of these sizes, or the refusal
// the writer makes before its first byte: a stub past 4 GiB, a command the
// 16-bit offset cannot reach, an .EXE larger than size_cap.
Result<SfxLayout> plan_sfx_layout(uint64_t stub_size, uint64_t records_bytes,
                                  const std::optional<std::string>& run_after, uint64_t size_cap);

Status write_sfx_capped(const std::string& output, std::span<const uint8_t> stub,
                        const Archive& archive, uint64_t size_cap);

}  // namespace ombre
