// What the DXE services share: GUID comparison, the address of a host pointer in the arena, and
// the header seal (signature, revision, size and CRC) of the tables they change.
#pragma once

#include <cstdint>
#include <cstring>

#include "sim/consumers/Crc32.h"

#include <Uefi.h>

namespace tollvane::sim::dxe {

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

inline uint64_t Address(const void *Pointer) { return reinterpret_cast<uintptr_t>(Pointer); }

template <typename T>
void SealHeader(T *Table, uint64_t Signature) {
  Table->Hdr.Signature = Signature;
  Table->Hdr.Revision = EFI_2_100_SYSTEM_TABLE_REVISION;
  Table->Hdr.HeaderSize = sizeof(T);
  Table->Hdr.CRC32 = 0;
  Table->Hdr.CRC32 = Crc32(Table, sizeof(T));
}

}  // namespace tollvane::sim::dxe
