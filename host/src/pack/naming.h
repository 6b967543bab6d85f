// DOS 8.3 names for packed files: mangle a host file name into an
// upper-case candidate, order the entries, and make names unique with
// FAT-style ~N suffixes, warning about every name that is not simply the
// file's own name in upper case. Once the names are final, two more
// warnings look at them: an entry that would be extracted over the archive
// itself, and a run-after program that is not among them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "common/error.h"

namespace ombre {

struct PackEntry {
    std::string dos_name;  // candidate, then the final de-duplicated name
    std::string source;    // path as collected
    struct stat metadata;  // second lstat: type and modification time
};

// One half of an 8.3 name: at most max_chars characters (UTF-8 scalar
// values), each turned into exactly one byte.
std::string sanitise_8_3_part(std::string_view text, size_t max_chars);

// The upper-case 8.3 candidate for a file's own name (valid UTF-8, not empty).
std::string mangle_8_3(std::string_view own_name);

// Stable sort by dos_name as bytes, then source in path order.
void sort_pack_entries(std::vector<PackEntry>& entries);

// The first free name for the candidate: itself, or ~1..~9999 forms.
std::optional<std::string> dedupe_8_3(std::string_view candidate,
                                      const std::unordered_set<std::string>& taken_names);

// Gives every entry its final name in list order; warning lines go to
// warnings (pack writes them to standard error as they come).
class WarningSink {
public:
    virtual ~WarningSink() = default;
    virtual void warn(std::string_view line) = 0;
};
Status assign_final_names(std::vector<PackEntry>& entries, WarningSink& warnings);

// Warns about the entry whose final name is the output's file name upper
// cased: run in its own folder, the archive would have to write over itself.
void warn_entry_named_as_output(const std::vector<PackEntry>& entries, std::string_view output,
                                WarningSink& warnings);

// DOS EXEC searches no PATH: a run-after program given without drive or
// folder starts only when the extraction folder holds it. Warns once when
// it is none of the final names, naming the entry it may have meant.
void warn_run_after_not_packed(std::string_view command, const std::vector<PackEntry>& entries,
                               WarningSink& warnings);

}  // namespace ombre
