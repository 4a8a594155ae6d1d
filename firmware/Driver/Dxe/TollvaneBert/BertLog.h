/** @file
  The companion's messages: through the debug print protocol under the module name
  "TollvaneBert", filtered by the level mask the platform's level selector chooses, as the
  driver's own messages are. The companion keeps no module globals, so the protocol and the mask
  travel in a BERT_LOG its entry opens once.
**/
#ifndef TOLLVANE_DRIVER_TOLLVANE_BERT_BERT_LOG_H_
#define TOLLVANE_DRIVER_TOLLVANE_BERT_BERT_LOG_H_

#include <Library/DebugLib.h>
#include <Uefi.h>

#define TOLLVANE_BERT_MODULE_NAME "TollvaneBert"

typedef struct {
  DEBUG_PRINT_PROTOCOL *Protocol;  ///< null: no message goes anywhere
  UINT32 Mask;
} BERT_LOG;

/// Locates the debug print protocol and reads the level selector through the PCD protocol (the
/// mask of an unreadable selector without one) into *Log. Call at TPL_NOTIFY or below, where the
/// entry runs.
VOID OpenBertLog(IN EFI_BOOT_SERVICES *BootServices, OUT BERT_LOG *Log);

/// Prints one message when Log has a protocol and Level a bit in common with its mask.
VOID EFIAPI BertMessage(IN CONST BERT_LOG *Log, IN UINT64 Level, IN CONST CHAR8 *Format, ...);

#endif  // TOLLVANE_DRIVER_TOLLVANE_BERT_BERT_LOG_H_
