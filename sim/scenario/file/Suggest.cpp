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

std::size_t EditDistanceAtMost(std::string_view A, std::string_view B, std::size_t Limit) {
  const std::size_t over = Limit + 1;
  if (std::max(A.size(), B.size()) - std::min(A.size(), B.size()) > Limit) return over;
  // Row i holds the distances of A's first i bytes to each prefix of B, capped at over; a cell
  // more than Limit off the diagonal is at least that far, so only the band is computed, and the
  // cells either side of it read as over.
  std::vector<std::size_t> previous(B.size() + 1), row(B.size() + 1);
  for (std::size_t j = 0; j <= B.size(); ++j) previous[j] = std::min(j, over);
  for (std::size_t i = 1; i <= A.size(); ++i) {
    const std::size_t first = i > Limit ? i - Limit : 1;
    const std::size_t last = std::min(B.size(), i + Limit);
    row[0] = std::min(i, over);
    row[first - 1] = first == 1 ? row[0] : over;
    std::size_t best = row[first - 1];
    for (std::size_t j = first; j <= last; ++j) {
      const bool same = std::tolower(static_cast<unsigned char>(A[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(B[j - 1]));
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1), over});
      best = std::min(best, row[j]);
    }
    if (last < B.size()) row[last + 1] = over;
    if (best > Limit) return over;  // no later row gets below its best
    std::swap(previous, row);
  }
  return previous[B.size()];
}

std::size_t SuggestionLimit(std::string_view Candidate) {
  return std::max<std::size_t>(2, Candidate.size() / 3);
}

bool CloseEnough(std::size_t Distance, std::string_view Candidate) {
  return Distance <= SuggestionLimit(Candidate);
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
