/** @file
  Debug output and assertion reports through the debug print protocol of a sibling module.

  The protocol is looked up lazily and only at TPL_NOTIFY or below, where LocateProtocol may be
  called; once found it is kept. Messages are filtered by a level mask chosen by the level
  selector platform setting; assertion reports are never filtered.

  Computing the mask must not emit a message that needs the mask. The selector is therefore
  read through a PCD protocol lookup that reports nothing; when the protocol is missing, the
  mask of an unknown selector is cached first, and only then is the missing protocol reported
  through the reporting lookup, so that its report goes out with a valid mask.
**/
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA DEBUG_PRINT_PROTOCOL *mDebugPrintProtocol = nullptr;
MODULE_DATA UINT32 mDebugLevelMask = 0;
MODULE_DATA BOOLEAN mDebugLevelMaskValid = FALSE;

namespace {

/// The boot services the lookup uses: the captured table, or the system table's own before
/// the start-up sequence has stored gBS. Null when neither is known yet.
EFI_BOOT_SERVICES *DebugBootServices() {
  if (gBS != nullptr) {
    return gBS;
  }
  return gST != nullptr ? gST->BootServices : nullptr;
}

}  // namespace

UINT32 EFIAPI GetDebugLevelMask(VOID) {
  if (mDebugLevelMaskValid) {
    return mDebugLevelMask;
  }
  PCD_PROTOCOL *Pcd = GetPcdProtocolQuietly();
  if (Pcd != nullptr) {
    mDebugLevelMask = DebugLevelMaskFromSelector(Pcd->Get8(PCD_TOKEN_DEBUG_LEVEL_SELECT));
    mDebugLevelMaskValid = TRUE;
    return mDebugLevelMask;
  }
  mDebugLevelMask = DEBUG_LEVEL_MASK_WITHOUT_SELECTOR;
  mDebugLevelMaskValid = TRUE;
  // The mask is valid now: the lookup's own reports of the missing protocol no longer recurse.
  GetPcdProtocol();
  return mDebugLevelMask;
}

VOID EFIAPI ResetDebugLevelMask(VOID) {
  mDebugLevelMask = 0;
  mDebugLevelMaskValid = FALSE;
}

DEBUG_PRINT_PROTOCOL *EFIAPI LocateDebugPrintProtocol(VOID) {
  if (mDebugPrintProtocol != nullptr) {
    return mDebugPrintProtocol;
  }
  EFI_BOOT_SERVICES *BootServices = DebugBootServices();
  if (BootServices == nullptr) {
    return nullptr;
  }
  // LocateProtocol may only be called at TPL_NOTIFY or below: probe the current level.
  EFI_TPL PreviousTpl = BootServices->RaiseTPL(TPL_HIGH_LEVEL);
  BootServices->RestoreTPL(PreviousTpl);
  if (PreviousTpl > TPL_NOTIFY) {
    return nullptr;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR(LocateProtocolInterface(BootServices, &gDebugPrintProtocolGuid, &Interface))) {
    return nullptr;
  }
  mDebugPrintProtocol = static_cast<DEBUG_PRINT_PROTOCOL *>(Interface);
  return mDebugPrintProtocol;
}

VOID EFIAPI DebugMessage(IN UINT64 Level, IN CONST CHAR8 *Format, ...) {
  DEBUG_PRINT_PROTOCOL *Protocol = LocateDebugPrintProtocol();
  if (Protocol == nullptr) {
    return;
  }
  if ((Level & GetDebugLevelMask()) == 0) {
    return;
  }
  VA_LIST Args;
  VA_START(Args, Format);
  if (Protocol->ProtocolRevision > DEBUG_PRINT_MODULE_REVISION) {
    Protocol->PrintWithModule(Level, DEBUG_MODULE_NAME, Format, Args);
  } else {
    Protocol->Print(Level, Format, Args);
  }
  VA_END(Args);
}

VOID EFIAPI ReportAssertion(IN CONST CHAR8 *File, IN UINTN Line, IN CONST CHAR8 *Expression) {
  DEBUG_PRINT_PROTOCOL *Protocol = LocateDebugPrintProtocol();
  if (Protocol == nullptr) {
    return;
  }
  if (Protocol->ProtocolRevision > DEBUG_PRINT_MODULE_REVISION) {
    Protocol->AssertWithModule(DEBUG_MODULE_NAME, File, Line, Expression);
  } else {
    Protocol->Assert(File, Line, Expression);
  }
}
