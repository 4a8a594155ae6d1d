/** @file
  The system information of a sibling module, and boot-services pool for the driver. Without
  the system information every field reads as zero.
**/
#include <Library/DebugLib.h>
#include <Library/SystemInfoLib.h>
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA SYSTEM_INFO *mSystemInfo = nullptr;

EFI_STATUS EFIAPI InitSystemInfo(VOID) {
  mSystemInfo = nullptr;
  VOID *Interface = nullptr;
  EFI_STATUS Status = LocateProtocolInterface(gBS, &gSystemInfoProtocolGuid, &Interface);
  if (Status != EFI_SUCCESS) {
    // Every socket now reads as absent, so the CPU collector passes them all over in silence; a
    // warning, which the status check lets by, is said as plainly as an error.
    DEBUG((DEBUG_ERROR, "InitSystemInfo: system information unavailable, %r: no socket's crash log is read\n",
           Status));
    ASSERT_EFI_ERROR(Status);
    return Status;
  }
  mSystemInfo = static_cast<SYSTEM_INFO *>(Interface);
  return EFI_SUCCESS;
}

UINT32 EFIAPI GetSocketPresentBitmap(VOID) {
  return mSystemInfo != nullptr ? mSystemInfo->SocketPresentBitmap : 0;
}

UINT32 EFIAPI GetSystemInfoPcieMmcfgBase(VOID) {
  return mSystemInfo != nullptr ? mSystemInfo->PcieMmcfgBase : 0;
}

UINT8 EFIAPI GetChopSocketIndex(VOID) { return mSystemInfo != nullptr ? mSystemInfo->ChopSocketIndex : 0; }

VOID *EFIAPI AllocateBootPool(IN UINTN Size) {
  if (gBS == nullptr) {
    return nullptr;
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}
