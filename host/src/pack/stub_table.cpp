#include "pack/stub_table.h"

#include <algorithm>

#include <fmt/format.h>

// Each blob's bounds, in STUB_BLOBS order (host/embed_stubs.cmake).
extern "C" {
struct OmbreStubBounds {
    const uint8_t* begin;
    const uint8_t* end;
};
extern const OmbreStubBounds ombre_stub_blobs[];
}

namespace ombre {

namespace {

// Names for messages; both bytes come from validated options.
std::string_view name_of_algo(Algo algo)
{
    return algo_name(static_cast<uint8_t>(algo)).value_or("?");
}
std::string_view name_of_tier(uint8_t tier)
{
    return tier_name(tier).value_or("?");
}

}  // namespace

StubBlob PrebuiltStubs::named(std::string_view name) const
{
    for (size_t i = 0; i < STUB_BLOBS.size(); ++i)
        if (STUB_BLOBS[i].name == name)
            return blobs[i];
    return {};
}

const PrebuiltStubs& prebuilt_stubs()
{
    // Immutable after first use; the blobs themselves are read-only data.
    static const PrebuiltStubs stubs = [] {
        PrebuiltStubs s;
        for (size_t i = 0; i < STUB_BLOBS.size(); ++i) {
            const OmbreStubBounds& b = ombre_stub_blobs[i];
            s.blobs[i] = StubBlob(b.begin, static_cast<size_t>(b.end - b.begin));
        }
        return s;
    }();
    return stubs;
}

StubBlob select_stub(const PrebuiltStubs& stubs, Algo algo, uint8_t tier)
{
    return stubs.blobs[static_cast<size_t>(blob_for(*find_tier(tier), algo))];
}

Status check_tier_decodes(Algo algo, uint8_t tier)
{
    if (blob_for(*find_tier(tier), algo) >= 0)
        return {};
    std::string first, higher, lower;
    for (const CpuTierSpec& t : CPU_TIERS) {
        std::string& list = blob_for(t, algo) < 0 ? lower : first.empty() ? first : higher;
        list += (list.empty() ? "" : " / ") + std::string(t.name);
    }
    return ErrorChain::message(
        fmt::format("algorithm '{}' requires --target {} or higher; pick --target {} (or "
                    "{}), or use --algo aplib if you need {} compatibility",
                    name_of_algo(algo), first, first, higher, lower));
}

Status check_stub_mz(StubBlob blob, Algo algo, uint8_t tier)
{
    if (blob.size() >= 2 && blob[0] == 'M' && blob[1] == 'Z')
        return {};
    return ErrorChain::message(fmt::format("embedded stub blob for ({}, {}) is not a DOS .EXE "
                                           "(missing MZ magic) \u2014 this build was made "
                                           "before the DOS stub was produced; build it via `make "
                                           "stubs` and commit the result to `stubs/blobs/`.",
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
    return fmt::format(
        "warning: stub blob for ({}, {}) looks like the placeholder (MZ header + zero padding). "
        "The resulting .EXE will not run on DOS until the built blob replaces stubs/blobs/.\n",
        name_of_algo(algo), name_of_tier(tier));
}

}  // namespace ombre
