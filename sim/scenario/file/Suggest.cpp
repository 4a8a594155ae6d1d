#include "sim/scenario/file/Suggest.h"

#include <algorithm>
#include <array>
#include <cctype>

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

std::size_t EditDistanceLowerBound(std::string_view A, std::string_view B) {
  // Each edit takes at most one byte that A has more of than B, and adds at most one that B has
  // more of: so at least as many edits as the larger of the two surpluses.
  std::array<std::ptrdiff_t, 256> surplus{};
  for (const char c : A) ++surplus[static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)))];
  for (const char c : B) --surplus[static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)))];
  std::size_t more = 0, fewer = 0;
  for (const std::ptrdiff_t n : surplus) {
    if (n > 0) more += static_cast<std::size_t>(n);
    if (n < 0) fewer += static_cast<std::size_t>(-n);
  }
  return std::max(more, fewer);
}

std::size_t EditDistanceAtMost(std::string_view A, std::string_view B, std::size_t Limit) {
  const std::size_t over = Limit + 1;
  if (std::max(A.size(), B.size()) - std::min(A.size(), B.size()) > Limit) return over;
  // A linear pass over both that settles most far-apart pairs before the table's band.
  if (EditDistanceLowerBound(A, B) > Limit) return over;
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
  // No candidate further than the largest limit can be suggested, and when the closest one is
  // that far none is; so each distance is needed only up to that limit, or below the closest so
  // far, and the first of the closest within it is the one the full distances would pick.
  std::size_t widest = 0;
  for (const std::string_view &candidate : Candidates) widest = std::max(widest, SuggestionLimit(candidate));
  const std::string_view *best = nullptr;
  std::size_t bestDistance = widest + 1;
  for (const std::string_view &candidate : Candidates) {
    if (bestDistance == 0) break;
    const std::size_t d = EditDistanceAtMost(Name, candidate, bestDistance - 1);
    if (d < bestDistance) {
      bestDistance = d;
      best = &candidate;
    }
  }
  if (best == nullptr || !CloseEnough(bestDistance, *best)) return std::nullopt;
  return std::string(*best);
}

}  // namespace tollvane::scenario
