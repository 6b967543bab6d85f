// What pack may write over, decided before any input is read: the output
// path is resolved once, refused where the create at the end could only
// fail (a directory, a missing or unwritable folder), and refused where it
// names a file that pack did not write and that lies among the inputs, the
// mark of an output name forgotten or a glob that took its first match as
// the output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace ombre {

// The canonical output when the path exists; nothing when it (or a folder
// on the way) does not. A symbolic link at the path is refused.
Result<std::optional<std::string>> canonical_output(const std::string& output);

// Refuses, with the create error the writer would give, an output that is
// a directory or ends in "/", lies in a missing folder, lies in a folder
// this process may not write, or is a regular file it may not write.
Status check_output_creatable(const std::string& output);

// Refuses an existing regular output that is not an archive of this tool
// when it lies below a directory operand (pack src/main.c src), or lies
// beside an operand under a name that is no .EXE or .COM (pack g/*, which
// names g's first file as the output).
Status check_output_is_no_source(const std::string& output,
                                 const std::optional<std::string>& canonical,
                                 const std::vector<std::string>& inputs);

}  // namespace ombre
