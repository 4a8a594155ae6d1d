// Where two byte strings first differ. The record audit and the record-region consumer compare
// megabytes of copies with their planted records on every run, and nearly always find them
// equal: a whole-block compare settles that case at memory speed, and the byte walk runs only
// when a difference is known to lie in front of it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tollvane::sim {

/// The index of the first of the first min(A.size(), B.size()) bytes at which A and B differ, or
/// that count when they share it all.
inline size_t FirstDifference(std::span<const uint8_t> A, std::span<const uint8_t> B) {
  const size_t shared = std::min(A.size(), B.size());
  if (shared == 0 || std::memcmp(A.data(), B.data(), shared) == 0) {
    return shared;
  }
  return static_cast<size_t>(std::mismatch(A.begin(), A.begin() + shared, B.begin()).first - A.begin());
}

}  // namespace tollvane::sim
