/** @file
  Platform settings through the PCD protocol, located on first use and cached in mPcd.
**/
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA PCD_PROTOCOL *mPcd = nullptr;

namespace {

/// One lookup of the protocol; *Pcd is null unless it was found. Before the boot services are
/// known nothing can be located.
EFI_STATUS LocatePcd(OUT PCD_PROTOCOL **Pcd) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = LocateProtocolInterface(gBS, &gPcdProtocolGuid, &Interface);
  *Pcd = static_cast<PCD_PROTOCOL *>(Interface);
  return Status;
}

}  // namespace

PCD_PROTOCOL *EFIAPI GetPcdProtocol(VOID) {
  if (mPcd != nullptr) {
    return mPcd;
  }
  EFI_STATUS Status = LocatePcd(&mPcd);
  ASSERT_EFI_ERROR(Status);
  ASSERT(mPcd != NULL);
  return mPcd;
}

PCD_PROTOCOL *EFIAPI GetPcdProtocolQuietly(VOID) {
  if (mPcd == nullptr) {
    LocatePcd(&mPcd);
  }
  return mPcd;
}
