// Which CPU an x86 instruction needs, from its bytes.
//
// The emulated CPU runs everything up to SSE, so this classifier is what
// holds a program to its tier: the harness feeds it every executed
// instruction. It reads only the prefixes, the opcode (one or two bytes) and
// the ModRM byte where the opcode alone does not tell; it does not need the
// instruction's length. 80186 instructions count as 286 (no 186 tier).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dosh {

// In order: a tier accepts every instruction of the tiers before it.
enum class CpuTier : uint8_t { k8086, k286, k386, k486, kPentium, kPentiumMmx, kP2, kP3, kBeyond };

std::optional<CpuTier> ParseCpuTier(std::string_view name);
std::string_view CpuTierName(CpuTier tier);  // "beyond p3" for kBeyond

CpuTier RequiredTier(std::span<const uint8_t> instruction);

}  // namespace dosh
