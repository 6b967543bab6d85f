// The prebuilt DOS stub blobs (STUB_BLOBS), the pick of one for an
// (algorithm, tier byte) pair from the tier table, and the two sanity checks
// pack applies to the chosen blob: it must be an MZ program, and a
// placeholder draws a warning.
#pragma once

#include <cstdint>
#include <span>

#include <array>
#include <string_view>

#include "archive/archive.h"
#include "archive/cpu_tiers.h"
#include "common/error.h"

namespace ombre {

using StubBlob = std::span<const uint8_t>;

struct PrebuiltStubs {
    std::array<StubBlob, STUB_BLOBS.size()> blobs;  // in STUB_BLOBS order

    // Precondition: name is in STUB_BLOBS.
    StubBlob named(std::string_view name) const;
};

// The blobs embedded in this binary.
const PrebuiltStubs& prebuilt_stubs();

// Precondition: the pair has a blob (see check_tier_decodes).
StubBlob select_stub(const PrebuiltStubs& stubs, Algo algo, uint8_t tier);

// Fails when no blob of the tier decodes algo, naming the tiers that do.
// Precondition: tier is a tier byte.
Status check_tier_decodes(Algo algo, uint8_t tier);

// Fails unless the blob begins with "MZ"; names the pair in the message.
Status check_stub_mz(StubBlob blob, Algo algo, uint8_t tier);

// A blob of at most 512 bytes that is all zero from offset 28 on.
bool looks_like_placeholder(StubBlob blob);

// The warning line pack prints for a placeholder (with its line feed).
std::string placeholder_warning(Algo algo, uint8_t tier);

}  // namespace ombre
