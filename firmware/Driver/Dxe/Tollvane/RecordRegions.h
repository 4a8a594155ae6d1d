/** @file
  The driver's two record-region protocol instances and the publish step both collectors use.
**/
#ifndef TOLLVANE_DRIVER_RECORD_REGIONS_H_
#define TOLLVANE_DRIVER_RECORD_REGIONS_H_

#include <Uefi.h>

#include <Protocol/CrashLogRecordRegion.h>

/// The CPU instance: zeroed by the CPU collector when it starts, filled, then published.
extern CPU_CRASHLOG_RECORD_REGION_PROTOCOL mCpuCrashLogProt;
/// The chipset instance: zero at load, filled once by the chipset collector, then published.
extern VEK_CRASHLOG_RECORD_REGION_PROTOCOL mVekCrashLogProt;

/// Installs Instance (the module instance itself, no copy) under Guid on a new handle as a
/// native interface, then prints Message at DEBUG_INFO with the instance's address (its low 32
/// bits, the width of the message's %X) and Size. Instance is an array of Size / 16
/// CRASHLOG_RECORD_REGION entries.
/// A failed installation is reported in the ASSERT_EFI_ERROR form and nothing is retried; the
/// copies the instance points to then have no owner, so their pages are freed and the instance
/// is zeroed. Without boot services the installation fails with EFI_NOT_READY. Sets
/// mRecordRegionsPublished once an installation succeeds. Returns the installation's status: a
/// collector clears a log only once its records are published.
EFI_STATUS PublishCrashLogRecordRegions(IN CONST EFI_GUID *Guid, IN VOID *Instance, IN UINT32 Size,
                                        IN CONST CHAR8 *Message);

/// The two messages of the publish step, one per collector.
#define CPU_CRASHLOG_PUBLISH_MESSAGE \
  "mCpuCrashLogProt = 0x%X, sizeof (CPU_CRASHLOG_RECORD_REGION_PROTOCOL) : 0x%X \n"
#define VEK_CRASHLOG_PUBLISH_MESSAGE \
  "mVekCrashLogProt = 0x%X, sizeof (VEK_CRASHLOG_RECORD_REGION_PROTOCOL) : 0x%X \n"

#endif  // TOLLVANE_DRIVER_RECORD_REGIONS_H_
