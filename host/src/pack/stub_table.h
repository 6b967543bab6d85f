// The seven prebuilt DOS stub blobs, the rule that picks one for an
// (algorithm, tier byte) pair, and the two sanity checks pack applies to the
// chosen blob: it must be an MZ program, and a placeholder draws a warning.
#pragma once

#include <cstdint>
#include <span>

#include "archive/archive.h"
#include "common/error.h"

namespace ombre {

using StubBlob = std::span<const uint8_t>;

struct PrebuiltStubs {
    StubBlob stub_8086, stub_286, stub_386, stub_pentium, stub_pentium_mmx, stub_p3, stub_lzma;
};

// The blobs embedded in this binary.
const PrebuiltStubs& prebuilt_stubs();

// Precondition: the pair has a blob (no lzma below the 386, no tier byte 1).
StubBlob select_stub(const PrebuiltStubs& stubs, Algo algo, uint8_t tier);

// Fails unless the blob begins with "MZ"; names the pair in the message.
Status check_stub_mz(StubBlob blob, Algo algo, uint8_t tier);

// A blob of at most 512 bytes that is all zero from offset 28 on.
bool looks_like_placeholder(StubBlob blob);

// The warning line pack prints for a placeholder (with its line feed).
std::string placeholder_warning(Algo algo, uint8_t tier);

}  // namespace ombre
