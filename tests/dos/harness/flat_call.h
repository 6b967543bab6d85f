// Calls one routine of a flat 16-bit image, with no DOS around it.
//
// For code assembled on its own (a decoder, a helper) rather than as a DOS
// program: the caller places the image and its data in the Machine, names
// the entry, the address whose execution ends the call, the registers to
// start with and the memory the routine may touch. A read outside the
// readable ranges or a write outside the writable ones fails the call at
// that access, as does passing the instruction bound; the Machine is left
// as the routine left it, for the caller to read registers and output.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"

namespace dosh {

// Linear addresses [begin, end).
struct MemoryRange {
    uint32_t begin = 0, end = 0;
    bool holds(uint64_t address, int size) const
    {
        return address >= begin && address + size <= end;
    }
};

struct FlatCall {
    uint32_t entry = 0;                               // linear; CS is set to 0 and IP to entry
    uint32_t stop_at = 0;                             // linear; reaching it ends the call cleanly
    std::vector<std::pair<int, uint32_t>> registers;  // UC_X86_REG_* values set before the call
    std::vector<MemoryRange> readable;                // besides the writable ranges
    std::vector<MemoryRange> writable;
    uint64_t max_instructions = 100'000'000;
    bool count_instructions = false;  // fill FlatCallResult::instructions (a code hook: slower)
};

struct FlatCallResult {
    std::string failure;        // first access outside the ranges, or the engine's error
    bool reached_stop = false;  // false also when the instruction bound ended the call
    uint64_t instructions = 0;  // with count_instructions
};

FlatCallResult CallFlat(Machine& machine, const FlatCall& call);

}  // namespace dosh
