// The SFX writer's entry with its size ceiling as a parameter. write_sfx
// passes DOS_LSEEK_CAP; tests pass a small ceiling to reach the refusal
// without writing 2 GiB.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/archive.h"
#include "common/error.h"

namespace ombre {

Status write_sfx_capped(const std::string& output, std::span<const uint8_t> stub,
                        const Archive& archive, uint64_t size_cap);

}  // namespace ombre
