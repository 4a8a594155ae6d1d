/** @file
  Lookup of the register-access protocol. The protocol is kept in mArvex once found and never
  validated again.
**/
#include <Library/ArvexLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA ARVEX_PROTOCOL *mArvex = nullptr;

ARVEX_PROTOCOL *EFIAPI LocateArvexProtocol(VOID) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = LocateProtocolInterface(gBS, &gArvexProtocolGuid, &Interface);
  ASSERT_EFI_ERROR(Status);
  // A warning is no promise of a usable interface: only EFI_SUCCESS counts as found.
  mArvex = Status == EFI_SUCCESS ? static_cast<ARVEX_PROTOCOL *>(Interface) : nullptr;
  return mArvex;
}
