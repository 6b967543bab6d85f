// Opcode-map classification of 16-bit code by the CPU that introduced it.
#include "cpu_tier.h"

#include <algorithm>
#include <array>

namespace dosh {
namespace {

constexpr std::array<std::string_view, 9> kNames = {
    "8086", "286", "386", "486", "pentium", "pentium-mmx", "p2", "p3", "beyond p3"};

int ModrmReg(uint8_t modrm)
{
    return (modrm >> 3) & 7;
}
bool ModrmIsRegister(uint8_t modrm)
{
    return (modrm >> 6) == 3;
}

CpuTier X87Tier(uint8_t op, uint8_t modrm)
{
    const bool reg_form = ModrmIsRegister(modrm);
    if (!reg_form && ModrmReg(modrm) == 1 && (op == 0xDB || op == 0xDD || op == 0xDF))
        return CpuTier::kBeyond;  // fisttp (SSE3)
    if (reg_form && (op == 0xDA || op == 0xDB) && modrm < 0xE0)
        return CpuTier::kP2;  // fcmov
    if (reg_form && (op == 0xDB || op == 0xDF) && modrm >= 0xE8 && modrm < 0xF8)
        return CpuTier::kP2;  // fcomi, fucomi and their popping forms
    // The 8086 to 386 need a separate coprocessor and the 486SX has none: the
    // Pentium is the first tier that always has an FPU.
    return CpuTier::kPentium;
}

CpuTier OneByteTier(uint8_t op, uint8_t modrm)
{
    switch (op) {
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:  // pusha popa bound arpl
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:  // push imm, imul imm
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:  // ins outs
    case 0xC0:
    case 0xC1:
    case 0xC8:
    case 0xC9:  // shift imm, enter leave
        return CpuTier::k286;
    case 0x8C:
    case 0x8E:
        if (ModrmReg(modrm) >= 6)
            return CpuTier::kBeyond;
        return ModrmReg(modrm) >= 4 ? CpuTier::k386 : CpuTier::k8086;  // FS, GS
    case 0xD6:
    case 0xF1:  // salc, icebp: undocumented
        return CpuTier::kBeyond;
    default:
        if (op >= 0xD8 && op <= 0xDF)
            return X87Tier(op, modrm);
        return CpuTier::k8086;
    }
}

// 0F xx with the mandatory-prefix bytes that select SSE2 and later forms.
CpuTier TwoByteTier(uint8_t op, uint8_t modrm, bool p66, bool pf2, bool pf3)
{
    const bool any_prefix = p66 || pf2 || pf3;
    auto mmx = [&] { return any_prefix ? CpuTier::kBeyond : CpuTier::kPentiumMmx; };
    auto sse_int = [&] { return any_prefix ? CpuTier::kBeyond : CpuTier::kP3; };
    const int reg = ModrmReg(modrm);
    const bool reg_form = ModrmIsRegister(modrm);

    if (op >= 0x40 && op <= 0x4F)
        return CpuTier::kP2;  // cmovcc
    if (op >= 0x80 && op <= 0x9F)
        return CpuTier::k386;  // jcc near, setcc
    if (op >= 0xC8 && op <= 0xCF)
        return CpuTier::k486;  // bswap
    if ((op >= 0x60 && op <= 0x6B) || op == 0x6E || op == 0x6F || (op >= 0x71 && op <= 0x77) ||
        op == 0x7E || op == 0x7F)
        return mmx();
    if (op >= 0xD0) {
        switch (op) {
        case 0xD7:
        case 0xDA:
        case 0xDE:
        case 0xE0:
        case 0xE3:
        case 0xE4:
        case 0xE7:
        case 0xEA:
        case 0xEE:
        case 0xF6:
        case 0xF7: return sse_int();  // the SSE additions on MMX registers
        case 0xD0:
        case 0xD4:
        case 0xD6:
        case 0xE6:
        case 0xF0:
        case 0xF4:
        case 0xFB:
        case 0xFF: return CpuTier::kBeyond;
        default: return mmx();
        }
    }
    if ((op >= 0x10 && op <= 0x17) || (op >= 0x28 && op <= 0x2F) || (op >= 0x50 && op <= 0x5F)) {
        if (p66 || pf2 || op == 0x5A || op == 0x5B)
            return CpuTier::kBeyond;
        if (pf3) {
            const bool scalar_single = op == 0x10 || op == 0x11 || op == 0x2A || op == 0x2C ||
                                       op == 0x2D || op == 0x51 || op == 0x52 || op == 0x53 ||
                                       (op >= 0x58 && op <= 0x5F);
            return scalar_single ? CpuTier::kP3 : CpuTier::kBeyond;
        }
        return CpuTier::kP3;
    }
    switch (op) {
    case 0x00:
    case 0x02:
    case 0x03:
    case 0x06: return CpuTier::k286;
    case 0x01:
        if (!reg_form)
            return reg == 7 ? CpuTier::k486 : CpuTier::k286;               // invlpg
        return (reg == 4 || reg == 6) ? CpuTier::k286 : CpuTier::kBeyond;  // smsw, lmsw
    case 0x08:
    case 0x09: return CpuTier::k486;  // invd, wbinvd
    case 0x0B:
    case 0x1F: return CpuTier::kP2;                            // ud2, long nop
    case 0x18: return reg <= 3 ? CpuTier::kP3 : CpuTier::kP2;  // prefetch, else hint nop
    case 0x19:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x1D:
    case 0x1E: return CpuTier::kP2;
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x26: return CpuTier::k386;  // mov to and from control, debug, test registers
    case 0x30:
    case 0x31:
    case 0x32: return CpuTier::kPentium;     // wrmsr rdtsc rdmsr
    case 0x33: return CpuTier::kPentiumMmx;  // rdpmc
    case 0x34:
    case 0x35: return CpuTier::kP2;  // sysenter sysexit
    case 0x70:
    case 0xC2:
    case 0xC4:
    case 0xC5:
    case 0xC6: return sse_int();  // pshufw cmpps pinsrw pextrw shufps
    case 0xA0:
    case 0xA1:
    case 0xA3:
    case 0xA4:
    case 0xA5:
    case 0xA8:
    case 0xA9:
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xAF:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB6:
    case 0xB7:
    case 0xBA:
    case 0xBB:
    case 0xBE:
    case 0xBF: return CpuTier::k386;
    case 0xBC:
    case 0xBD: return pf3 ? CpuTier::kBeyond : CpuTier::k386;  // bsf bsr, not tzcnt lzcnt
    case 0xA2: return CpuTier::kPentium;                       // cpuid
    case 0xAE:
        if (any_prefix)
            return CpuTier::kBeyond;
        if (!reg_form) {
            if (reg <= 1)
                return CpuTier::kP2;                            // fxsave fxrstor
            return reg <= 3 ? CpuTier::kP3 : CpuTier::kBeyond;  // ldmxcsr stmxcsr
        }
        return reg == 7 ? CpuTier::kP3 : CpuTier::kBeyond;  // sfence
    case 0xB0:
    case 0xB1:
    case 0xC0:
    case 0xC1: return CpuTier::k486;                                                 // cmpxchg xadd
    case 0xC7: return reg == 1 && !reg_form ? CpuTier::kPentium : CpuTier::kBeyond;  // cmpxchg8b
    default: return CpuTier::kBeyond;
    }
}

}  // namespace

std::optional<CpuTier> ParseCpuTier(std::string_view name)
{
    for (size_t i = 0; i + 1 < kNames.size(); ++i)
        if (kNames[i] == name)
            return static_cast<CpuTier>(i);
    return std::nullopt;
}

std::string_view CpuTierName(CpuTier tier)
{
    return kNames[static_cast<size_t>(tier)];
}

CpuTier RequiredTier(std::span<const uint8_t> code)
{
    CpuTier need = CpuTier::k8086;
    bool p66 = false, pf2 = false, pf3 = false;
    size_t i = 0;
    for (; i < code.size(); ++i) {
        const uint8_t b = code[i];
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0)
            continue;
        if (b == 0xF2) {
            pf2 = true;
            continue;
        }
        if (b == 0xF3) {
            pf3 = true;
            continue;
        }
        if (b == 0x64 || b == 0x65 || b == 0x66 || b == 0x67) {  // FS, GS, 32-bit sizes
            need = CpuTier::k386;
            p66 = p66 || b == 0x66;
            continue;
        }
        break;
    }
    auto at = [&](size_t k) -> uint8_t { return k < code.size() ? code[k] : 0; };
    if (i >= code.size())
        return need;
    const CpuTier own = at(i) == 0x0F ? TwoByteTier(at(i + 1), at(i + 2), p66, pf2, pf3)
                                      : OneByteTier(at(i), at(i + 1));
    return std::max(need, own);
}

}  // namespace dosh
