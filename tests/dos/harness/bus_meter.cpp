// Per-instruction settling of bus bytes and 8088 clocks.
#include "bus_meter.h"

#include <algorithm>
#include <cstdio>

namespace dosh {

bool BusMeter::start(uint32_t address, std::span<const uint8_t> instruction, uint16_t cx)
{
    if (pending_)
        settle(address, cx);
    counts_.fetched += instruction.size();
    pending_ = true;
    address_ = address;
    size_ = static_cast<uint32_t>(instruction.size());
    cx_ = cx;
    cl_bits_ = static_cast<uint8_t>(cx);
    data_bytes_ = 0;
    words_ = 0;
    if (!estimate_ || !error_.empty())
        return error_.empty();
    const auto timing = Time8088(instruction);
    if (!timing) {
        std::string bytes;
        for (uint8_t b : instruction) {
            char hex[4];
            std::snprintf(hex, sizeof hex, bytes.empty() ? "%02X" : " %02X", b);
            bytes += hex;
        }
        char where[16];
        std::snprintf(where, sizeof where, "%05X", address);
        error_ = "no 8088 timing for instruction " + bytes + " at linear " + where;
        return false;
    }
    timing_ = *timing;
    return true;
}

void BusMeter::finish(uint32_t next_address, uint16_t cx)
{
    if (pending_)
        settle(next_address, cx);
    pending_ = false;
}

void BusMeter::settle(uint32_t next_address, uint16_t cx)
{
    pending_ = false;
    if (!estimate_ || !error_.empty())
        return;
    uint64_t clocks = timing_.clocks + 4 * (words_ + timing_.hidden_words);
    if (next_address != address_ + size_)
        clocks += timing_.taken_extra;
    if (timing_.rep && cx <= cx_)
        clocks += uint64_t{timing_.per_iteration} * (cx_ - cx);
    clocks += uint64_t{timing_.per_cl_bit} * cl_bits_;
    counts_.cycles_8088 += std::max<uint64_t>(clocks, 4 * (size_ + data_bytes_));
}

}  // namespace dosh
