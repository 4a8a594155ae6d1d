/** @file
  Private access layer of the MMIO primitives: the one load or store of each width, with one
  implementation per target (Uefi/: volatile accesses; Host/: the emulated machine). The shared
  MMIO primitives do their checks, then call exactly one of these.
**/
#ifndef TOLLVANE_BASE_IO_LIB_INTRINSIC_MMIO_ACCESS_H_
#define TOLLVANE_BASE_IO_LIB_INTRINSIC_MMIO_ACCESS_H_

#include <Base.h>

UINT32 MmioAccessRead32(UINTN Address);
VOID MmioAccessWrite32(UINTN Address, UINT32 Value);
UINT64 MmioAccessRead64(UINTN Address);
VOID MmioAccessWrite64(UINTN Address, UINT64 Value);

#endif  // TOLLVANE_BASE_IO_LIB_INTRINSIC_MMIO_ACCESS_H_
