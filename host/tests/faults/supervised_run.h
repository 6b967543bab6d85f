// Runs the built ombrefold the way a shell would start it (default signal
// dispositions, a chosen umask and resource limits), and optionally under
// ptrace, stopping it at every system call it enters. A test picks its
// moment from the call and its arguments (the first write into a temporary
// file, the rename that puts it in place), looks at the file system while
// the process stands still, and may send it a signal or let it go. That
// makes "while the file is being written" an exact point, not a race.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ombre::test {

struct SupervisedSetup {
    std::string cwd;
    mode_t umask = 022;
    std::vector<std::pair<int, uint64_t>> limits;  // setrlimit(resource, value)
    std::vector<int> ignored_signals;              // as nohup ignores SIGHUP
};

// One system call the process is about to make.
struct SyscallEntry {
    pid_t pid;
    uint64_t nr;
    uint64_t args[6];

    // The path that descriptor fd of the process names, or "" for none.
    std::string fd_path(uint64_t fd) const;
    // The NUL-terminated string at address addr in the process.
    std::string string_at(uint64_t addr) const;
};

enum class Traced {
    keep,    // stop at the next call too
    detach,  // let the process run on untraced (a leak checker at exit
             // cannot work under a tracer)
};

struct SupervisedResult {
    bool traced = true;  // false: this system allows no tracing
    int exit_status = -1;
    int signal = 0;  // the signal that ended the process, if one did
    std::string err;
};

// Without on_syscall the process runs untraced.
SupervisedResult run_supervised(const std::vector<std::string>& args, const SupervisedSetup& setup,
                                const std::function<Traced(const SyscallEntry&)>& on_syscall = {});

// The temporary name a replacement file is written under:
// ".NAME.<16 hex digits>.tmp" in its target's directory.
bool is_temporary_name(const std::string& path);

}  // namespace ombre::test
