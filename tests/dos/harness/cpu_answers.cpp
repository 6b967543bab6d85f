// The flag images and CPUID leaves of the lower processors.
#include "cpu_answers.h"

#include <unicorn/x86.h>

namespace dosh {
namespace {

constexpr uint32_t kFlagsHighNibble = 0xF000;  // IOPL, NT and bit 15
constexpr uint32_t kFlagAc = 1u << 18, kFlagId = 1u << 21;

struct CpuidModel {
    uint32_t max_leaf;
    uint32_t signature;  // leaf 1 EAX: family, model, stepping
    uint32_t features;   // leaf 1 EDX
};

// FPU VME DE PSE TSC MSR MCE CX8 on every Pentium; MMX is bit 23, CMOV
// bit 15, FXSR bit 24, SSE bit 25.
constexpr uint32_t kP5Features = 0x000001BF;
constexpr uint32_t kMmx = 1u << 23;
constexpr uint32_t kP6Features = 0x0183FBFF;  // with CMOV, MMX and FXSR
constexpr uint32_t kSse = 1u << 25;

CpuidModel ModelOf(CpuTier tier)
{
    switch (tier) {
    case CpuTier::kPentium: return {1, 0x052C, kP5Features};
    case CpuTier::kPentiumMmx: return {1, 0x0543, kP5Features | kMmx};
    case CpuTier::kP2: return {2, 0x0652, kP6Features};
    default: return {2, 0x0672, kP6Features | kSse};
    }
}

size_t OpcodeAt(std::span<const uint8_t> code, bool& operand32)
{
    size_t i = 0;
    operand32 = false;
    for (; i < code.size(); ++i) {
        const uint8_t b = code[i];
        if (b == 0x66)
            operand32 = !operand32;
        else if (!(b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 ||
                   b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3))
            break;
    }
    return i;
}

}  // namespace

void CpuAnswers::note(std::span<const uint8_t> code, const Machine& m)
{
    bool operand32 = false;
    const size_t i = OpcodeAt(code, operand32);
    if (i < code.size() && code[i] == 0x9C)
        pending_ = operand32 ? Pending::kFlags32 : Pending::kFlags16;
    else if (i + 1 < code.size() && code[i] == 0x0F && code[i + 1] == 0xA2) {
        pending_ = Pending::kCpuid;
        leaf_ = m.reg32(UC_X86_REG_EAX);
    }
}

void CpuAnswers::settle(Machine& m)
{
    const Pending what = pending_;
    pending_ = Pending::kNone;
    if (what == Pending::kNone)
        return;
    const uint32_t top = Linear(m.reg(UC_X86_REG_SS), m.reg(UC_X86_REG_SP));
    if (what == Pending::kFlags16) {
        uint16_t flags = m.word(top);
        if (tier_ == CpuTier::k8086)
            flags |= kFlagsHighNibble;
        else if (tier_ == CpuTier::k286)
            flags &= ~kFlagsHighNibble;
        m.set_word(top, flags);
        return;
    }
    if (what == Pending::kFlags32) {
        uint32_t clear = 0;
        if (tier_ <= CpuTier::k386)
            clear = kFlagAc | kFlagId;
        else if (tier_ == CpuTier::k486)
            clear = kFlagId;
        const uint16_t high = m.word(top + 2);
        m.set_word(top + 2, static_cast<uint16_t>(high & ~(clear >> 16)));
        return;
    }
    const CpuidModel model = ModelOf(tier_);
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (leaf_ == 0) {
        eax = model.max_leaf;
        ebx = 0x756E6547;  // "GenuineIntel" in EBX, EDX, ECX
        edx = 0x49656E69;
        ecx = 0x6C65746E;
    } else if (leaf_ == 1) {
        eax = model.signature;
        edx = model.features;
    }
    m.set_reg(UC_X86_REG_EAX, eax);
    m.set_reg(UC_X86_REG_EBX, ebx);
    m.set_reg(UC_X86_REG_ECX, ecx);
    m.set_reg(UC_X86_REG_EDX, edx);
}

}  // namespace dosh
