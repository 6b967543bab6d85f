// dos_harness: run one DOS program on a host folder as C:\ and report.
//
// The program's screen output goes to stdout; harness failures go to stderr
// as "dos_harness: ..." with exit status 125; otherwise the exit status is
// the program's own exit code.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>

#include "harness.h"

namespace {

constexpr int kHarnessFailure = 125;

constexpr const char* kUsage =
    "usage: dos_harness [options] PROGRAM [ARG...]\n"
    "  --dir DIR              folder served as C:\\ (default: the program's folder)\n"
    "  --cpu TIER             8086 286 386 486 pentium pentium-mmx p2 p3 (default p3)\n"
    "  --dos-version X.Y      version INT 21h 30h reports (default 3.0)\n"
    "  --max-insns N          stop the run after N instructions\n"
    "  --disk-full-after N    file writes store N bytes in all, then come up short\n"
    "  --fail-read-after N    reads fail once N bytes have been read\n"
    "  --exec-fails           EXEC answers file not found\n"
    "  --exec-run             EXEC loads the program from C:\\ and runs it\n"
    "  --env NAME=VALUE       environment string (repeatable; replaces the defaults)\n"
    "  --trace FILE           every DOS call as a JSON line\n"
    "  --stats                counters as one JSON line on stderr\n";

bool ParseNumber(std::string_view text, uint64_t& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseVersion(std::string_view text, uint8_t& major, uint8_t& minor)
{
    const size_t dot = text.find('.');
    uint64_t a = 0, b = 0;
    if (dot == std::string_view::npos || !ParseNumber(text.substr(0, dot), a) ||
        !ParseNumber(text.substr(dot + 1), b) || a > 255 || b > 255)
        return false;
    major = static_cast<uint8_t>(a);
    minor = static_cast<uint8_t>(b);
    return true;
}

int Usage(const std::string& why)
{
    std::cerr << "dos_harness: " << why << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    dosh::RunOptions options;
    std::string trace_path;
    bool stats = false, own_environment = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg.substr(0, 2) != "--")
            break;
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        uint64_t n = 0;
        if (arg == "--stats") {
            stats = true;
        } else if (arg == "--exec-fails") {
            options.exec_fails = true;
        } else if (arg == "--exec-run") {
            options.run_children = true;
        } else if (arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else {
            const char* v = value();
            if (v == nullptr)
                return Usage(std::string(arg) + " needs a value");
            if (arg == "--dir") {
                options.dir = v;
            } else if (arg == "--cpu") {
                const auto tier = dosh::ParseCpuTier(v);
                if (!tier)
                    return Usage(std::string("unknown CPU tier ") + v);
                options.cpu = *tier;
            } else if (arg == "--dos-version") {
                if (!ParseVersion(v, options.dos_major, options.dos_minor))
                    return Usage(std::string("bad DOS version ") + v);
            } else if (arg == "--max-insns" && ParseNumber(v, n)) {
                options.max_instructions = n;
            } else if (arg == "--disk-full-after" && ParseNumber(v, n)) {
                options.disk_full_after = n;
            } else if (arg == "--fail-read-after" && ParseNumber(v, n)) {
                options.fail_read_after = n;
            } else if (arg == "--env") {
                if (!own_environment)
                    options.environment.clear();
                own_environment = true;
                options.environment.push_back(v);
            } else if (arg == "--trace") {
                trace_path = v;
            } else {
                return Usage("bad option " + std::string(arg) + " " + v);
            }
        }
    }
    if (i >= argc)
        return Usage("no program given");
    options.program = argv[i++];
    for (; i < argc; ++i)
        options.tail += std::string(" ") + argv[i];
    if (options.dir.empty())
        options.dir = options.program.parent_path().empty() ? std::filesystem::path(".")
                                                            : options.program.parent_path();

    const dosh::RunResult result = dosh::RunProgram(options);
    std::cout << result.output << std::flush;
    if (!trace_path.empty()) {
        std::ofstream trace(trace_path);
        for (const dosh::DosCall& call : result.calls)
            trace << dosh::ToJson(call) << "\n";
        if (!trace)
            std::cerr << "dos_harness: cannot write " << trace_path << "\n";
    }
    if (stats)
        std::cerr << dosh::SummaryJson(result) << "\n";
    if (!result.ok()) {
        std::cerr << "dos_harness: " << result.failure << "\n";
        return kHarnessFailure;
    }
    return result.exit_code;
}
