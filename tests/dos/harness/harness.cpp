// Wires the loader, DOS services and checks into unicorn hooks.
#include "harness.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <unicorn/x86.h>

#include "cpu_answers.h"
#include "dos_services.h"
#include "machine.h"
#include "program_loader.h"
#include "program_memory.h"

namespace dosh {
namespace {

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Hex(std::span<const uint8_t> bytes)
{
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", b);
        s += buf;
    }
    return s;
}

class Session {
public:
    Session(const RunOptions& options, Machine& machine, DosServices& dos)
        : options_(options), m_(machine), dos_(dos), meter_(options.estimate_8088),
          cpu_answers_(options.cpu)
    {}

    void fail(std::string why)
    {
        if (result_.failure.empty())
            result_.failure = std::move(why);
        m_.stop();
    }

    std::string where() const
    {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04X:%04X", m_.reg(UC_X86_REG_CS), m_.reg(UC_X86_REG_IP));
        return buf;
    }

    static void OnCode(uc_engine*, uint64_t address, uint32_t size, void* self)
    {
        static_cast<Session*>(self)->on_code(static_cast<uint32_t>(address), size);
    }
    static void OnInterrupt(uc_engine*, uint32_t number, void* self)
    {
        static_cast<Session*>(self)->on_interrupt(number);
    }
    static void OnWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self)
    {
        static_cast<Session*>(self)->on_write(static_cast<uint32_t>(address),
                                              static_cast<uint32_t>(size));
    }
    static void OnRead(uc_engine*, uc_mem_type, uint64_t, int size, int64_t, void* self)
    {
        static_cast<Session*>(self)->meter_.read(static_cast<uint32_t>(size));
    }

    RunResult finish(const std::string& engine_error)
    {
        settle_rep();
        meter_.finish(Linear(m_.reg(UC_X86_REG_CS), m_.reg(UC_X86_REG_IP)), m_.reg(UC_X86_REG_CX));
        result_.bus = meter_.counts();
        if (!engine_error.empty() && !exited_)
            fail("CPU stopped at " + where() + ": " + engine_error);
        if (!exited_ && result_.failure.empty())
            fail("program stopped without exiting through DOS");
        result_.steps = result_.instructions - result_.rep_instructions + result_.rep_iterations;
        result_.calls = dos_.calls();
        result_.output = dos_.output();
        result_.bytes_read = dos_.bytes_read();
        result_.bytes_written = dos_.bytes_written();
        return std::move(result_);
    }

private:
    uint32_t count_register() const
    {
        return rep_wide_ ? m_.reg32(UC_X86_REG_ECX) : m_.reg(UC_X86_REG_CX);
    }

    // Adds the iterations a REP instruction made since its last hook.
    void settle_rep()
    {
        if (!rep_active_)
            return;
        const uint32_t now = count_register();
        if (now <= rep_count_)
            result_.rep_iterations += rep_count_ - now;
        rep_count_ = now;
    }

    void on_code(uint32_t address, uint32_t size)
    {
        cpu_answers_.settle(m_);
        if (size == 0 || size > 15)
            size = 15;
        uint8_t code[15];
        m_.read(address, std::span(code, size));
        const std::span<const uint8_t> insn(code, size);

        if (rep_active_ && address == rep_address_) {  // the emulator re-entered the same REP
            settle_rep();
            return;
        }
        settle_rep();
        rep_active_ = false;

        if (++result_.instructions > options_.max_instructions)
            return fail("instruction bound of " + std::to_string(options_.max_instructions) +
                        " reached at " + where());
        if (!dos_.memory().executable(address, size))
            return fail("execution outside the program's image at " + where() + " (" + Hex(insn) +
                        ")");
        if (const CpuTier need = RequiredTier(insn); need > options_.cpu)
            return fail("instruction " + Hex(insn) + " at " + where() + " needs " +
                        std::string(CpuTierName(need)) + ", CPU is " +
                        std::string(CpuTierName(options_.cpu)));
        cpu_answers_.note(insn, m_);
        if (metered() && !meter_.start(address, insn, m_.reg(UC_X86_REG_CX)))
            return fail(meter_.error());
        bool wide = false;
        if (IsRepString(insn, wide)) {
            ++result_.rep_instructions;
            rep_active_ = true;
            rep_wide_ = wide;
            rep_address_ = address;
            rep_count_ = count_register();
        }
    }

