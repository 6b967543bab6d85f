// The program's main routine: parse the command line, run one subcommand,
// and the process entry that wraps it with start-up and the error report.
#pragma once

#include "common/error.h"

namespace ombre {

// Start-up steps, cli_main, top-level report; returns the exit status.
int process_entry(int argc, char** argv);

// Parses argv and runs one subcommand, or prints the long help when none is
// named. Usage errors, help and version print the parser's text and end the
// process at once (status 2, 0, 0).
Status cli_main(int argc, char** argv);

}  // namespace ombre
