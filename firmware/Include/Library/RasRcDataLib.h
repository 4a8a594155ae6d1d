/** @file
  The RAS policy and config records, read in place in their GUID HOBs.
**/
#ifndef TOLLVANE_LIBRARY_RAS_RC_DATA_LIB_H_
#define TOLLVANE_LIBRARY_RAS_RC_DATA_LIB_H_

#include "../Guid/RasRcData.h"
#include "../Uefi.h"

/// Returns the data of the first GUID HOB named HobGuid, or null (a null HobGuid is reported).
VOID *EFIAPI GetRasRcHobData(IN CONST EFI_GUID *HobGuid);

/// Returns the size in bytes of the data of the first GUID HOB named HobGuid, or 0 without one.
UINTN EFIAPI GetRasRcHobDataSize(IN CONST EFI_GUID *HobGuid);

/// Returns policy byte Offset of the policy record at Policy whose data holds DataSize bytes:
/// the byte itself, or 0 (off) when it lies beyond the record's own length.
UINT8 EFIAPI RasRcPolicyByte(IN CONST RAS_RC_POLICY *Policy, IN UINTN DataSize, IN UINTN Offset);

#endif  // TOLLVANE_LIBRARY_RAS_RC_DATA_LIB_H_
