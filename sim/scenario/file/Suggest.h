// "Did you mean": the known name closest to a mistyped one, as the scenario loader and the
// command line suggest it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollvane::scenario {

/// Names longer than this get no suggestion: nobody mistypes a name into one.
inline constexpr std::size_t kMaxSuggestedNameBytes = 64;

/// Edit distance (insertions, deletions and substitutions of one byte each), ignoring ASCII case.
std::size_t EditDistance(std::string_view A, std::string_view B);

/// Whether a name at Distance from Candidate is close enough to suggest Candidate: at most 2
/// edits, or a third of Candidate's length when that is more.
bool CloseEnough(std::size_t Distance, std::string_view Candidate);

/// The candidate closest to Name (the first of equally close ones) when it is close enough and
/// Name is at most kMaxSuggestedNameBytes long; nullopt otherwise.
std::optional<std::string> ClosestName(std::string_view Name,
                                       const std::vector<std::string_view> &Candidates);

}  // namespace tollvane::scenario
