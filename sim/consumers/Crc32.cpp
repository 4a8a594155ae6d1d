/*
 * Computes a CRC-32 bit by bit without a lookup table; an empty buffer yields 0.
 */
#include "sim/consumers/Crc32.h"

namespace tollvane::sim {

uint32_t Crc32(const void *Data, size_t Size) {
  const auto *bytes = static_cast<const uint8_t *>(Data);
  uint32_t crc = 0xFFFFFFFFU;
  for (size_t i = 0; i < Size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      // The mask is all ones when the low bit is set, otherwise zero.
      crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
  }
  return ~crc;
}

}  // namespace tollvane::sim
