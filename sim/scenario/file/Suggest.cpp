#include "sim/scenario/file/Suggest.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tollvane::scenario {

std::size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<std::size_t> row(B.size() + 1);
  for (std::size_t j = 0; j <= B.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= A.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= B.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(A[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(B[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[B.size()];
}

bool CloseEnough(std::size_t Distance, std::string_view Candidate) {
  return Distance <= std::max<std::size_t>(2, Candidate.size() / 3);
}

std::optional<std::string> ClosestName(std::string_view Name,
                                       const std::vector<std::string_view> &Candidates) {
  if (Name.size() > kMaxSuggestedNameBytes) return std::nullopt;
  const std::string_view *best = nullptr;
  std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
  for (const std::string_view &candidate : Candidates) {
    const std::size_t d = EditDistance(Name, candidate);
    if (d < bestDistance) {
      bestDistance = d;
      best = &candidate;
    }
  }
  if (best == nullptr || !CloseEnough(bestDistance, *best)) return std::nullopt;
  return std::string(*best);
}

}  // namespace tollvane::scenario
