// Suggestions for mistyped words: Jaro similarity over Unicode code points,
// case-sensitive, and the best candidate above 0.7.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombre {

// Jaro similarity of two UTF-8 strings, 0.0 to 1.0 (1.0 for two empties).
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate scoring highest above 0.7; on a tie the later candidate.
std::optional<std::string> closest_candidate(std::string_view word,
                                             const std::vector<std::string>& candidates);

}  // namespace ombre
