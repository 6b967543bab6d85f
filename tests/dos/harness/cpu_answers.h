// What a processor below the emulator's shows a program that asks which
// processor it is.
//
// The emulated CPU is newer than every tier, so a program's CPU check would
// always pass. The harness hands every executed instruction to CpuAnswers,
// which notes PUSHF, PUSHFD and CPUID and, when the next instruction starts,
// rewrites what they left as the chosen tier's processor would have:
//   8086        FLAGS bits 12..15 pushed set, whatever was popped;
//   286         bits 12..15 pushed clear (real mode holds IOPL and NT at 0);
//   386         EFLAGS AC (bit 18) and ID (bit 21) pushed clear: neither sets;
//   486         ID pushed clear (a 486 without CPUID);
//   Pentium on  CPUID leaves 0 and 1 of an Intel part of the tier (P54C,
//               P55C, Pentium II, Pentium III): family and feature bits, so
//               MMX only from the Pentium MMX, CMOV only from the P6.
// Instructions above the tier never get here: the tier check fails the run
// first, so CPUID below the Pentium is not answered.
#pragma once

#include <cstdint>
#include <span>

#include "cpu_tier.h"
#include "machine.h"

namespace dosh {

class CpuAnswers {
public:
    explicit CpuAnswers(CpuTier tier) : tier_(tier) {}

    // At every instruction start: first settle() what the previous
    // instruction left, then note() the one about to run.
    void settle(Machine& m);
    void note(std::span<const uint8_t> instruction, const Machine& m);

private:
    enum class Pending : uint8_t { kNone, kFlags16, kFlags32, kCpuid };

    CpuTier tier_;
    Pending pending_ = Pending::kNone;
    uint32_t leaf_ = 0;  // EAX at the CPUID
};

}  // namespace dosh
