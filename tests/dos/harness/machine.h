// A 16-bit real-mode x86 machine with 1 MiB of memory, on libunicorn.
//
// Owns the uc_engine and the hooks registered on it; everything else of the
// harness talks to the CPU through this class. Addresses are linear
// (segment * 16 + offset); the map reaches 0x10FFEF so segment:offset
// pairs above FFFF:000F are still addressable, as on an A20-enabled PC.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

namespace dosh {

inline constexpr uint32_t kMemorySize = 0x110000;

inline constexpr uint32_t Linear(uint16_t segment, uint16_t offset)
{
    return uint32_t{segment} * 16 + offset;
}

class Machine {
public:
    // Empty error() means the engine is ready.
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::string& error() const { return error_; }

    uint16_t reg(int id) const;
    uint32_t reg32(int id) const;
    void set_reg(int id, uint32_t value);
    bool carry() const;
    void set_carry(bool on);

    // The registers a program sees, to park a parent while EXEC runs a child.
    struct Registers {
        uint32_t values[15];
    };
    Registers save_registers() const;
    void restore_registers(const Registers& saved);

    void read(uint32_t linear, std::span<uint8_t> out) const;
    void write(uint32_t linear, std::span<const uint8_t> bytes);
    uint8_t byte(uint32_t linear) const;
    uint16_t word(uint32_t linear) const;
    void set_word(uint32_t linear, uint16_t value);

    // Each hook passes `self` back as user data; the Machine keeps the handles
    // and removes them with the engine.
    void add_code_hook(uc_cb_hookcode_t fn, void* self);
    void add_interrupt_hook(uc_cb_hookintr_t fn, void* self);
    void add_write_hook(uc_cb_hookmem_t fn, void* self);
    void add_read_hook(uc_cb_hookmem_t fn, void* self);
    // Removes every hook added so far, for a caller whose hook state ends
    // before the Machine does.
    void remove_hooks();

    // Runs from CS:IP until stop() or a CPU error; returns the engine's
    // verdict ("" when it ended cleanly).
    std::string run();
    // Runs from CS:IP until the instruction at linear `stop_at` is reached,
    // stop(), a CPU error or `max_instructions` (then it returns "" with CS:IP
    // elsewhere).
    std::string run_until(uint32_t stop_at, uint64_t max_instructions);
    void stop();

private:
    uc_engine* uc_ = nullptr;
    std::vector<uc_hook> hooks_;
    std::string error_;
};

}  // namespace dosh
