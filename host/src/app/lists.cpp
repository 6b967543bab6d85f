// list-targets and list-algos: one line per tier (from CPU_TIERS) or
// algorithm, the name padded to 13 columns, written one line per write.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/commands.h"
#include "archive/cpu_tiers.h"
#include "common/fd.h"

namespace ombre {

namespace {

Status write_lines(std::initializer_list<std::string_view> lines)
{
    for (const std::string_view line : lines) {
        if (Status st = write_whole(1, line.data(), line.size()); !st)
            return st;
    }
    return {};
}

}  // namespace

Status print_target_list()
{
    for (const CpuTierSpec& tier : CPU_TIERS) {
        const std::string line = fmt::format("{:<13}{}\n", tier.name, tier.note);
        if (Status st = write_whole(1, line.data(), line.size()); !st)
            return st;
    }
    return {};
}

Status print_algo_list()
{
    return write_lines({
        "aplib        shipped (default; via vendored apultra)\n",
        "stored       shipped (fallback / no-op baseline)\n",
        "lzma         shipped (best ratio; --target 386+ only)\n",
        "lzsa2        shipped (fast decompression; via vendored lzsa)\n",
    });
}

}  // namespace ombre
