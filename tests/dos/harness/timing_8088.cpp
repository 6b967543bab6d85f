// The 8086-family timing tables as a decoder of opcode and ModRM forms.
#include "timing_8088.h"

namespace dosh {
namespace {

// Effective-address clocks of a memory ModRM form.
uint32_t EaClocks(uint8_t modrm)
{
    const int mod = modrm >> 6, rm = modrm & 7;
    if (mod == 0) {
        static constexpr uint8_t kNoDisp[8] = {7, 8, 8, 7, 5, 5, 6, 5};  // rm 6: disp16 alone
        return kNoDisp[rm];
    }
    static constexpr uint8_t kDisp[8] = {11, 12, 12, 11, 9, 9, 9, 9};
    return kDisp[rm];
}

struct Form {
    uint32_t reg = 0, mem = 0;  // mem without the EA clocks; 0 means no such form
};

}  // namespace

std::optional<Timing8088> Time8088(std::span<const uint8_t> insn)
{
    Timing8088 t;
    size_t i = 0;
    bool rep = false;
    uint32_t prefix_clocks = 0;
    for (; i < insn.size(); ++i) {
        const uint8_t b = insn[i];
        if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0)
            prefix_clocks += 2;
        else if (b == 0xF2 || b == 0xF3)
            rep = true;
        else
            break;
    }
    if (i >= insn.size())
        return std::nullopt;
    const uint8_t op = insn[i];
    const bool has_modrm_byte = i + 1 < insn.size();
    const uint8_t modrm = has_modrm_byte ? insn[i + 1] : 0;
    const bool reg_form = (modrm >> 6) == 3;
    const int ext = (modrm >> 3) & 7;

    // A ModRM instruction: its register or memory form.
    auto modrm_form = [&](Form f) -> std::optional<Timing8088> {
        if (!has_modrm_byte)
            return std::nullopt;
        if (reg_form) {
            if (f.reg == 0)
                return std::nullopt;
            t.clocks = f.reg;
        } else {
            if (f.mem == 0)
                return std::nullopt;
            t.clocks = f.mem + EaClocks(modrm);
        }
        t.clocks += prefix_clocks;
        return t;
    };
    auto fixed = [&](uint32_t clocks) -> std::optional<Timing8088> {
        t.clocks = clocks + prefix_clocks;
        return t;
    };
    auto jump = [&](uint32_t not_taken, uint32_t taken) -> std::optional<Timing8088> {
        t.clocks = not_taken + prefix_clocks;
        t.taken_extra = taken - not_taken;
        return t;
    };
    // A string instruction alone, or under REP: 9 to start, then per iteration.
    auto string_op = [&](uint32_t alone, uint32_t per_iteration) -> std::optional<Timing8088> {
        if (!rep)
            return fixed(alone);
        t.rep = true;
        t.per_iteration = per_iteration;
        return fixed(9);
    };

