/** @file
  The chipset collector: copies the chipset's valid crash records from the PMC's SSRAM into
  boot-services pages, publishes them through the chipset record-region protocol, and clears
  and re-arms the chipset crash log.
**/
#ifndef TOLLVANE_DRIVER_VEK_CRASH_LOG_COLLECT_H_
#define TOLLVANE_DRIVER_VEK_CRASH_LOG_COLLECT_H_

#include <Uefi.h>

/// Checks the feature and the SSRAM function, opens the SSRAM, copies every discovered region
/// into pages of its own entered in mVekCrashLogProt, and when anything was copied publishes the
/// protocol and sends the clear (Clear) and re-arm (ReArm, when the header supports it)
/// commands; then closes the SSRAM. Every failure is only reported.
VOID CrashLogCollectDataFromPmcSsram(IN BOOLEAN ReArm, IN BOOLEAN Clear);

/// Sends one chipset crash-log command through the PMC mailbox with a zeroed request and no
/// reply. Returns the command's status.
EFI_STATUS SendPmcCrashLogCommand(IN UINT8 SubCommand);

#endif  // TOLLVANE_DRIVER_VEK_CRASH_LOG_COLLECT_H_
