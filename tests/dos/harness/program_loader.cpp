// MZ and .COM loading into the harness machine.
#include "program_loader.h"

#include <algorithm>

#include <unicorn/x86.h>

namespace dosh {
namespace {

uint16_t Word(std::span<const uint8_t> f, size_t at)
{
    return static_cast<uint16_t>(f[at] | (f[at + 1] << 8));
}

uint16_t Paragraphs(uint32_t bytes)
{
    return static_cast<uint16_t>((bytes + 15) / 16);
}

std::string WriteEnvironment(Machine& m, const LoadRequest& r)
{
    std::vector<uint8_t> block;
    for (const std::string& var : r.environment) {
        block.insert(block.end(), var.begin(), var.end());
        block.push_back(0);
    }
    block.push_back(0);
    if (r.path_in_environment) {
        block.push_back(1);  // count of strings that follow
        block.push_back(0);
        block.insert(block.end(), r.dos_path.begin(), r.dos_path.end());
        block.push_back(0);
    }
    if (block.size() > static_cast<uint32_t>(r.psp_segment - r.environment_segment) * 16)
        return "environment block too large";
    m.write(Linear(r.environment_segment, 0), block);
    return {};
}

void WritePsp(Machine& m, uint16_t psp, uint16_t block_paragraphs, const LoadRequest& r)
{
    const std::string& tail = r.tail;
    std::vector<uint8_t> p(256, 0);
    p[0] = 0xCD;  // INT 20h
    p[1] = 0x20;
    const uint16_t top = static_cast<uint16_t>(psp + block_paragraphs);
    p[2] = static_cast<uint8_t>(top);
    p[3] = static_cast<uint8_t>(top >> 8);
    p[0x16] = static_cast<uint8_t>(psp);  // its own parent, like a shell
    p[0x17] = static_cast<uint8_t>(psp >> 8);
    const uint8_t handles[20] = {1,    1,    1,    0,    2,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(std::begin(handles), std::end(handles), p.begin() + 0x18);
    p[0x2C] = static_cast<uint8_t>(r.environment_segment);
    p[0x2D] = static_cast<uint8_t>(r.environment_segment >> 8);
    p[0x32] = 20;
    p[0x34] = 0x18;
    p[0x36] = static_cast<uint8_t>(psp);
    p[0x37] = static_cast<uint8_t>(psp >> 8);
    p[0x50] = 0xCD;  // INT 21h, RETF
    p[0x51] = 0x21;
    p[0x52] = 0xCB;
    for (size_t fcb : {0x5C, 0x6C})
        std::fill(p.begin() + fcb + 1, p.begin() + fcb + 12, ' ');
    p[0x80] = static_cast<uint8_t>(tail.size());
    std::copy(tail.begin(), tail.end(), p.begin() + 0x81);
    p[0x81 + tail.size()] = '\r';
    m.write(Linear(psp, 0), p);
}

LoadResult LoadCom(Machine& m, std::span<const uint8_t> file, const LoadRequest& r)
{
    LoadResult out;
    LoadedProgram& p = out.program;
    p.psp = r.psp_segment;
    if (kMemoryTopSegment - p.psp < 0x1000) {
        out.error = "not enough memory for a .COM program";
        return out;
    }
    if (file.size() > 0xFF00 - 2) {
        out.error = ".COM program larger than its 64 KiB segment allows";
        return out;
    }
    p.block_paragraphs = kMemoryTopSegment - p.psp;  // a .COM gets all free memory
    WritePsp(m, p.psp, p.block_paragraphs, r);
    const uint32_t base = Linear(p.psp, 0x100);
    m.write(base, file);
    m.set_word(Linear(p.psp, 0xFFFE), 0);  // RET reaches INT 20h at PSP:0
    p.image = {base, base + static_cast<uint32_t>(file.size())};
    p.declared = {Linear(p.psp, 0), Linear(p.psp, 0) + 0x10000};
    p.stack = p.declared;
    p.cs = p.ss = p.psp;
    p.ip = 0x100;
    p.sp = 0xFFFE;
    return out;
}

LoadResult LoadExe(Machine& m, std::span<const uint8_t> file, const LoadRequest& r)
{
    LoadResult out;
    LoadedProgram& p = out.program;
    p.psp = r.psp_segment;
    if (file.size() < 0x1C) {
        out.error = "MZ header truncated";
        return out;
    }
    const uint16_t last_page = Word(file, 2), pages = Word(file, 4), reloc_count = Word(file, 6);
    const uint16_t header_paragraphs = Word(file, 8);
    const uint16_t min_alloc = Word(file, 0x0A), max_alloc = Word(file, 0x0C);
    const uint32_t claimed = uint32_t{pages} * 512 - (last_page ? 512 - last_page : 0);
    const uint32_t header_bytes = uint32_t{header_paragraphs} * 16;
    const uint32_t reloc_table = Word(file, 0x18);
    if (pages == 0 || claimed > file.size() || header_bytes > claimed ||
        reloc_table + uint32_t{reloc_count} * 4 > file.size()) {
        out.error = "MZ header sizes do not fit the file";
        return out;
    }
    const uint32_t image_bytes = claimed - header_bytes;
    const uint32_t needed = 0x10 + uint32_t{Paragraphs(image_bytes)} + min_alloc;
    const uint32_t available = kMemoryTopSegment - p.psp;
    if (needed > available) {
        out.error = "program needs " + std::to_string(needed) + " paragraphs, only " +
                    std::to_string(available) + " free below 640 KiB";
        return out;
    }
    const uint32_t wanted = 0x10 + uint32_t{Paragraphs(image_bytes)} + max_alloc;
    p.block_paragraphs = static_cast<uint16_t>(std::clamp(wanted, needed, available));

    WritePsp(m, p.psp, p.block_paragraphs, r);
    const uint16_t load = static_cast<uint16_t>(p.psp + 0x10);
    m.write(Linear(load, 0), file.subspan(header_bytes, image_bytes));
    for (uint32_t i = 0; i < reloc_count; ++i) {
        const uint16_t off = Word(file, reloc_table + 4 * i);
        const uint16_t seg = Word(file, reloc_table + 4 * i + 2);
        const uint32_t at = Linear(static_cast<uint16_t>(load + seg), off);
        m.set_word(at, static_cast<uint16_t>(m.word(at) + load));
    }
    p.image = {Linear(load, 0), Linear(load, 0) + image_bytes};
    p.declared = {Linear(p.psp, 0), Linear(p.psp, 0) + needed * 16};
    p.ss = static_cast<uint16_t>(load + Word(file, 0x0E));
    p.sp = Word(file, 0x10);
    p.cs = static_cast<uint16_t>(load + Word(file, 0x16));
    p.ip = Word(file, 0x14);
    const uint32_t stack_base = Linear(p.ss, 0);
    p.stack = {stack_base, stack_base + (p.sp == 0 ? 0x10000u : p.sp)};
    return out;
}

}  // namespace

LoadResult LoadProgram(Machine& m, std::span<const uint8_t> file, const LoadRequest& r)
{
    if (r.tail.size() > 126)
        return {{}, "command tail longer than 126 bytes"};
    const bool mz = file.size() >= 2 &&
                    ((file[0] == 'M' && file[1] == 'Z') || (file[0] == 'Z' && file[1] == 'M'));
    if (std::string e = WriteEnvironment(m, r); !e.empty())
        return {{}, e};
    LoadResult out = mz ? LoadExe(m, file, r) : LoadCom(m, file, r);
    if (!out.error.empty())
        return out;
    const LoadedProgram& p = out.program;
    m.set_reg(UC_X86_REG_CS, p.cs);
    m.set_reg(UC_X86_REG_IP, p.ip);
    m.set_reg(UC_X86_REG_SS, p.ss);
    m.set_reg(UC_X86_REG_SP, p.sp);
    m.set_reg(UC_X86_REG_DS, p.psp);
    m.set_reg(UC_X86_REG_ES, p.psp);
    // AL and AH report whether the two FCB drive letters are valid (both are
    // blank here, so valid); BX:CX is the image size DOS leaves for a .COM.
    m.set_reg(UC_X86_REG_AX, 0);
    m.set_reg(UC_X86_REG_BX, 0);
    m.set_reg(UC_X86_REG_CX, static_cast<uint16_t>(p.image.end - p.image.begin));
    m.set_reg(UC_X86_REG_DX, p.psp);
    return out;
}

}  // namespace dosh
