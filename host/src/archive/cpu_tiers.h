// The CPU tiers and the stub blobs that serve them, in one table. A tier is
// a --target value, the byte the archive header records and the blobs that
// run on it; a blob is one build of stubs/stub.asm and the algorithms it
// decodes. The command line, inspect, the reader's tier check and the stub
// choice all read these tables; the build files read stubs/blobs.list,
// which a test holds equal to STUB_BLOBS.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "archive/archive.h"

namespace ombre {

// Command-line targets, each valued as its header byte.
enum class CpuTarget : uint8_t {
    i8086 = 0,
    i286 = 2,
    i386 = 3,
    i486 = 4,
    pentium = 5,
    pentium_mmx = 6,
    p2 = 7,
    p3 = 8
};

constexpr uint8_t tier_byte(CpuTarget t)
{
    return static_cast<uint8_t>(t);
}

constexpr uint8_t algo_bit(Algo a)
{
    return static_cast<uint8_t>(1u << static_cast<unsigned>(a));
}

// One blob: stubs/blobs/stub_<name>.bin, embedded as ombre_stub_<name>_begin
// and _end, in the order of this table and of stubs/blobs.list.
struct StubBlobSpec {
    std::string_view name;
    uint8_t algos;  // algo_bit() of each algorithm it decodes

    constexpr bool carries(Algo a) const { return (algos & algo_bit(a)) != 0; }
};

inline constexpr uint8_t GENERIC_STUB_ALGOS =
    algo_bit(Algo::stored) | algo_bit(Algo::aplib) | algo_bit(Algo::lzsa2);

inline constexpr std::array<StubBlobSpec, 7> STUB_BLOBS = {{
    {"8086", GENERIC_STUB_ALGOS},
    {"286", GENERIC_STUB_ALGOS},
    {"386", GENERIC_STUB_ALGOS},
    {"pentium", GENERIC_STUB_ALGOS},
    {"pentium_mmx", GENERIC_STUB_ALGOS},
    {"p3", GENERIC_STUB_ALGOS},
    {"lzma", algo_bit(Algo::lzma)},  // 386 code, so it serves the 386 and up
}};

struct CpuTierSpec {
    CpuTarget target;
    std::string_view name;                  // the --target value and the name inspect shows
    std::array<std::string_view, 2> blobs;  // STUB_BLOBS names that run on it; "" for none
    std::string_view note;                  // list-targets' remark
};

// In command-line order.
inline constexpr std::array<CpuTierSpec, 8> CPU_TIERS = {{
    {CpuTarget::i8086, "8086", {"8086", ""}, "shipped (default)"},
    {CpuTarget::i286, "286", {"286", ""}, "shipped"},
    {CpuTarget::i386,
     "386",
     {"386", "lzma"},
     "shipped (perf gate pending; see tests/benchmarks/results.md)"},
    {CpuTarget::i486, "486", {"386", "lzma"}, "shipped"},
    {CpuTarget::pentium,
     "pentium",
     {"pentium", "lzma"},
     "shipped (perf gate pending; see tests/benchmarks/results.md)"},
    {CpuTarget::pentium_mmx,
     "pentium-mmx",
     {"pentium_mmx", "lzma"},
     "shipped (MMX 8-byte block copy in depacker)"},
    {CpuTarget::p2, "p2", {"pentium_mmx", "lzma"}, "shipped (P6 codegen + MMX depacker)"},
    {CpuTarget::p3,
     "p3",
     {"p3", "lzma"},
     "shipped (P6 codegen + MMX depacker; SSE depacker variant deferred)"},
}};

// The tier of a header byte, or nullptr (1 and above 8).
constexpr const CpuTierSpec* find_tier(uint8_t byte)
{
    for (const CpuTierSpec& t : CPU_TIERS)
        if (tier_byte(t.target) == byte)
            return &t;
    return nullptr;
}

// The index in STUB_BLOBS of the tier's blob that decodes algo, or -1.
constexpr int blob_for(const CpuTierSpec& tier, Algo algo)
{
    for (const std::string_view name : tier.blobs)
        for (size_t i = 0; i < STUB_BLOBS.size(); ++i)
            if (!name.empty() && STUB_BLOBS[i].name == name && STUB_BLOBS[i].carries(algo))
                return static_cast<int>(i);
    return -1;
}

}  // namespace ombre
