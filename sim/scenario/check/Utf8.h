// UTF-8 validity, for the texts the tool writes into YAML and XML documents, which must hold
// UTF-8 only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tollvane::scenario {

/// The length of the well-formed UTF-8 sequence starting at Text[At] (1 for ASCII), or 0 when
/// none starts there: a stray continuation byte, a truncated, overlong or surrogate sequence, or
/// one beyond U+10FFFF.
inline std::size_t Utf8SequenceLength(std::string_view Text, std::size_t At) {
  const auto c = static_cast<unsigned char>(Text[At]);
  std::size_t length = 0;
  uint32_t point = 0;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    length = 2;
    point = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3;
    point = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4;
    point = c & 0x07;
  } else {
    return 0;
  }
  if (At + length > Text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(Text[At + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = point << 6 | (next & 0x3F);
  }
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

/// Whether all of Text is well-formed UTF-8.
inline bool IsUtf8(std::string_view Text) {
  for (std::size_t i = 0; i < Text.size();) {
    const std::size_t length = Utf8SequenceLength(Text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace tollvane::scenario
