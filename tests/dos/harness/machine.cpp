// Thin RAII layer over libunicorn's x86 16-bit mode.
#include "machine.h"

#include <unicorn/x86.h>

namespace dosh {

Machine::Machine()
{
    if (uc_err e = uc_open(UC_ARCH_X86, UC_MODE_16, &uc_); e != UC_ERR_OK) {
        error_ = std::string("unicorn: ") + uc_strerror(e);
        uc_ = nullptr;
        return;
    }
    if (uc_err e = uc_mem_map(uc_, 0, kMemorySize, UC_PROT_ALL); e != UC_ERR_OK) {
        error_ = std::string("unicorn: ") + uc_strerror(e);
        return;
    }
    // DOS never enables SSE state (CR4.OSFXSR), so XMM instructions fault as
    // they would on a real machine.
    set_reg(UC_X86_REG_CR4, 0);
}

Machine::~Machine()
{
    if (uc_ == nullptr)
        return;
    for (uc_hook h : hooks_)
        uc_hook_del(uc_, h);
    uc_close(uc_);
}

uint16_t Machine::reg(int id) const
{
    uint64_t value = 0;
    uc_reg_read(uc_, id, &value);
    return static_cast<uint16_t>(value);
}

uint32_t Machine::reg32(int id) const
{
    uint64_t value = 0;
    uc_reg_read(uc_, id, &value);
    return static_cast<uint32_t>(value);
}

void Machine::set_reg(int id, uint32_t value)
{
    uint64_t wide = value;
    uc_reg_write(uc_, id, &wide);
}

namespace {
constexpr int kSavedRegisters[15] = {
    UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,    UC_X86_REG_ESI,
    UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_ESP, UC_X86_REG_EFLAGS, UC_X86_REG_DS,
    UC_X86_REG_ES,  UC_X86_REG_SS,  UC_X86_REG_CS,  UC_X86_REG_EIP,    UC_X86_REG_FS};
}  // namespace

Machine::Registers Machine::save_registers() const
{
    Registers saved;
    for (int i = 0; i < 15; ++i)
        saved.values[i] = reg32(kSavedRegisters[i]);
    return saved;
}

void Machine::restore_registers(const Registers& saved)
{
    for (int i = 0; i < 15; ++i)
        set_reg(kSavedRegisters[i], saved.values[i]);
}

bool Machine::carry() const
{
    uint64_t flags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
    return (flags & 1) != 0;
}

void Machine::set_carry(bool on)
{
    uint64_t flags = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &flags);
    flags = on ? (flags | 1) : (flags & ~uint64_t{1});
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
}

void Machine::read(uint32_t linear, std::span<uint8_t> out) const
{
    uc_mem_read(uc_, linear, out.data(), out.size());
}

void Machine::write(uint32_t linear, std::span<const uint8_t> bytes)
{
    uc_mem_write(uc_, linear, bytes.data(), bytes.size());
}

uint8_t Machine::byte(uint32_t linear) const
{
    uint8_t b = 0;
    uc_mem_read(uc_, linear, &b, 1);
    return b;
}

uint16_t Machine::word(uint32_t linear) const
{
    uint8_t b[2] = {};
    uc_mem_read(uc_, linear, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void Machine::set_word(uint32_t linear, uint16_t value)
{
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    uc_mem_write(uc_, linear, b, 2);
}

void Machine::add_code_hook(uc_cb_hookcode_t fn, void* self)
{
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(fn), self, 1, 0);
    hooks_.push_back(h);
}

void Machine::add_interrupt_hook(uc_cb_hookintr_t fn, void* self)
{
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(fn), self, 1, 0);
    hooks_.push_back(h);
}

void Machine::add_write_hook(uc_cb_hookmem_t fn, void* self)
{
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(fn), self, 1, 0);
    hooks_.push_back(h);
}

void Machine::add_read_hook(uc_cb_hookmem_t fn, void* self)
{
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(fn), self, 1, 0);
    hooks_.push_back(h);
}

void Machine::remove_hooks()
{
    for (uc_hook h : hooks_)
        uc_hook_del(uc_, h);
    hooks_.clear();
}

std::string Machine::run()
{
    const uint32_t start = Linear(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    // The end address is never reached: the run ends through stop().
    uc_err e = uc_emu_start(uc_, start, kMemorySize + 0x1000, 0, 0);
    return e == UC_ERR_OK ? std::string() : std::string(uc_strerror(e));
}

std::string Machine::run_until(uint32_t stop_at, uint64_t max_instructions)
{
    const uint32_t start = Linear(reg(UC_X86_REG_CS), reg(UC_X86_REG_IP));
    uc_err e = uc_emu_start(uc_, start, stop_at, 0, max_instructions);
    return e == UC_ERR_OK ? std::string() : std::string(uc_strerror(e));
}

void Machine::stop()
{
    uc_emu_stop(uc_);
}

}  // namespace dosh
