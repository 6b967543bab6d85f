// The process entry and the main routine. Start-up makes descriptors 0-2
// safe to use, turns SIGPIPE into EPIPE, puts in place the handlers that
// remove temporary files when a signal ends the run (and turns a file-size
// limit into EFBIG), and reads the umask while there is only one thread;
// cli_main parses the command line
// and runs exactly one subcommand, or prints the long help when none is
// named; a failure, running out of memory included, ends in the top-level
// report and exit status 1.
#include "app/cli_main.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "cli/ombrefold/cli.h"
#include "cli/help.h"
#include "app/commands.h"
#include "common/fd.h"
#include "common/interrupt_cleanup.h"
#include "common/replacement_file.h"

namespace ombre {

namespace {

// Closed standard descriptors would let the first file we open become
// "standard output"; park them on /dev/null instead.
void ensure_standard_descriptors()
{
    bool closed[3] = {false, false, false};
    pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    int rc;
    do {
        rc = ::poll(fds, 3, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc >= 0) {
        for (int i = 0; i < 3; ++i)
            closed[i] = (fds[i].revents & POLLNVAL) != 0;
    } else if (errno == EINVAL || errno == ENOMEM || errno == EAGAIN) {
        for (int i = 0; i < 3; ++i) {
            if (::fcntl(i, F_GETFD) == -1) {
                if (errno != EBADF)
                    std::abort();
                closed[i] = true;
            }
        }
    } else {
        std::abort();
    }

    int null_fd = -1;
    for (int i = 0; i < 3; ++i) {
        if (!closed[i])
            continue;
        int fd = null_fd >= 0 ? ::dup(null_fd) : -1;
        if (fd < 0)
            fd = ::open("/dev/null", O_RDWR);
        if (fd < 0)
            std::abort();
        null_fd = fd;
    }
}

void ignore_sigpipe()
{
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        std::abort();
}

Status dispatch(CliCommand command)
{
    struct Visitor {
        Status operator()(PackCommand& c) { return run_pack(std::move(c)); }
        Status operator()(UnpackCommand& c)
        {
            return run_unpack(UnpackArgs{std::move(c.input), std::move(c.dest)});
        }
        Status operator()(InspectCommand& c) { return run_inspect(c.input); }
        Status operator()(ListTargetsCommand&) { return print_target_list(); }
        Status operator()(ListAlgosCommand&) { return print_algo_list(); }
    };
    return std::visit(Visitor{}, command);
}

// The parsed command line, or nothing after printing the help, version or
// usage-error text the parser produced; *exit_status is then set.
std::optional<Cli> parse_or_print(int argc, char** argv, int* exit_status)
{
    ParseOutcome outcome =
        parse_command_line(build_cli_command(), std::vector<std::string>(argv, argv + argc));
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        const int fd = exit->to_stdout ? 1 : 2;
        const std::string text = exit->text.render(stream_wants_color(fd));
        // Nothing useful is left to do when this text cannot be written.
        (void)write_all(fd, text.data(), text.size());
        *exit_status = exit->status;
        return std::nullopt;
    }
    return cli_from_matches(std::get<Matches>(outcome));
}

}  // namespace

Status cli_main(int argc, char** argv)
{
    int exit_status = 0;
    std::optional<Cli> cli = parse_or_print(argc, argv, &exit_status);
    if (!cli)
        std::exit(exit_status);
    if (!cli->command) {
        // A fresh definition: its usage line names the program "ombrefold"
        // whatever name the process was started under.
        const CommandDef fresh = build_cli_command();
        const std::string help = render_help(fresh, fresh.name, true).render(stream_wants_color(1));
        return write_whole(1, help.data(), help.size());
    }
    return dispatch(std::move(*cli->command));
}

// Running out of memory anywhere in a command ends in the usual report:
// by the time it is caught the unwinding has released the buffers and
// removed every temporary file, so no partial output is left.
static Status cli_main_or_out_of_memory(int argc, char** argv)
{
    try {
        return cli_main(argc, argv);
    } catch (const std::bad_alloc&) {
        return ErrorChain::message("out of memory");
    }
}

int process_entry(int argc, char** argv)
{
    ensure_standard_descriptors();
    ignore_sigpipe();
    install_interrupt_cleanup();
    (void)process_umask();
    Status st = cli_main_or_out_of_memory(argc, argv);
    if (st.ok())
        return 0;
    const std::string report = st.error().render_report();
    (void)write_all(2, report.data(), report.size());
    return 1;
}

}  // namespace ombre
