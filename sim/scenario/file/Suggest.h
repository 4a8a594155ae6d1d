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

/// A lower bound of EditDistance(A, B) in one pass over each: the larger of the byte counts (ASCII
/// case ignored) that A has more of than B and that B has more of than A.
std::size_t EditDistanceLowerBound(std::string_view A, std::string_view B);

/// EditDistance(A, B) when it is at most Limit, Limit + 1 otherwise. Costs a band of 2 Limit + 1
/// cells per byte of A instead of the whole table, and stops once every path is over the limit:
/// for the checker, which looks for a log message close to each unmet one.
std::size_t EditDistanceAtMost(std::string_view A, std::string_view B, std::size_t Limit);

/// The most edits at which a name is close enough to suggest Candidate: 2, or a third of
/// Candidate's length when that is more.
std::size_t SuggestionLimit(std::string_view Candidate);

/// Whether a name at Distance from Candidate is close enough to suggest Candidate: at most
/// SuggestionLimit(Candidate) edits.
bool CloseEnough(std::size_t Distance, std::string_view Candidate);

/// The candidate closest to Name (the first of equally close ones) when it is close enough and
/// Name is at most kMaxSuggestedNameBytes long; nullopt otherwise.
std::optional<std::string> ClosestName(std::string_view Name,
                                       const std::vector<std::string_view> &Candidates);

}  // namespace tollvane::scenario
