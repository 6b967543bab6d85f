// The 8088 timing table on encodings whose clocks a misread ModRM, prefix
// or group extension would get wrong.
#include "timing_8088.h"

#include <gtest/gtest.h>

#include <vector>

namespace dosh {
namespace {

TEST(Timing8088, FormsEaClocksPrefixesAndRepeatsFollowTheTables)
{
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t clocks, taken_extra, per_iteration, per_cl_bit;
    } cases[] = {
        {{0x8B, 0xC3}, 2, 0, 0, 0},                   // mov ax, bx
        {{0x8B, 0x07}, 8 + 5, 0, 0, 0},               // mov ax, [bx]
        {{0x8B, 0x40, 0x02}, 8 + 11, 0, 0, 0},        // mov ax, [bx+si+2]
        {{0x8B, 0x0E, 0x00, 0x10}, 8 + 6, 0, 0, 0},   // mov cx, [1000h]
        {{0x26, 0x8A, 0x05}, 8 + 5 + 2, 0, 0, 0},     // mov al, es:[di]
        {{0x39, 0x07}, 9 + 5, 0, 0, 0},               // cmp [bx], ax: no write back
        {{0x01, 0x07}, 16 + 5, 0, 0, 0},              // add [bx], ax
        {{0x83, 0x3F, 0x01}, 10 + 5, 0, 0, 0},        // cmp word [bx], 1
        {{0xF7, 0xE3}, 133, 0, 0, 0},                 // mul bx, upper bound
        {{0xF6, 0x26, 0x00, 0x10}, 83 + 6, 0, 0, 0},  // mul byte [1000h]
        {{0xE2, 0xFE}, 5, 12, 0, 0},                  // loop
        {{0x74, 0x02}, 4, 12, 0, 0},                  // je
        {{0xF3, 0xAB}, 9, 0, 10, 0},                  // rep stosw
        {{0xAB}, 11, 0, 0, 0},                        // stosw
        {{0xD2, 0xE8}, 8, 0, 0, 4},                   // shr al, cl
        {{0xFF, 0x17}, 21 + 5, 0, 0, 0},              // call [bx]
        {{0xC3}, 16, 0, 0, 0},                        // ret
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const auto t = Time8088(c.bytes);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->clocks, c.clocks);
        EXPECT_EQ(t->taken_extra, c.taken_extra);
        EXPECT_EQ(t->per_iteration, c.per_iteration);
        EXPECT_EQ(t->rep, c.per_iteration != 0);
        EXPECT_EQ(t->per_cl_bit, c.per_cl_bit);
    }
}

TEST(Timing8088, InstructionsTheTablesDoNotGiveHaveNoTiming)
{
    const std::vector<uint8_t> cases[] = {
        {0xEC},              // in al, dx
        {0x9B},              // wait
        {0xD8, 0xC1},        // esc (x87)
        {0xC0, 0xE8, 0x03},  // shr al, 3 (186 and up)
        {0x0F, 0xB6, 0xC0},  // movzx (386)
        {0x66, 0xA5},        // movsd (386)
        {0x8D, 0xC0},        // lea with a register operand
        {0xFF, 0xFF},        // group 5 extension 7
    };
    for (const auto& bytes : cases)
        EXPECT_FALSE(Time8088(bytes).has_value()) << ::testing::PrintToString(bytes);
}

}  // namespace
}  // namespace dosh
