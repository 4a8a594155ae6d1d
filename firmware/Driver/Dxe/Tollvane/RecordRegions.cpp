/** @file
  The record-region protocol instances and their publish step.
**/
#include "RecordRegions.h"

#include "Tollvane.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

CPU_CRASHLOG_RECORD_REGION_PROTOCOL mCpuCrashLogProt = {};
VEK_CRASHLOG_RECORD_REGION_PROTOCOL mVekCrashLogProt = {};

VOID PublishCrashLogRecordRegions(IN CONST EFI_GUID *Guid, IN VOID *Instance, IN UINT32 Size,
                                  IN CONST CHAR8 *Message) {
  EFI_STATUS Status = EFI_NOT_READY;
  if (gBS != nullptr) {
    EFI_HANDLE Handle = nullptr;
    Status =
        gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(Guid), EFI_NATIVE_INTERFACE, Instance);
  }
  if (EFI_ERROR(Status)) {
    ASSERT_EFI_ERROR(Status);
  } else {
    mRecordRegionsPublished = TRUE;
  }
  // The message's %X takes 32 bits: the address as the log shows it is its low half.
  DEBUG((DEBUG_INFO, Message, static_cast<UINT32>(reinterpret_cast<UINTN>(Instance)), Size));
}
