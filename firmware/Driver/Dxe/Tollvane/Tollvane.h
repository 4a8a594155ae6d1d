/** @file
  The Tollvane DXE driver: the module entry with its start-up sequence, and the driver entry
  that reads the RAS policy and drives the crash-log hardware.
**/
#ifndef TOLLVANE_DRIVER_TOLLVANE_H_
#define TOLLVANE_DRIVER_TOLLVANE_H_

#include <Uefi.h>

#define MAX_SOCKET 8U

/// Per socket: the MMIO address of its watcher configuration block, or 0 when it has none.
extern UINT64 mCpuWatcherCfgBlk[MAX_SOCKET];

/// Set by the publish step once either record-region protocol has been installed. From then on
/// the driver entry returns EFI_SUCCESS: an error would unload the image and leave the installed
/// instances, which live in the module's data, dangling.
extern BOOLEAN mRecordRegionsPublished;

/// The image's entry point, called once by the firmware core: runs the start-up sequence, then
/// returns what TollvaneEntryPoint returns.
extern "C" EFI_STATUS EFIAPI TollvaneModuleEntryPoint(IN EFI_HANDLE ImageHandle,
                                                      IN EFI_SYSTEM_TABLE *SystemTable);

/// The driver entry. Ignores its arguments and works from the globals of the start-up sequence.
EFI_STATUS EFIAPI TollvaneEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

#endif  // TOLLVANE_DRIVER_TOLLVANE_H_