    if (op < 0x40 && (op & 7) < 6) {  // ADD OR ADC SBB AND SUB XOR CMP
        const bool cmp = (op >> 3) == 7;
        switch (op & 7) {
        case 0:
        case 1: return modrm_form({3, cmp ? 9u : 16u});
        case 2:
        case 3: return modrm_form({3, 9});
        default: return fixed(4);
        }
    }
    switch (op) {
    case 0x06:
    case 0x0E:
    case 0x16:
    case 0x1E: return fixed(10);  // push sreg
    case 0x07:
    case 0x17:
    case 0x1F: return fixed(8);  // pop sreg
    case 0x27:
    case 0x2F:
    case 0x37:
    case 0x3F: return fixed(4);  // daa das aaa aas
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83: return modrm_form({4, ext == 7 ? 10u : 17u});
    case 0x84:
    case 0x85: return modrm_form({3, 9});  // test r/m, reg
    case 0x86:
    case 0x87: return modrm_form({4, 17});  // xchg r/m, reg
    case 0x88:
    case 0x89: return modrm_form({2, 9});  // mov r/m, reg
    case 0x8A:
    case 0x8B: return modrm_form({2, 8});                           // mov reg, r/m
    case 0x8C: return ext < 4 ? modrm_form({2, 9}) : std::nullopt;  // mov r/m, sreg
    case 0x8D: return modrm_form({0, 2});                           // lea
    case 0x8E: return ext < 4 && ext != 1 ? modrm_form({2, 8}) : std::nullopt;
    case 0x8F: return ext == 0 ? modrm_form({8, 17}) : std::nullopt;  // pop r/m
    case 0x90: return fixed(3);
    case 0x98: return fixed(2);   // cbw
    case 0x99: return fixed(5);   // cwd
    case 0x9A: return fixed(28);  // call far
    case 0x9C: return fixed(10);  // pushf
    case 0x9D: return fixed(8);   // popf
    case 0x9E:
    case 0x9F: return fixed(4);  // sahf lahf
    case 0xA0:
    case 0xA1:
    case 0xA2:
    case 0xA3: return fixed(10);  // mov acc, moffs
    case 0xA4:
    case 0xA5: return string_op(18, 17);  // movs
    case 0xA6:
    case 0xA7: return string_op(22, 22);  // cmps
    case 0xA8:
    case 0xA9: return fixed(4);  // test acc, imm
    case 0xAA:
    case 0xAB: return string_op(11, 10);  // stos
    case 0xAC:
    case 0xAD: return string_op(12, 13);  // lods
    case 0xAE:
    case 0xAF: return string_op(15, 15);  // scas
    case 0xC2: return fixed(20);          // ret imm
    case 0xC3: return fixed(16);          // ret
    case 0xC4:
    case 0xC5: return modrm_form({0, 16});  // les lds
    case 0xC6:
    case 0xC7: return ext == 0 ? modrm_form({4, 10}) : std::nullopt;
    case 0xCA: return fixed(25);                      // retf imm
    case 0xCB: return fixed(26);                      // retf
    case 0xCC: t.hidden_words = 5; return fixed(52);  // int 3
    case 0xCD: t.hidden_words = 5; return fixed(51);  // int imm
    case 0xCF: return fixed(24);                      // iret
    case 0xD0:
    case 0xD1:  // shift by 1
        return ext != 6 ? modrm_form({2, 15}) : std::nullopt;
    case 0xD2:
    case 0xD3:  // shift by CL
        if (ext == 6)
            return std::nullopt;
        t.per_cl_bit = 4;
        return modrm_form({8, 20});
    case 0xD4: return fixed(83);    // aam
    case 0xD5: return fixed(60);    // aad
    case 0xD7: return fixed(11);    // xlat
    case 0xE0: return jump(5, 19);  // loopne
    case 0xE1: return jump(6, 18);  // loope
    case 0xE2: return jump(5, 17);  // loop
    case 0xE3: return jump(6, 18);  // jcxz
    case 0xE8: return fixed(19);    // call near
    case 0xE9:
    case 0xEA:
    case 0xEB: return fixed(15);  // jmp
    case 0xF4:
    case 0xF5:
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFD: return fixed(2);  // hlt cmc clc stc cli sti cld std
    case 0xF6:
    case 0xF7: {
        const bool word = op == 0xF7;
        switch (ext) {
        case 0: return modrm_form({5, 11});  // test r/m, imm
        case 2:
        case 3: return modrm_form({3, 16});                                     // not neg
        case 4: return word ? modrm_form({133, 139}) : modrm_form({77, 83});    // mul
        case 5: return word ? modrm_form({154, 160}) : modrm_form({98, 104});   // imul
        case 6: return word ? modrm_form({162, 168}) : modrm_form({90, 96});    // div
        case 7: return word ? modrm_form({184, 190}) : modrm_form({112, 118});  // idiv
        default: return std::nullopt;
        }
    }
    case 0xFE: return ext < 2 ? modrm_form({3, 15}) : std::nullopt;  // inc dec r/m8
    case 0xFF:
        switch (ext) {
        case 0:
        case 1: return modrm_form({2, 15});   // inc dec r/m16
        case 2: return modrm_form({16, 21});  // call near r/m
        case 3: return modrm_form({0, 37});   // call far m
        case 4: return modrm_form({11, 18});  // jmp near r/m
        case 5: return modrm_form({0, 24});   // jmp far m
        case 6: return modrm_form({11, 16});  // push r/m
        default: return std::nullopt;
        }
    default: break;
    }
    if (op >= 0x40 && op <= 0x4F)
        return fixed(2);  // inc dec reg16
    if (op >= 0x50 && op <= 0x57)
        return fixed(11);  // push reg16
    if (op >= 0x58 && op <= 0x5F)
        return fixed(8);  // pop reg16
    if (op >= 0x70 && op <= 0x7F)
        return jump(4, 16);  // jcc
    if (op >= 0x91 && op <= 0x97)
        return fixed(3);  // xchg ax, reg16
    if (op >= 0xB0 && op <= 0xBF)
        return fixed(4);  // mov reg, imm
    return std::nullopt;
}

}  // namespace dosh
