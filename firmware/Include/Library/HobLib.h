/** @file
  The PI HOB list and its GUID extension HOBs. Without a HOB list every lookup returns null.
**/
#ifndef TOLLVANE_LIBRARY_HOB_LIB_H_
#define TOLLVANE_LIBRARY_HOB_LIB_H_

#include "../Uefi.h"

/// Start of the HOB list once found; null at load.
extern VOID *mHobList;

/// A malformed HOB has been reported; FALSE at load.
extern BOOLEAN mMalformedHobReported;

/// Returns the HOB list from the system table's configuration table (cached in mHobList), or
/// null after reporting when the table has no such entry.
VOID *EFIAPI FindHobList(VOID);

/// Returns the first GUID extension HOB at or after HobStart, or null when the end of the list
/// (or a null HobStart, which is reported) comes first. A HOB shorter than its header, or a
/// GUID extension HOB shorter than its name, ends the walk as the end of the list does; the
/// first one met after load is reported.
VOID *EFIAPI FindNextGuidExtensionHob(IN CONST VOID *HobStart);

/// Returns the first GUID extension HOB named Guid (the HOB, not its data), or null.
VOID *EFIAPI FindFirstGuidHob(IN CONST EFI_GUID *Guid);

#endif  // TOLLVANE_LIBRARY_HOB_LIB_H_
