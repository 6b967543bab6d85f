// Runs the built ombrefold in a child process with a controlled argv[0],
// environment and standard descriptors, and captures its exit status and
// both output streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombre::test {

struct RunSetup {
    std::string argv0 = "ombrefold";  // what the program is told it is called
    std::vector<std::string> env;     // "NAME=value"; nothing else is passed
    std::string cwd;                  // empty: the test's own
    bool close_stdout = false;        // start with descriptor 1 closed
    bool stdout_reader_gone = false;  // descriptor 1 is a pipe with no reader
    // setrlimit(resource, value) in the child before it starts, such as an
    // address-space ceiling; SIGXFSZ is ignored there, so a file-size limit
    // shows as a failing write.
    std::vector<std::pair<int, uint64_t>> limits;
    // When set, the child takes this user and group id (and no
    // supplementary groups) before it starts: root passes every permission
    // test, so a test of one runs the program as someone else.
    std::optional<unsigned> run_as_id;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

RunResult run_ombrefold(const std::vector<std::string>& args, const RunSetup& setup = {});

}  // namespace ombre::test
