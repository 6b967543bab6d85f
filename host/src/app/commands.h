// The subcommand bodies the dispatch calls. Each returns success or one
// ErrorChain, which the dispatch returns unchanged.
#pragma once

#include <string>

#include "cli/ombrefold/cli.h"
#include "common/error.h"

namespace ombre {

struct UnpackArgs {
    std::string input;  // the .EXE to read
    std::string dest;   // destination directory
};

Status run_pack(PackCommand args);             // pack.cpp
Status run_unpack(UnpackArgs args);            // unpack.cpp
Status run_inspect(const std::string& input);  // inspect.cpp
Status print_target_list();                    // lists.cpp
Status print_algo_list();                      // lists.cpp

}  // namespace ombre
