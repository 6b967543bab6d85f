// The program's main routine: parse the command line, run one subcommand,
// and the process entry that wraps it with start-up and the error report.
#pragma once

#include "common/error.h"

namespace ombre {

// Start-up steps, cli_main, top-level report; returns the exit status.
int process_entry(int argc, char** argv);

// Parses argv and runs one subcommand. Usage errors, help and version end
// the process from inside the parser.
Status cli_main(int argc, char** argv);

}  // namespace ombre
