// Puts a DOS program into memory the way DOS 3 EXEC does.
//
// Builds the environment block and the PSP, places an MZ load module (with
// its relocations applied) or a .COM image, sizes the program's memory block
// from the header's minimum and maximum allocation, and reports the
// registers DOS hands over and the memory the program may touch.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine.h"

namespace dosh {

inline constexpr uint16_t kEnvironmentSegment = 0x0100;  // up to 4 KiB below the PSP
inline constexpr uint16_t kPspSegment = 0x0200;
inline constexpr uint16_t kMemoryTopSegment = 0xA000;  // 640 KiB

struct LoadRequest {
    std::string dos_path;  // e.g. "C:\\TEST.EXE", appended to the environment
    std::string tail;      // command tail as typed after the name, CR added here
    std::vector<std::string> environment;
    bool path_in_environment = true;  // DOS 3.0 and later only
    // Where DOS puts the environment copy and the PSP; a child started by
    // EXEC gets free memory above its parent.
    uint16_t environment_segment = kEnvironmentSegment;
    uint16_t psp_segment = kPspSegment;
};

// A linear half-open address range.
struct Range {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool contains(uint32_t a, uint32_t size) const { return a >= begin && a + size <= end; }
};

struct LoadedProgram {
    uint16_t psp = 0;
    uint16_t block_paragraphs = 0;  // size of the memory block DOS gave it, PSP included
    Range image;                    // the load module: where it may execute
    Range declared;                 // PSP + load module + minimum allocation
    Range stack;                    // SS:0 up to the initial SP
    uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
};

struct LoadResult {
    LoadedProgram program;
    std::string error;  // empty on success
};

LoadResult LoadProgram(Machine& machine, std::span<const uint8_t> file, const LoadRequest& request);

}  // namespace dosh
