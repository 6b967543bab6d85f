// What the depacker bounds tests check of one crafted payload: that a stub
// depacker decodes it to exactly the expected text, or refuses it itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depack_rig.h"

namespace dosh::test {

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
