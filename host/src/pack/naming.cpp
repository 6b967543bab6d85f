#include "pack/naming.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "archive/names.h"
#include "common/text.h"
#include "common/path_order.h"

namespace ombre {

namespace {

bool is_illegal_fat_char(char c)
{
    return std::find(ILLEGAL_FAT_CHARS.begin(), ILLEGAL_FAT_CHARS.end(), c) !=
           ILLEGAL_FAT_CHARS.end();
}

// Length in bytes of the UTF-8 character starting with lead (the text is
// valid UTF-8, so the lead byte says it all).
size_t utf8_char_len(uint8_t lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return 2;
}

}  // namespace

std::string sanitise_8_3_part(std::string_view text, size_t max_chars)
{
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < max_chars;) {
        const auto c = static_cast<uint8_t>(text[i]);
        const size_t len = utf8_char_len(c);
        if (c >= 'a' && c <= 'z')
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        else if (c >= 0x20 && c <= 0x7E && c != '.' && !is_illegal_fat_char(static_cast<char>(c)))
            out.push_back(static_cast<char>(c));
        else
            out.push_back('_');
        i += len;
    }
    return out;
}

std::string mangle_8_3(std::string_view own_name)
{
    const size_t dot = own_name.rfind('.');
    std::string_view stem = own_name, ext;
    bool has_ext = false;
    if (dot != std::string_view::npos && dot != 0) {
        stem = own_name.substr(0, dot);
        ext = own_name.substr(dot + 1);
        has_ext = true;
    }
    std::string candidate = sanitise_8_3_part(stem, 8);
    if (has_ext) {
        const std::string e = sanitise_8_3_part(ext, 3);
        if (!e.empty()) {
            candidate.push_back('.');
            candidate += e;
        }
    }
    return candidate;
}

void sort_pack_entries(std::vector<PackEntry>& entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const PackEntry& a, const PackEntry& b) {
        // std::string compares as unsigned bytes through char_traits<char>.
        const int r = a.dos_name.compare(b.dos_name);
        if (r != 0)
            return r < 0;
        return compare_path_order(a.source, b.source) < 0;
    });
}

namespace {

// Searches ~first..~9999; *found_n is the suffix number that was free.
std::optional<std::string> dedupe_from(std::string_view candidate,
                                       const std::unordered_set<std::string>& taken_names,
                                       unsigned first, unsigned* found_n)
{
    std::string name(candidate);
    if (!taken_names.contains(name)) {
        *found_n = 0;
        return name;
    }
    const size_t dot = candidate.rfind('.');
    const std::string_view base = candidate.substr(0, dot);
    const std::string_view tail =
        dot == std::string_view::npos ? std::string_view{} : candidate.substr(dot);
    for (unsigned n = first; n <= 9999; ++n) {
        char suffix[8];
        const int slen = std::snprintf(suffix, sizeof suffix, "~%u", n);
        const size_t keep = std::min(base.size(), static_cast<size_t>(8 - slen));
        name.assign(base.substr(0, keep));
        name.append(suffix, static_cast<size_t>(slen));
        name.append(tail);
        if (!taken_names.contains(name)) {
            *found_n = n;
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> dedupe_8_3(std::string_view candidate,
                                      const std::unordered_set<std::string>& taken_names)
{
    unsigned n;
    return dedupe_from(candidate, taken_names, 1, &n);
}

Status assign_final_names(std::vector<PackEntry>& entries, WarningSink& warnings)
{
    std::unordered_set<std::string> taken_names;
    taken_names.reserve(entries.size());
    // Names are only ever added, so every suffix below the one a candidate
    // last took stays taken: resume the search there instead of at ~1.
    std::unordered_map<std::string, unsigned> next_suffix;
    for (PackEntry& entry : entries) {
        const std::string_view own_name = last_path_name(entry.source);
        unsigned& first = next_suffix.try_emplace(entry.dos_name, 1).first->second;
        unsigned found_n = 0;
        auto final_name = dedupe_from(entry.dos_name, taken_names, first, &found_n);
        if (found_n)
            first = found_n + 1;
        if (!final_name)
            return ErrorChain::message(
                fmt::format("{}: exhausted the ~1..~9999 suffix space for stem '{}'",
                            display_host_text(entry.source), entry.dos_name));
        if (to_upper_ascii_copy(own_name) != *final_name)
            warnings.warn(fmt::format("warning: '{}' stored as '{}' (8.3 mangling)\n",
                                      display_host_text(own_name), *final_name));
        entry.dos_name = *final_name;
        taken_names.insert(std::move(*final_name));
    }
    return {};
}

void warn_entry_named_as_output(const std::vector<PackEntry>& entries, std::string_view output,
                                WarningSink& warnings)
{
    const std::string own_name = to_upper_ascii_copy(last_path_name(output));
    for (const PackEntry& entry : entries)
        if (entry.dos_name == own_name) {
            // Final names are unique, so this is the only one.
            warnings.warn(fmt::format("warning: '{}' is stored as '{}', the output's own name; "
                                      "extracted in the archive's folder it would overwrite the "
                                      "archive\n",
                                      display_host_text(entry.source), entry.dos_name));
            return;
        }
}

void warn_run_after_not_packed(std::string_view command, const std::vector<PackEntry>& entries,
                               WarningSink& warnings)
{
    // The command was checked: printable ASCII, a program ending in .COM or
    // .EXE before the first space.
    const std::string_view program = command.substr(0, command.find(' '));
    if (program.find_first_of(":\\/") != std::string_view::npos)
        return;  // a drive or folder: where it points is not ours to check
    const std::string typed = to_upper_ascii_copy(program);
    for (const PackEntry& entry : entries)
        if (entry.dos_name == typed)
            return;

    // The entry it may have meant: the file of that own name, else one whose
    // own name mangles as the typed name does (a longer or shorter spelling).
    const PackEntry* meant = nullptr;
    for (const PackEntry& entry : entries)
        if (to_upper_ascii_copy(last_path_name(entry.source)) == typed) {
            meant = &entry;
            break;
        }
    if (!meant) {
        const std::string typed_candidate = mangle_8_3(program);
        for (const PackEntry& entry : entries)
            if (mangle_8_3(last_path_name(entry.source)) == typed_candidate) {
                meant = &entry;
                break;
            }
    }
    std::string line = fmt::format(
        "warning: run-after program '{}' is not among the packed files, and DOS searches no PATH "
        "for it",
        program);
    if (meant)
        line += fmt::format("; did you mean '{}' (from {})?\n", meant->dos_name,
                            display_host_text(meant->source));
    else
        line += "; it starts only if the extraction folder already holds it\n";
    warnings.warn(line);
}

}  // namespace ombre
