#include "pack/size_limits.h"

#include <algorithm>

#include <fmt/format.h>

#include "archive/archive_error.h"
#include "archive/writer.h"
#include "common/text.h"
#include "compress/frame.h"

namespace ombre {

namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;

}  // namespace

Status check_size_limits(const std::vector<PackEntry>& entries, Algo algo, uint64_t chunk_size,
                         uint64_t stub_size, const std::optional<std::string>& run_after)
{
    uint64_t total = 0;
    uint64_t stored_records = 0;  // exact for `stored`: payload = content
    for (const PackEntry& entry : entries) {
        const uint64_t size = static_cast<uint64_t>(std::max<off_t>(entry.metadata.st_size, 0));
        if (size >= FOUR_GIB)
            return ErrorChain::message(
                fmt::format("{}: file exceeds 4 GiB", display_host_text(entry.source)));
        const uint64_t chunks = planned_chunk_count(size, chunk_size);
        if (chunks > MAX_FILE_CHUNKS)
            return path_error(entry.source, ArchiveError::too_many_chunks(chunks));
        total += size;
        // An empty file still has its one empty chunk.
        stored_records +=
            file_record_size(entry.dos_name.size() + 1, std::max<uint64_t>(chunks, 1), size);
    }
    if (total >= FOUR_GIB) {
        if (algo == Algo::stored)
            return ErrorChain::message(fmt::format(
                "archive payload exceeds 4 GiB (uncompressed {} / compressed {})", total, total));
        // The coded size is not known before coding.
        return ErrorChain::message(
            fmt::format("archive payload exceeds 4 GiB (uncompressed {})", total));
    }
    if (algo == Algo::stored) {
        auto layout = plan_sfx_layout(stub_size, stored_records, run_after, DOS_LSEEK_CAP);
        if (!layout)
            return std::move(layout).error();
    }
    return {};
}

}  // namespace ombre
