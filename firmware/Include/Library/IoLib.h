/** @file
  MMIO primitives. Each makes exactly one volatile access of its width to the physical address:
  never split, merged, repeated or left out. An address that is not aligned to the width is
  reported as a failed check, and the access still takes place.
**/
#ifndef TOLLVANE_LIBRARY_IO_LIB_H_
#define TOLLVANE_LIBRARY_IO_LIB_H_

#include "../Base.h"

UINT32 EFIAPI MmioRead32(IN UINTN Address);
UINT32 EFIAPI MmioWrite32(IN UINTN Address, IN UINT32 Value);
UINT64 EFIAPI MmioRead64(IN UINTN Address);
UINT64 EFIAPI MmioWrite64(IN UINTN Address, IN UINT64 Value);

#endif  // TOLLVANE_LIBRARY_IO_LIB_H_
