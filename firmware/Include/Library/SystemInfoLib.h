/** @file
  The system information of a sibling module. Without it every field reads as zero: no socket
  is present and no MMCFG base is known.
**/
#ifndef TOLLVANE_LIBRARY_SYSTEM_INFO_LIB_H_
#define TOLLVANE_LIBRARY_SYSTEM_INFO_LIB_H_

#include "../Protocol/SystemInfo.h"
#include "../Uefi.h"

/// The located interface; null at load and when the protocol is missing.
extern SYSTEM_INFO *mSystemInfo;

/// Locates the protocol into mSystemInfo. Returns EFI_SUCCESS or the failed lookup's status
/// (reported).
EFI_STATUS EFIAPI InitSystemInfo(VOID);

UINT32 EFIAPI GetSocketPresentBitmap(VOID);
UINT32 EFIAPI GetSystemInfoPcieMmcfgBase(VOID);
UINT8 EFIAPI GetChopSocketIndex(VOID);

/// Returns Size bytes of EfiBootServicesData pool, or null when the allocation fails.
VOID *EFIAPI AllocateBootPool(IN UINTN Size);

#endif  // TOLLVANE_LIBRARY_SYSTEM_INFO_LIB_H_
