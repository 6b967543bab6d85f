// Runs one DOS program under watch and reports what it did.
//
// The CPU answers PUSHF, PUSHFD and CPUID as the chosen tier's processor
// would (cpu_answers.h), so a program's own CPU check sees that processor.
//
// The run fails (RunResult::failure is set) when the program executes an
// instruction above the chosen CPU tier, writes memory it does not own,
// executes outside its load module, calls a DOS service this DOS lacks,
// raises any other interrupt or CPU fault, or passes the instruction bound.
// A child started through EXEC (with run_children) is held to the same
// checks within the memory lent to it.
//
// Counting: a code hook sees every instruction start. A REP-prefixed string
// instruction counts as many steps as it iterated, taken from CX (or ECX
// under an address-size prefix) at its start and at the next instruction's
// start; this does not depend on whether the emulator re-enters the hook
// per iteration. So `steps` = instructions - rep_instructions +
// rep_iterations, and a REP with CX = 0 counts as no step.
//
// With count_bus, the program's own bus traffic is counted too (BusMeter:
// instruction bytes fetched, data bytes read and written, DOS's work not
// included), and with estimate_8088 also its 8088 clocks; an instruction
// the 8088 timing table lacks then fails the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus_meter.h"
#include "cpu_tier.h"
#include "dos_call.h"

namespace dosh {

struct RunOptions {
    std::filesystem::path program;  // host file
    std::filesystem::path dir;      // served as C:\ (current directory)
    std::string dos_name;           // name in C:\; default: the program's file name
    std::string program_path;       // the path after the environment; default C:\ + dos_name
    std::string tail;               // command tail, e.g. " ARG1 ARG2" (CR added)
    std::vector<std::string> environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\"};
    CpuTier cpu = CpuTier::kP3;
    uint8_t dos_major = 3, dos_minor = 0;
    uint64_t max_instructions = 1'000'000'000;
    std::optional<uint64_t> disk_full_after;
    std::optional<uint64_t> fail_read_after;
    bool exec_fails = false;
    bool run_children = false;   // EXEC loads the named program from C:\ and runs it
    bool count_bus = false;      // fill RunResult::bus (slower: every data access is hooked)
    bool estimate_8088 = false;  // and its cycles_8088; implies count_bus
};

struct RunResult {
    std::string failure;  // empty when the program ended through DOS
    int exit_code = -1;
    std::string output;  // everything written to handles 1 and 2 and by 02h/09h
    std::vector<DosCall> calls;
    uint64_t instructions = 0;      // instruction starts, a REP string instruction once
    uint64_t rep_instructions = 0;  // REP-prefixed string instructions among them
    uint64_t rep_iterations = 0;    // iterations those performed
    uint64_t steps = 0;             // instructions with every REP iteration counted
    uint64_t bytes_read = 0;        // by 3Fh, from files
    uint64_t bytes_written = 0;     // by 40h, to files (not the screen)
    BusCounts bus;                  // with count_bus or estimate_8088

    bool ok() const { return failure.empty(); }
};

RunResult RunProgram(const RunOptions& options);

// True for a REP-prefixed string instruction; wide_count when it counts in
// ECX (address-size prefix).
bool IsRepString(std::span<const uint8_t> instruction, bool& wide_count);

// One JSON object with the counters, exit code and failure.
std::string SummaryJson(const RunResult& result);

}  // namespace dosh
