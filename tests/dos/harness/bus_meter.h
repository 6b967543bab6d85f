// Bus traffic of a program's own instructions, and what it would cost an 8088.
//
// An 8088 is bus-bound: every instruction byte fetched and every data byte
// read or written takes a 4-clock bus cycle. The meter is told of each
// instruction start and of each data access the CPU makes for it (memory
// hooks: what DOS services do to memory never passes through them), and
// counts instruction bytes once per start (a REP instruction's iterations
// fetch nothing new) and data bytes by direction.
//
// With the 8088 estimate on, it also charges each instruction the larger of
// its timing-table clocks (Time8088, plus 4 per word transferred) and 4 per
// bus byte, settling an instruction when the next one starts: that is when
// it is known whether a jump was taken and how many iterations a REP made.
// An instruction the table lacks stops the estimate with `error()` set.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "timing_8088.h"

namespace dosh {

struct BusCounts {
    uint64_t fetched = 0;       // instruction bytes, once per instruction start
    uint64_t data_read = 0;     // bytes the instructions read
    uint64_t data_written = 0;  // bytes they wrote
    uint64_t cycles_8088 = 0;   // sum of max(table clocks, 4 x bus bytes), when estimated

    uint64_t bus_bytes() const { return fetched + data_read + data_written; }
};

class BusMeter {
public:
    explicit BusMeter(bool estimate_8088) : estimate_(estimate_8088) {}

    // A new instruction at linear `address`; `cx` is CX before it runs. Settles
    // the previous one. False when the estimate has no timing for it.
    bool start(uint32_t address, std::span<const uint8_t> instruction, uint16_t cx);
    void read(uint32_t size) { access(size, counts_.data_read); }
    void write(uint32_t size) { access(size, counts_.data_written); }
    // Settles the last instruction: `next_address` is where control went and
    // `cx` is CX then.
    void finish(uint32_t next_address, uint16_t cx);

    const BusCounts& counts() const { return counts_; }
    const std::string& error() const { return error_; }

private:
    void access(uint32_t size, uint64_t& total)
    {
        total += size;
        data_bytes_ += size;
        words_ += size / 2;
    }
    void settle(uint32_t next_address, uint16_t cx);

    bool estimate_;
    BusCounts counts_;
    std::string error_;
    bool pending_ = false;  // an instruction started and is not settled
    uint32_t address_ = 0, size_ = 0;
    uint16_t cx_ = 0;
    uint8_t cl_bits_ = 0;
    Timing8088 timing_;
    uint64_t data_bytes_ = 0;  // of the pending instruction
    uint64_t words_ = 0;       // word transfers of the pending instruction
};

}  // namespace dosh
