// CRC-32 (IEEE 802.3, reflected, as the UEFI table headers use it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tollvane::sim {

uint32_t Crc32(const void *Data, size_t Size);

}  // namespace tollvane::sim
