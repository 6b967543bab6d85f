// inspect: read the archive, then print its report. The totals come from
// the chunks themselves, not from the header's total fields, and saturate
// instead of wrapping. Nothing reaches standard output unless the read
// succeeded, and text from the archive is printed escaped.
#include "inspect/inspect.h"

#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "app/commands.h"
#include "common/fd.h"
#include "common/text.h"

namespace ombre {

namespace {

// The bytes before the first NUL.
std::string_view up_to_nul(const std::string& bytes)
{
    return std::string_view(bytes).substr(0, bytes.find('\0'));
}

}  // namespace

std::string render_inspect_report(const std::string& input, const Archive& archive)
{
    const ChunkSums totals = archive_totals(archive);
    const uint32_t total_uncompressed = totals.uncompressed;
    const uint32_t total_compressed = totals.compressed;
    const double ratio = total_uncompressed == 0
                             ? 0.0
                             : static_cast<double>(total_compressed) /
                                   static_cast<double>(total_uncompressed) * 100.0;

    // The reader refuses bytes without a name, so the lookups always hit.
    std::string out;
    auto line = std::back_inserter(out);
    fmt::format_to(line, "file         : {}\n", display_host_text(input));
    fmt::format_to(line, "version      : {}\n", archive.version);
    fmt::format_to(line, "algorithm    : {}\n", algo_name(archive.algorithm).value_or(""));
    fmt::format_to(line, "target tier  : {}\n", tier_name(archive.target_tier).value_or(""));
    fmt::format_to(line, "flags        : 0x{:04x}{}{}\n", archive.flags,
                   (archive.flags & FLAG_REPRODUCIBLE) ? " reproducible" : "",
                   (archive.flags & FLAG_RUN_AFTER) ? " run-after" : "");
    fmt::format_to(line, "file count   : {}\n", archive.files.size());
    fmt::format_to(line, "uncompressed : {} bytes\n", total_uncompressed);
    fmt::format_to(line, "compressed   : {} bytes\n", total_compressed);
    fmt::format_to(line, "ratio        : {:.2f}% of original\n", ratio);
    if (archive.run_after)
        fmt::format_to(line, "run-after    : {} (at archive offset {})\n",
                       display_escaped(up_to_nul(*archive.run_after)), archive.run_after_offset);
    out += '\n';
    fmt::format_to(line, "{:<14}  {:>5}  {:>10}  {:>10}  {:>10}\n", "name", "chunk", "usize",
                   "csize", "crc32");
    for (const FileEntry& file : archive.files) {
        const ChunkSums s = chunk_sums(file);
        fmt::format_to(line, "{:<14}  {:>5}  {:>10}  {:>10}  {:08x}\n",
                       display_escaped(up_to_nul(file.name)), file.chunks.size(), s.uncompressed,
                       s.compressed, file.crc32);
    }
    return out;
}

Status run_inspect(const std::string& input)
{
    Result<Archive> archive = Archive::read(input);
    if (!archive)
        return std::move(archive).error();
    const std::string report = render_inspect_report(input, *archive);
    return write_whole(1, report.data(), report.size());
}

}  // namespace ombre
