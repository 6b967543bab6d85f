#include "archive/archive.h"

#include "archive/cpu_tiers.h"

namespace ombre {

std::optional<std::string_view> algo_name(uint8_t algo_byte)
{
    static constexpr std::string_view names[] = {"stored", "aplib", "lzsa2", "lzma"};
    if (algo_byte < 4)
        return names[algo_byte];
    return std::nullopt;
}

std::optional<std::string_view> tier_name(uint8_t byte)
{
    if (const CpuTierSpec* tier = find_tier(byte))
        return tier->name;
    return std::nullopt;
}

ChunkSums chunk_sums(const FileEntry& file)
{
    ChunkSums s;
    for (const Chunk& c : file.chunks) {
        s.uncompressed += c.uncompressed_len;
        s.compressed += static_cast<uint32_t>(c.data.size());
    }
    return s;
}

ChunkSums archive_totals(const Archive& archive)
{
    const auto saturating_add = [](uint32_t a, uint32_t b) {
        uint32_t sum;
        return __builtin_add_overflow(a, b, &sum) ? UINT32_MAX : sum;
    };
    ChunkSums totals;
    for (const FileEntry& file : archive.files) {
        const ChunkSums s = chunk_sums(file);
        totals.uncompressed = saturating_add(totals.uncompressed, s.uncompressed);
        totals.compressed = saturating_add(totals.compressed, s.compressed);
    }
    return totals;
}

}  // namespace ombre
