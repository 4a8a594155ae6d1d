/** @file
  The UEFI tables of the module: null at load, filled by the first steps of the module entry's
  start-up sequence and only read afterwards. And the protocol lookup for which found means an
  interface in hand.
**/
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA EFI_HANDLE gImageHandle = nullptr;
MODULE_DATA EFI_SYSTEM_TABLE *gST = nullptr;
MODULE_DATA EFI_BOOT_SERVICES *gBS = nullptr;
MODULE_DATA EFI_RUNTIME_SERVICES *gRT = nullptr;

EFI_STATUS EFIAPI LocateProtocolInterface(IN EFI_BOOT_SERVICES *BootServices, IN CONST EFI_GUID *Guid,
                                          OUT VOID **Interface) {
  *Interface = nullptr;
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  VOID *Found = nullptr;
  EFI_STATUS Status = BootServices->LocateProtocol(const_cast<EFI_GUID *>(Guid), nullptr, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Interface = Found;
  return Status;
}
