/** @file
  The static pointer table, read in place in its GUID HOB. In this driver the table is
  read-only. Without a table every slot reads as null.
**/
#ifndef TOLLVANE_LIBRARY_SYS_HOST_POINTER_LIB_H_
#define TOLLVANE_LIBRARY_SYS_HOST_POINTER_LIB_H_

#include "../Guid/CpuAndRevisionInfo.h"
#include "../Guid/StaticPointerTable.h"
#include "../Uefi.h"

/// The table's data in its HOB; null at load and when the HOB is missing.
extern STATIC_POINTER_TABLE *mStaticPointerTable;

/// Finds the table once. Returns EFI_SUCCESS, or EFI_NOT_FOUND after reporting a missing HOB.
EFI_STATUS EFIAPI InitStaticPointerTable(VOID);

/// The size GetWorkaroundData gives for the record behind the table's slot: a bare address,
/// which says nothing of the record's length.
#define WORKAROUND_DATA_SIZE_UNKNOWN (~(UINTN)0)

/// Sets Data to the workaround settings record and DataSize to the bytes it is known to hold:
/// the table's slot (WORKAROUND_DATA_SIZE_UNKNOWN), else the fallback HOB's data (the HOB's
/// length less its header; reported as a failed check each time), else null and 0 with
/// EFI_NOT_FOUND.
EFI_STATUS EFIAPI GetWorkaroundData(OUT VOID **Data, OUT UINTN *DataSize);

/// Returns the CpuAndRevisionInfo slot, or null without a table.
VOID *EFIAPI GetCpuAndRevisionInfo(VOID);

/// The table is read-only here: reports a failed check and leaves the slot unchanged.
VOID EFIAPI SetCpuAndRevisionInfo(IN VOID *Info);

#endif  // TOLLVANE_LIBRARY_SYS_HOST_POINTER_LIB_H_
