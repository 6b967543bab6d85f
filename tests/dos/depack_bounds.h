// What the depacker bounds tests share: every blob's depacker of one
// algorithm, and the check of one crafted payload (decoded to exactly the
// expected text, or refused by the depacker itself).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "depack_rig.h"
#include "stub_rig.h"

namespace dosh::test {

// The `algo` depacker of every built blob that carries it; a blob whose
// depacker cannot be found fails the test. Empty when every such blob is a
// placeholder.
inline std::vector<Depacker> BlobDepackers(const std::string& algo)
{
    std::vector<Depacker> depackers;
    for (const StubBlob& blob : StubBlobs()) {
        if (std::find(blob.algos.begin(), blob.algos.end(), algo) == blob.algos.end() ||
            IsPlaceholder(blob))
            continue;
        std::string why;
        if (auto depacker = BlobDepacker(blob, algo, why))
            depackers.push_back(std::move(*depacker));
        else
            ADD_FAILURE() << why;
    }
    return depackers;
}

// `decoded` empty: the depacker must refuse the payload with CF set; a stop
// by the rig's write guard or step limit does not count as a refusal.
inline void ExpectDepacks(const Depacker& depacker, const std::vector<uint8_t>& payload,
                          uint16_t usize, const std::string& decoded)
{
    const DepackTotals r = RunDepacker(depacker, {{0, payload, usize}});
    if (decoded.empty()) {
        EXPECT_NE(r.failure.find("CF set"), std::string::npos)
            << (r.failure.empty() ? "accepted" : r.failure);
        return;
    }
    ASSERT_TRUE(r.failure.empty()) << r.failure;
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(std::string(r.records[0].begin(), r.records[0].end()), decoded);
}

}  // namespace dosh::test
