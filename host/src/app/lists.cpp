// list-targets and list-algos: fixed lines, the name padded to 13 columns,
// written one line per write.
#include <string_view>

#include "app/commands.h"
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
    return write_lines({
        "8086         shipped (default)\n",
        "286          shipped\n",
        "386          shipped (perf gate pending; see tests/benchmarks/results.md)\n",
        "486          shipped\n",
        "pentium      shipped (perf gate pending; see tests/benchmarks/results.md)\n",
        "pentium-mmx  shipped (MMX 8-byte block copy in depacker)\n",
        "p2           shipped (P6 codegen + MMX depacker)\n",
        "p3           shipped (P6 codegen + MMX depacker; SSE depacker variant deferred)\n",
    });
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
