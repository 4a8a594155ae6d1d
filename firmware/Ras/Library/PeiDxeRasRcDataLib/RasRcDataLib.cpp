/** @file
  The RAS policy and config records, read in place in their GUID HOBs.
**/
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/RasRcDataLib.h>

VOID *EFIAPI GetRasRcHobData(IN CONST EFI_GUID *HobGuid) {
  ASSERT(HobGuid != NULL);
  if (HobGuid == nullptr) {
    return nullptr;
  }
  VOID *Hob = FindFirstGuidHob(HobGuid);
  return Hob != nullptr ? GET_GUID_HOB_DATA(Hob) : nullptr;
}

UINTN EFIAPI GetRasRcHobDataSize(IN CONST EFI_GUID *HobGuid) {
  VOID *Hob = HobGuid != nullptr ? FindFirstGuidHob(HobGuid) : nullptr;
  // A GUID HOB the walk hands out always holds its name.
  if (Hob == nullptr) {
    return 0;
  }
  return GET_HOB_LENGTH(Hob) - sizeof(EFI_HOB_GUID_TYPE);
}

UINT8 EFIAPI RasRcPolicyByte(IN CONST RAS_RC_POLICY *Policy, IN UINTN DataSize, IN UINTN Offset) {
  if (Policy == nullptr || Offset >= DataSize) {
    return 0;
  }
  return reinterpret_cast<CONST UINT8 *>(Policy)[Offset];
}
