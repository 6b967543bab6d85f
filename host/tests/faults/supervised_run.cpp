// fork, set up the child as a shell would, optionally PTRACE_TRACEME and
// stop, exec; the parent then steps the child from system call to system
// call with PTRACE_SYSCALL and passes every signal on unchanged.
#include "faults/supervised_run.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombre::test {

namespace {

void wait_for(pid_t pid, int* status)
{
    while (::waitpid(pid, status, __WALL) < 0)
        if (errno != EINTR)
            std::abort();
}

// The child's side, up to exec; failures end it with 127.
[[noreturn]] void start_child(std::vector<char*>& argv, const SupervisedSetup& setup, int err_fd,
                              bool traced)
{
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0)
        ::_exit(127);
    ::umask(setup.umask);
    for (const auto& [resource, value] : setup.limits) {
        const rlimit lim{value, value};
        if (::setrlimit(static_cast<decltype(RLIMIT_AS)>(resource), &lim) != 0)
            ::_exit(127);
    }
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
        std::signal(sig, SIG_DFL);
    for (const int sig : setup.ignored_signals)
        std::signal(sig, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    if (traced) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(126);
        ::raise(SIGSTOP);
    }
    char* no_env[] = {nullptr};
    ::execve(OMBREFOLD_BIN, argv.data(), no_env);
    ::_exit(127);
}

}  // namespace

std::string SyscallEntry::fd_path(uint64_t fd) const
{
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string SyscallEntry::string_at(uint64_t addr) const
{
    const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    std::string s;
    if (fd < 0)
        return s;
    // Small pieces, so that a read never runs into an unmapped page past
    // the string's end.
    char piece[64];
    while (s.size() < 4096) {
        const ssize_t n = ::pread(fd, piece, sizeof piece, static_cast<off_t>(addr + s.size()));
        if (n <= 0)
            break;
        const size_t len = ::strnlen(piece, static_cast<size_t>(n));
        s.append(piece, len);
        if (len < static_cast<size_t>(n))
            break;
    }
    ::close(fd);
    return s;
}

bool is_temporary_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr size_t TAIL = 1 + 16 + 4;  // ".<hex>.tmp"
    if (name.size() < 1 + 1 + TAIL || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp"))
        return false;
    const size_t hex = name.size() - TAIL;
    if (name[hex] != '.')
        return false;
    for (size_t i = hex + 1; i < hex + 17; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

SupervisedResult run_supervised(const std::vector<std::string>& args, const SupervisedSetup& setup,
                                const std::function<Traced(const SyscallEntry&)>& on_syscall)
{
    std::vector<std::string> argv_s{"ombrefold"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Standard error goes to a file, so a stopped child can never be
    // waiting for a pipe reader.
    char err_name[] = "/tmp/supervised-err-XXXXXX";
    const int err_fd = ::mkstemp(err_name);
    if (err_fd < 0)
        std::abort();
    ::unlink(err_name);

    const bool traced = static_cast<bool>(on_syscall);
    const pid_t pid = ::fork();
    if (pid < 0)
        std::abort();
    if (pid == 0)
        start_child(argv, setup, err_fd, traced);

    SupervisedResult result;
    int status = 0;
    if (traced) {
        wait_for(pid, &status);
        if (!WIFSTOPPED(status)) {
            // PTRACE_TRACEME refused: nothing ran.
            result.traced = false;
            ::close(err_fd);
            return result;
        }
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        bool exec_done = false;
        int pass_on = 0;
        for (;;) {
            ::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on);
            pass_on = 0;
            wait_for(pid, &status);
            if (WIFEXITED(status) || WIFSIGNALED(status))
                break;
            const int stop = WSTOPSIG(status);
            if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
                exec_done = true;
                continue;
            }
            if (stop != (SIGTRAP | 0x80)) {
                pass_on = stop;  // a signal: deliver it as it came
                continue;
            }
            if (!exec_done)
                continue;
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
                // A kernel before 5.3 cannot say which call this is.
                ::kill(pid, SIGKILL);
                wait_for(pid, &status);
                result.traced = false;
                ::close(err_fd);
                return result;
            }
            if (info.op != PTRACE_SYSCALL_INFO_ENTRY)
                continue;
            SyscallEntry entry{pid, info.entry.nr, {}};
            for (int i = 0; i < 6; ++i)
                entry.args[i] = info.entry.args[i];
            if (on_syscall(entry) == Traced::detach) {
                ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
                wait_for(pid, &status);
                break;
            }
        }
    } else {
        wait_for(pid, &status);
    }
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);

    char buf[4096];
    ssize_t n;
    ::lseek(err_fd, 0, SEEK_SET);
    while ((n = ::read(err_fd, buf, sizeof buf)) > 0)
        result.err.append(buf, static_cast<size_t>(n));
    ::close(err_fd);
    return result;
}

}  // namespace ombre::test
