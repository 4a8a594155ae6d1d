/** @file
  The CPU collector: copies every present socket's crash records into boot-services pages and
  publishes the copies through the CPU record-region protocol.
**/
#ifndef TOLLVANE_DRIVER_CPU_CRASH_LOG_COLLECT_H_
#define TOLLVANE_DRIVER_CPU_CRASH_LOG_COLLECT_H_

#include <Uefi.h>

/// For every present socket: opens its window, discovers its regions, copies each into pages of
/// its own entered in mCpuCrashLogProt, then clears (Clear) and re-arms (ReArm) the socket's
/// crash log as its watcher block or registers allow, and closes the window. Publishes
/// mCpuCrashLogProt once, after the last socket, when any socket's discovery succeeded.
VOID CpuCrashLogCollectDataFromTrelmSRAM(IN BOOLEAN ReArm, IN BOOLEAN Clear);

#endif  // TOLLVANE_DRIVER_CPU_CRASH_LOG_COLLECT_H_
