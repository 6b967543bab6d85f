// CallFlat: a routine called alone ends at its stop address with the
// registers it was given, and an access outside the named ranges or a
// routine that never returns fails the call.
#include "flat_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <unicorn/x86.h>

namespace dosh {
namespace {

constexpr uint32_t kCode = 0x100;
constexpr uint32_t kStop = kCode + 8;

// mov [di], al; mov al, [si]; inc ax; nop; nop; nop; hlt at kStop
// (the `mov al, [si]` result lands in AX for the test to read).
const std::vector<uint8_t> kStoreLoad = {0x88, 0x05, 0x8A, 0x04, 0x40, 0x90, 0x90, 0x90, 0xF4};

FlatCall StoreLoad(uint32_t di, uint32_t si)
{
    FlatCall call;
    call.entry = kCode;
    call.stop_at = kStop;
    call.registers = {
        {UC_X86_REG_DS, 0}, {UC_X86_REG_EAX, 0x41}, {UC_X86_REG_DI, di}, {UC_X86_REG_SI, si}};
    call.writable = {{0x2000, 0x2001}};
    call.readable = {{0x3000, 0x3001}};
    call.count_instructions = true;
    return call;
}

TEST(FlatCall, RoutineInBoundsReachesTheStopWithItsResult)
{
    Machine m;
    m.write(kCode, kStoreLoad);
    m.write(0x3000, std::vector<uint8_t>{0x7F});
    FlatCallResult r = CallFlat(m, StoreLoad(0x2000, 0x3000));
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(r.reached_stop);
    EXPECT_EQ(r.instructions, 6u);
    EXPECT_EQ(m.byte(0x2000), 0x41);
    EXPECT_EQ(m.reg(UC_X86_REG_AX) & 0xFF, 0x80);
}

TEST(FlatCall, AccessOutsideTheRangesFailsTheCall)
{
    struct Case {
        uint32_t di, si;
        const char* failure;
    };
    for (const Case& c :
         {Case{0x2001, 0x3000, "write of 1 bytes at 8193 outside the allowed memory"},
          Case{0x2000, 0x2FFF, "read of 1 bytes at 12287 outside the allowed memory"},
          Case{0x2000, 0x2000, ""}}) {  // writable memory is readable too
        Machine m;
        m.write(kCode, kStoreLoad);
        FlatCallResult r = CallFlat(m, StoreLoad(c.di, c.si));
        EXPECT_EQ(r.failure, c.failure) << c.di << " " << c.si;
        EXPECT_EQ(r.reached_stop, r.failure.empty());
    }
}

TEST(FlatCall, RoutineThatNeverReturnsIsStoppedAtTheBound)
{
    Machine m;
    m.write(kCode, std::vector<uint8_t>{0xEB, 0xFE});  // jmp $
    FlatCall call;
    call.entry = kCode;
    call.stop_at = kStop;
    call.max_instructions = 1000;
    FlatCallResult r = CallFlat(m, call);
    EXPECT_EQ(r.failure, "");
    EXPECT_FALSE(r.reached_stop);
}

}  // namespace
}  // namespace dosh
