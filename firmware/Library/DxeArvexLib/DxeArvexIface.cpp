/** @file
  Lookup of the register-access protocol. The protocol is kept in mArvex once found and never
  validated again.
**/
#include <Library/ArvexLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

ARVEX_PROTOCOL *mArvex = nullptr;

ARVEX_PROTOCOL *EFIAPI LocateArvexProtocol(VOID) {
  EFI_STATUS Status = EFI_NOT_READY;
  if (gBS != nullptr) {
    Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gArvexProtocolGuid), nullptr,
                                 reinterpret_cast<VOID **>(&mArvex));
  }
  ASSERT_EFI_ERROR(Status);
  // A warning is no promise of a usable interface: only EFI_SUCCESS counts as found.
  if (Status != EFI_SUCCESS) {
    return nullptr;
  }
  ASSERT(mArvex != NULL);
  return mArvex;
}
