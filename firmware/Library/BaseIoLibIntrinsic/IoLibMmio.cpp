/** @file
  MMIO primitives: the alignment check of each width, then exactly one access through the
  target's access layer.
**/
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include "MmioAccess.h"

/// Address bits that must be clear for an access of each width.
#define MMIO_ALIGNMENT_32 3
#define MMIO_ALIGNMENT_64 7

UINT32 EFIAPI MmioRead32(IN UINTN Address) {
  ASSERT((Address & MMIO_ALIGNMENT_32) == 0);
  return MmioAccessRead32(Address);
}

UINT32 EFIAPI MmioWrite32(IN UINTN Address, IN UINT32 Value) {
  ASSERT((Address & MMIO_ALIGNMENT_32) == 0);
  MmioAccessWrite32(Address, Value);
  return Value;
}

UINT64 EFIAPI MmioRead64(IN UINTN Address) {
  ASSERT((Address & MMIO_ALIGNMENT_64) == 0);
  return MmioAccessRead64(Address);
}

UINT64 EFIAPI MmioWrite64(IN UINTN Address, IN UINT64 Value) {
  ASSERT((Address & MMIO_ALIGNMENT_64) == 0);
  MmioAccessWrite64(Address, Value);
  return Value;
}
