/** @file
  The record-region protocol instances and their publish step.
**/
#include "RecordRegions.h"

#include "Tollvane.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

MODULE_DATA CPU_CRASHLOG_RECORD_REGION_PROTOCOL mCpuCrashLogProt = {};
MODULE_DATA VEK_CRASHLOG_RECORD_REGION_PROTOCOL mVekCrashLogProt = {};

namespace {

/// Gives back the pages of every copy the Count entries at Entries point to and zeroes the
/// entries. A copy whose pages cannot be freed is reported; its entry is zeroed all the same.
VOID FreeRecordCopies(IN OUT CRASHLOG_RECORD_REGION *Entries, IN UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    CRASHLOG_RECORD_REGION &Entry = Entries[Index];
    if (Entry.BufferAddress != 0 && gBS != nullptr) {
      EFI_STATUS Status =
          gBS->FreePages(Entry.BufferAddress, EFI_SIZE_TO_PAGES(static_cast<UINTN>(Entry.BufferSize)));
      if (EFI_ERROR(Status)) {
        DEBUG((DEBUG_ERROR, "Copy at 0x%lx of an unpublished record not freed: %r\n", Entry.BufferAddress,
               Status));
      }
    }
  }
  ZeroMem(Entries, Count * sizeof(CRASHLOG_RECORD_REGION));
}

}  // namespace

EFI_STATUS PublishCrashLogRecordRegions(IN CONST EFI_GUID *Guid, IN VOID *Instance, IN UINT32 Size,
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
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Record-region protocol not installed (%r): its copies are freed\n", Status));
    FreeRecordCopies(static_cast<CRASHLOG_RECORD_REGION *>(Instance), Size / sizeof(CRASHLOG_RECORD_REGION));
  }
  return Status;
}
