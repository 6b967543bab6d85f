// The inspect report: header fields, totals summed from the chunks, and one
// row per file, rendered from an Archive already read. run_inspect
// (commands.h) reads the archive and prints this text.
#pragma once

#include <string>

#include "archive/archive.h"

namespace ombre {

// input: the path as typed, shown on the first line.
std::string render_inspect_report(const std::string& input, const Archive& archive);

}  // namespace ombre
