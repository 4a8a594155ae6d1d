/** @file
  The companion's messages through the debug print protocol.
**/
#include "BertLog.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Pcd.h>

// Looks up the print protocol and level mask once into a caller-owned BERT_LOG, which must be
// filled before the first message because filtering and routing read only that.
VOID OpenBertLog(IN EFI_BOOT_SERVICES *BootServices, OUT BERT_LOG *Log) {
  VOID *Interface = nullptr;
  Log->Protocol = EFI_ERROR(LocateProtocolInterface(BootServices, &gDebugPrintProtocolGuid, &Interface))
                      ? nullptr
                      : static_cast<DEBUG_PRINT_PROTOCOL *>(Interface);
  // Set before the lookup so the mask is defined even when no PCD protocol is found.
  Log->Mask = DEBUG_LEVEL_MASK_WITHOUT_SELECTOR;
  if (!EFI_ERROR(LocateProtocolInterface(BootServices, &gPcdProtocolGuid, &Interface))) {
    Log->Mask = DebugLevelMaskFromSelector(
        static_cast<PCD_PROTOCOL *>(Interface)->Get8(PCD_TOKEN_DEBUG_LEVEL_SELECT));
  }
}

VOID EFIAPI BertMessage(IN CONST BERT_LOG *Log, IN UINT64 Level, IN CONST CHAR8 *Format, ...) {
  // Leaving before VA_START means there is no argument list to end.
  if (Log->Protocol == nullptr || (Level & Log->Mask) == 0) {
    return;
  }
  VA_LIST Args;
  VA_START(Args, Format);
  // A revision equal to the constant still takes Print, which is passed no module name.
  if (Log->Protocol->ProtocolRevision > DEBUG_PRINT_MODULE_REVISION) {
    Log->Protocol->PrintWithModule(Level, TOLLVANE_BERT_MODULE_NAME, Format, Args);
  } else {
    Log->Protocol->Print(Level, Format, Args);
  }
  VA_END(Args);
}
