/** @file
  The static pointer table, read in place in its GUID HOB. The driver never writes it; without
  a table every slot reads as null.
**/
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/SysHostPointerLib.h>

MODULE_DATA STATIC_POINTER_TABLE *mStaticPointerTable = nullptr;

EFI_STATUS EFIAPI InitStaticPointerTable(VOID) {
  if (mStaticPointerTable != nullptr) {
    return EFI_SUCCESS;
  }
  VOID *HobPtr = FindFirstGuidHob(&gStaticPointerTableHobGuid);
  ASSERT(HobPtr != NULL);
  if (HobPtr == nullptr) {
    return EFI_NOT_FOUND;
  }
  mStaticPointerTable = static_cast<STATIC_POINTER_TABLE *>(GET_GUID_HOB_DATA(HobPtr));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetWorkaroundData(OUT VOID **Data, OUT UINTN *DataSize) {
  *Data = mStaticPointerTable != nullptr
              ? reinterpret_cast<VOID *>(static_cast<UINTN>(mStaticPointerTable->WorkaroundData))
              : nullptr;
  if (*Data != nullptr) {
    *DataSize = WORKAROUND_DATA_SIZE_UNKNOWN;
    return EFI_SUCCESS;
  }
  // The fallback is not written back into the read-only table: every call searches again.
  VOID *GuidHob = FindFirstGuidHob(&gWorkaroundDataHobGuid);
  if (GuidHob == nullptr) {
    *DataSize = 0;
    return EFI_NOT_FOUND;
  }
  *Data = GET_GUID_HOB_DATA(GuidHob);
  // A GUID HOB the walk hands out always holds its name.
  *DataSize = GET_HOB_LENGTH(GuidHob) - sizeof(EFI_HOB_GUID_TYPE);
  ASSERT(FALSE);
  return EFI_SUCCESS;
}

VOID *EFIAPI GetCpuAndRevisionInfo(VOID) {
  if (mStaticPointerTable == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<VOID *>(static_cast<UINTN>(mStaticPointerTable->CpuAndRevisionInfo));
}

VOID EFIAPI SetCpuAndRevisionInfo(IN VOID *Info) {
  (VOID) Info;
  ASSERT(FALSE);
}