    void on_interrupt(uint32_t number)
    {
        ServiceOutcome outcome;
        if (number == 0x21) {
            outcome = dos_.int21();
        } else if (number == 0x20) {
            outcome = dos_.int20();
        } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "interrupt %02Xh at ", number);
            return fail(buf + where());
        }
        if (outcome.kind == ServiceOutcome::kFail)
            return fail(outcome.failure + " at " + where());
        if (outcome.kind == ServiceOutcome::kExit) {
            exited_ = true;
            result_.exit_code = outcome.exit_code;
            m_.stop();
        }
    }

    bool metered() const { return options_.count_bus || options_.estimate_8088; }

    void on_write(uint32_t address, uint32_t size)
    {
        meter_.write(size);
        if (dos_.memory().writable(address, size))
            return;
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "write of %u bytes at linear %05X outside program memory, at ", size,
                      address);
        fail(buf + where());
    }

    const RunOptions& options_;
    Machine& m_;
    DosServices& dos_;
    RunResult result_;
    bool exited_ = false;
    bool rep_active_ = false, rep_wide_ = false;
    uint32_t rep_address_ = 0;
    uint32_t rep_count_ = 0;
    BusMeter meter_;
    CpuAnswers cpu_answers_;
};

}  // namespace

bool IsRepString(std::span<const uint8_t> code, bool& wide_count)
{
    bool rep = false;
    wide_count = false;
    for (uint8_t b : code) {
        if (b == 0xF2 || b == 0xF3)
            rep = true;
        else if (b == 0x67)
            wide_count = true;
        else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 ||
                 b == 0x66 || b == 0xF0)
            continue;
        else
            return rep && ((b >= 0xA4 && b <= 0xA7) || (b >= 0xAA && b <= 0xAF) ||
                           (b >= 0x6C && b <= 0x6F));
    }
    return false;
}

RunResult RunProgram(const RunOptions& options)
{
    RunResult failed;
    std::ifstream in(options.program, std::ios::binary);
    if (!in) {
        failed.failure = "cannot read " + options.program.string();
        return failed;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    Machine machine;
    if (!machine.error().empty()) {
        failed.failure = machine.error();
        return failed;
    }
    LoadRequest request;
    request.dos_path =
        !options.program_path.empty()
            ? options.program_path
            : "C:\\" + Upper(options.dos_name.empty() ? options.program.filename().string()
                                                      : options.dos_name);
    request.tail = options.tail;
    request.environment = options.environment;
    request.path_in_environment = options.dos_major >= 3;
    const LoadResult loaded = LoadProgram(machine, file, request);
    if (!loaded.error.empty()) {
        failed.failure = "load: " + loaded.error;
        return failed;
    }
    DosConfig config;
    config.root = options.dir;
    config.major = options.dos_major;
    config.minor = options.dos_minor;
    config.disk_full_after = options.disk_full_after;
    config.fail_read_after = options.fail_read_after;
    config.exec_fails = options.exec_fails;
    config.run_children = options.run_children;
    DosServices dos(machine, ProgramMemory(loaded.program), std::move(config));
    Session session(options, machine, dos);
    machine.add_code_hook(&Session::OnCode, &session);
    machine.add_interrupt_hook(&Session::OnInterrupt, &session);
    machine.add_write_hook(&Session::OnWrite, &session);
    if (options.count_bus || options.estimate_8088)
        machine.add_read_hook(&Session::OnRead, &session);
    return session.finish(machine.run());
}

std::string SummaryJson(const RunResult& r)
{
    std::string failure;
    for (char c : r.failure) {
        if (c == '"' || c == '\\')
            failure += '\\';
        failure += c;
    }
    return "{\"exit\":" + std::to_string(r.exit_code) + ",\"failure\":\"" + failure +
           "\",\"instructions\":" + std::to_string(r.instructions) +
           ",\"rep_instructions\":" + std::to_string(r.rep_instructions) +
           ",\"rep_iterations\":" + std::to_string(r.rep_iterations) +
           ",\"steps\":" + std::to_string(r.steps) +
           ",\"bytes_read\":" + std::to_string(r.bytes_read) +
           ",\"bytes_written\":" + std::to_string(r.bytes_written) + "}";
}

}  // namespace dosh
