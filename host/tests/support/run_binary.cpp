// fork/exec with pipes; both pipes are drained together so that neither can
// fill up and stall the child.
#include "support/run_binary.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombre::test {

namespace {

std::vector<char*> c_strings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (std::string& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

RunResult run_ombrefold(const std::vector<std::string>& args, const RunSetup& setup)
{
    std::vector<std::string> argv{setup.argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = setup.env;
    std::vector<char*> argv_c = c_strings(argv);
    std::vector<char*> env_c = c_strings(env);

    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        std::abort();
    if (setup.stdout_reader_gone) {
        // Closed before the fork, so no process holds a read end at all.
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    const pid_t pid = ::fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0)
            ::_exit(127);
        for (const auto& [resource, value] : setup.limits) {
            const rlimit lim{value, value};
            if (::setrlimit(static_cast<decltype(RLIMIT_AS)>(resource), &lim) != 0)
                ::_exit(127);
        }
        if (setup.run_as_id) {
            const auto id = static_cast<uid_t>(*setup.run_as_id);
            if ((::setgroups(0, nullptr) != 0 && errno != EPERM) || ::setgid(id) != 0 ||
                ::setuid(id) != 0)
                ::_exit(127);
        }
        std::signal(SIGXFSZ, SIG_IGN);
        ::dup2(err_pipe[1], 2);
        if (setup.close_stdout)
            ::close(1);
        else
            ::dup2(out_pipe[1], 1);
        ::execve(OMBREFOLD_BIN, argv_c.data(), env_c.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    RunResult r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_count = 0;
    for (const pollfd& p : fds)
        open_count += p.fd >= 0;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

}  // namespace ombre::test
