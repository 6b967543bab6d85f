// The command-line tests' runner, built into this binary as well so the
// fault runs start ombrefold exactly the way those tests do.
#include "cli/run_binary.cpp"
