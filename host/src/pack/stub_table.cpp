#include "pack/stub_table.h"

#include <algorithm>

#include <fmt/format.h>

extern "C" {
#define OMBRE_STUB_SYMBOLS(name) extern const uint8_t ombre_stub_##name##_begin[], ombre_stub_##name##_end[];
OMBRE_STUB_SYMBOLS(8086)
OMBRE_STUB_SYMBOLS(286)
OMBRE_STUB_SYMBOLS(386)
OMBRE_STUB_SYMBOLS(pentium)
OMBRE_STUB_SYMBOLS(pentium_mmx)
OMBRE_STUB_SYMBOLS(p3)
OMBRE_STUB_SYMBOLS(lzma)
#undef OMBRE_STUB_SYMBOLS
}

namespace ombre {

namespace {

StubBlob blob(const uint8_t* begin, const uint8_t* end)
{
    return {begin, static_cast<size_t>(end - begin)};
}

// Names for messages; both bytes come from validated options.
std::string_view name_of_algo(Algo algo) { return algo_name(static_cast<uint8_t>(algo)).value_or("?"); }
std::string_view name_of_tier(uint8_t tier) { return tier_name(tier).value_or("?"); }

}  // namespace

const PrebuiltStubs& prebuilt_stubs()
{
    // Immutable after first use; the blobs themselves are read-only data.
    static const PrebuiltStubs stubs{
        blob(ombre_stub_8086_begin, ombre_stub_8086_end),
        blob(ombre_stub_286_begin, ombre_stub_286_end),
        blob(ombre_stub_386_begin, ombre_stub_386_end),
        blob(ombre_stub_pentium_begin, ombre_stub_pentium_end),
        blob(ombre_stub_pentium_mmx_begin, ombre_stub_pentium_mmx_end),
        blob(ombre_stub_p3_begin, ombre_stub_p3_end),
        blob(ombre_stub_lzma_begin, ombre_stub_lzma_end),
    };
    return stubs;
}

StubBlob select_stub(const PrebuiltStubs& stubs, Algo algo, uint8_t tier)
{
    if (algo == Algo::lzma)
        return stubs.stub_lzma;
    switch (tier) {
    case 0:
        return stubs.stub_8086;
    case 2:
        return stubs.stub_286;
    case 3:
    case 4:
        return stubs.stub_386;
    case 5:
        return stubs.stub_pentium;
    case 6:
    case 7:
        return stubs.stub_pentium_mmx;
    default:
        return stubs.stub_p3;
    }
}

Status check_stub_mz(StubBlob blob, Algo algo, uint8_t tier)
{
    if (blob.size() >= 2 && blob[0] == 'M' && blob[1] == 'Z')
        return {};
    return ErrorChain::message(fmt::format(
        "embedded stub blob for ({}, {}) is not a DOS .EXE (missing MZ magic) \u2014 this build was made "
        "before the DOS stub was produced; build it via `make stubs` and commit the result to `stubs/blobs/`.",
        name_of_algo(algo), name_of_tier(tier)));
}

bool looks_like_placeholder(StubBlob blob)
{
    if (blob.size() > 512)
        return false;
    if (blob.size() <= 28)
        return true;
    return std::all_of(blob.begin() + 28, blob.end(), [](uint8_t b) { return b == 0; });
}

std::string placeholder_warning(Algo algo, uint8_t tier)
{
    return fmt::format("warning: stub blob for ({}, {}) looks like the placeholder (MZ header + zero padding). "
                       "The resulting .EXE will not run on DOS until the built blob replaces stubs/blobs/.\n",
                       name_of_algo(algo), name_of_tier(tier));
}

}  // namespace ombre
