// The tier classifier on the instructions at each tier's boundary, where a
// wrong table entry would let a stub slip a newer instruction through.
#include "cpu_tier.h"

#include <gtest/gtest.h>

#include <vector>

namespace dosh {
namespace {

struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    CpuTier tier;
};

TEST(CpuTier, EachInstructionNeedsTheTierThatIntroducedIt)
{
    const std::vector<Case> cases = {
        {"mov ax, bx", {0x89, 0xD8}, CpuTier::k8086},
        {"shl ax, 1", {0xD1, 0xE0}, CpuTier::k8086},
        {"es: rep movsb", {0x26, 0xF3, 0xA4}, CpuTier::k8086},
        {"mov ds, ax", {0x8E, 0xD8}, CpuTier::k8086},
        {"fld st0 (needs a coprocessor)", {0xD9, 0xC0}, CpuTier::kPentium},
        {"shl ax, 3", {0xC1, 0xE0, 0x03}, CpuTier::k286},
        {"push 1", {0x6A, 0x01}, CpuTier::k286},
        {"imul ax, bx, 3", {0x6B, 0xC3, 0x03}, CpuTier::k286},
        {"pusha", {0x60}, CpuTier::k286},
        {"leave", {0xC9}, CpuTier::k286},
        {"outsb", {0x6E}, CpuTier::k286},
        {"smsw ax", {0x0F, 0x01, 0xE0}, CpuTier::k286},
        {"mov eax, ebx", {0x66, 0x89, 0xD8}, CpuTier::k386},
        {"mov ax, [eax]", {0x67, 0x8B, 0x00}, CpuTier::k386},
        {"fs: mov ax, [0]", {0x64, 0xA1, 0x00, 0x00}, CpuTier::k386},
        {"mov fs, ax", {0x8E, 0xE0}, CpuTier::k386},
        {"movzx ax, bl", {0x0F, 0xB6, 0xC3}, CpuTier::k386},
        {"jz near", {0x0F, 0x84, 0x00, 0x00}, CpuTier::k386},
        {"setz al", {0x0F, 0x94, 0xC0}, CpuTier::k386},
        {"shld ax, bx, 1", {0x0F, 0xA4, 0xD8, 0x01}, CpuTier::k386},
        {"bswap eax", {0x66, 0x0F, 0xC8}, CpuTier::k486},
        {"cmpxchg [bx], ax", {0x0F, 0xB1, 0x07}, CpuTier::k486},
        {"xadd ax, bx", {0x0F, 0xC1, 0xD8}, CpuTier::k486},
        {"cpuid", {0x0F, 0xA2}, CpuTier::kPentium},
        {"rdtsc", {0x0F, 0x31}, CpuTier::kPentium},
        {"cmpxchg8b [bp]", {0x0F, 0xC7, 0x0E, 0, 0}, CpuTier::kPentium},
        {"movq mm0, [bx]", {0x0F, 0x6F, 0x07}, CpuTier::kPentiumMmx},
        {"emms", {0x0F, 0x77}, CpuTier::kPentiumMmx},
        {"paddb mm0, mm1", {0x0F, 0xFC, 0xC1}, CpuTier::kPentiumMmx},
        {"cmovz ax, bx", {0x0F, 0x44, 0xC3}, CpuTier::kP2},
        {"fcmovb st0, st1", {0xDA, 0xC1}, CpuTier::kP2},
        {"fcomi st0, st1", {0xDB, 0xF1}, CpuTier::kP2},
        {"ud2", {0x0F, 0x0B}, CpuTier::kP2},
        {"movntq [bx], mm0", {0x0F, 0xE7, 0x07}, CpuTier::kP3},
        {"pshufw mm0, mm1, 0", {0x0F, 0x70, 0xC1, 0x00}, CpuTier::kP3},
        {"movaps xmm0, xmm1", {0x0F, 0x28, 0xC1}, CpuTier::kP3},
        {"addss xmm0, xmm1", {0xF3, 0x0F, 0x58, 0xC1}, CpuTier::kP3},
        {"prefetchnta [bx]", {0x0F, 0x18, 0x07}, CpuTier::kP3},
        {"sfence", {0x0F, 0xAE, 0xF8}, CpuTier::kP3},
        {"movdqa xmm0, [bx] (SSE2)", {0x66, 0x0F, 0x6F, 0x07}, CpuTier::kBeyond},
        {"addsd (SSE2)", {0xF2, 0x0F, 0x58, 0xC1}, CpuTier::kBeyond},
        {"lfence (SSE2)", {0x0F, 0xAE, 0xE8}, CpuTier::kBeyond},
        {"paddq (SSE2)", {0x0F, 0xD4, 0xC1}, CpuTier::kBeyond},
        {"rdtscp", {0x0F, 0x01, 0xF9}, CpuTier::kBeyond},
        {"popcnt", {0xF3, 0x0F, 0xB8, 0xC3}, CpuTier::kBeyond},
        {"salc (undocumented)", {0xD6}, CpuTier::kBeyond},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpuTierName(RequiredTier(c.bytes)), CpuTierName(c.tier)) << c.what;
}

TEST(CpuTier, NamesRoundTripAndUnknownNamesAreRejected)
{
    for (const char* name : {"8086", "286", "386", "486", "pentium", "pentium-mmx", "p2", "p3"})
        EXPECT_EQ(CpuTierName(*ParseCpuTier(name)), name);
    EXPECT_FALSE(ParseCpuTier("586"));
    EXPECT_FALSE(ParseCpuTier("beyond p3"));
}

}  // namespace
}  // namespace dosh
