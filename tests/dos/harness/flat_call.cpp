// A flat call: the access ranges checked by memory hooks, the bound and the
// stop address given to the engine.
#include "flat_call.h"

#include <unicorn/x86.h>

namespace dosh {

namespace {

struct Watch {
    Machine& machine;
    const FlatCall& call;
    std::string failure;
    uint64_t instructions = 0;

    bool in(const std::vector<MemoryRange>& ranges, uint64_t address, int size) const
    {
        for (const MemoryRange& r : ranges)
            if (r.holds(address, size))
                return true;
        return false;
    }

    void refuse(const char* what, uint64_t address, int size)
    {
        if (failure.empty())
            failure = std::string(what) + " of " + std::to_string(size) + " bytes at " +
                      std::to_string(address) + " outside the allowed memory";
        machine.stop();
    }

    static void OnRead(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self)
    {
        auto* w = static_cast<Watch*>(self);
        if (!w->in(w->call.writable, address, size) && !w->in(w->call.readable, address, size))
            w->refuse("read", address, size);
    }
    static void OnWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self)
    {
        auto* w = static_cast<Watch*>(self);
        if (!w->in(w->call.writable, address, size))
            w->refuse("write", address, size);
    }
    static void OnCode(uc_engine*, uint64_t, uint32_t, void* self)
    {
        ++static_cast<Watch*>(self)->instructions;
    }
};

}  // namespace

FlatCallResult CallFlat(Machine& machine, const FlatCall& call)
{
    FlatCallResult result;
    if (!machine.error().empty()) {
        result.failure = machine.error();
        return result;
    }
    Watch watch{machine, call, {}, 0};
    machine.add_read_hook(&Watch::OnRead, &watch);
    machine.add_write_hook(&Watch::OnWrite, &watch);
    if (call.count_instructions)
        machine.add_code_hook(&Watch::OnCode, &watch);
    machine.set_reg(UC_X86_REG_CS, 0);
    machine.set_reg(UC_X86_REG_EIP, call.entry);
    for (auto [id, value] : call.registers)
        machine.set_reg(id, value);
    const std::string engine = machine.run_until(call.stop_at, call.max_instructions);
    machine.remove_hooks();
    result.failure =
        watch.failure.empty() && !engine.empty() ? "emulator: " + engine : watch.failure;
    result.reached_stop =
        result.failure.empty() &&
        Linear(machine.reg(UC_X86_REG_CS), machine.reg(UC_X86_REG_IP)) == call.stop_at;
    result.instructions = watch.instructions;
    return result;
}

}  // namespace dosh
