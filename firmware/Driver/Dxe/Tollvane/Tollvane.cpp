/** @file
  The Tollvane DXE driver: the module entry with its start-up sequence, and the driver entry
  that reads the RAS policy, programs the crash-log controls and hands over to the collectors.
**/
#include "Tollvane.h"

#include "CpuCrashLogCollect.h"
#include "VekCrashLogCollect.h"

#include <Library/BaseMemoryLib.h>
#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/HobLib.h>
#include <Library/RasRcDataLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VekCrashLogLib.h>

MODULE_DATA UINT64 mCpuWatcherCfgBlk[MAX_SOCKET] = {};
MODULE_DATA BOOLEAN mRecordRegionsPublished = FALSE;

namespace {

/// The policy record as the driver entry reads it: in place, a byte beyond the record's own
/// length reading as off.
struct POLICY_VIEW {
  CONST RAS_RC_POLICY *Record;
  UINTN DataSize;
};

/// TRUE when the policy switch at Offset is on.
BOOLEAN PolicyOn(IN CONST POLICY_VIEW &Policy, IN UINTN Offset) {
  return RasRcPolicyByte(Policy.Record, Policy.DataSize, Offset) != 0;
}

/// Start-up step 9: both RAS HOBs must exist. Nothing found here is kept. Returns EFI_SUCCESS,
/// or EFI_NOT_FOUND when either is missing (each missing one reported).
EFI_STATUS CheckRasRcData() {
  EFI_STATUS Status = EFI_SUCCESS;
  VOID *Policy = GetRasRcHobData(&RAS_RC_POLICY_HOB_GUID);
  if (Policy == nullptr) {
    ASSERT(Policy != NULL);
    DEBUG((DEBUG_ERROR, "ERROR: RAS RC policy HOB does not exist!"));
    Status = EFI_NOT_FOUND;
  }
  VOID *Config = GetRasRcHobData(&RAS_RC_CONFIG_HOB_GUID);
  if (Config == nullptr) {
    ASSERT(Config != NULL);
    DEBUG((DEBUG_ERROR, "ERROR: RAS RC config HOB does not exist!"));
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

/// Configures the crash log of one present socket: capability lookup, BAR set-up, watcher
/// lookup, enable or disable as the policy says, BAR restore. A socket without the crash-log
/// capability is reported and left alone.
VOID ConfigureSocketCrashLog(IN UINT8 Socket, IN CONST POLICY_VIEW &Policy) {
  CRASHLOG_DVSEC_CAPABILITY Capability;
  ZeroMem(&Capability, sizeof(Capability));
  if (EFI_ERROR(GetCpuCrashLogCapability(Socket, &Capability))) {
    DEBUG((DEBUG_ERROR, "Socket %d does not have crashlog capability!\n", Socket));
    return;
  }
  UINT32 SavedStsCmd = 0;
  BOOLEAN BarProgrammed = InitTrelmPmonCrashlogBar(Socket, &Capability, &SavedStsCmd);
  GetCpuWatcherCapability(Socket, &mCpuWatcherCfgBlk[Socket]);

  // The block is handed over only when it is in charge of the socket (bit 9). A block that reads
  // all ones answers nothing: written back, its clear bits would wipe the records before they are
  // collected, so the socket's log is left as it is.
  UINT64 WatcherBlock = 0;
  if (mCpuWatcherCfgBlk[Socket] != 0) {
    UINT64 Data[2];
    ReadWatcherCfgBlk(Socket, mCpuWatcherCfgBlk[Socket], Data);
    if (Data[0] == WATCHER_CFG_ABSENT_VALUE) {
      DEBUG((DEBUG_ERROR, "Socket %d watcher block 0x%lx reads all ones: crash log left as it is\n", Socket,
             mCpuWatcherCfgBlk[Socket]));
      ClearTrelmPmonCrashlogBar(Socket, &Capability, SavedStsCmd, BarProgrammed);
      return;
    }
    if ((Data[0] & WATCHER_CFG_IN_CHARGE) != 0) {
      WatcherBlock = mCpuWatcherCfgBlk[Socket];
    }
  }
  EFI_STATUS Status = CpuCrashLogEnableDisable(
      Socket, WatcherBlock, PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogEnable)),
      PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit24)),
      PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit23)),
      PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit22)),
      PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit26)));
  DEBUG((DEBUG_INFO, "Socket %d CpuCrashLogEnableDisable %r\n", Socket, Status));
  ClearTrelmPmonCrashlogBar(Socket, &Capability, SavedStsCmd, BarProgrammed);
}

}  // namespace

EFI_STATUS EFIAPI TollvaneEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) ImageHandle;
  (VOID) SystemTable;

  DEBUG((DEBUG_INFO, "TollvaneEntryPoint \n"));
  POLICY_VIEW Policy = {static_cast<CONST RAS_RC_POLICY *>(GetRasRcHobData(&RAS_RC_POLICY_HOB_GUID)), 0};
  if (Policy.Record == nullptr) {
    DEBUG((DEBUG_INFO, "Failed to get RAS RC Policy!\n"));
    return EFI_UNSUPPORTED;
  }
  Policy.DataSize = GetRasRcHobDataSize(&RAS_RC_POLICY_HOB_GUID);

  ZeroMem(mCpuWatcherCfgBlk, sizeof(mCpuWatcherCfgBlk));
  // Without system information the bitmap reads as zero: every socket is treated as absent.
  UINT32 SocketPresentBitmap = GetSocketPresentBitmap();
  for (UINT8 Socket = 0; Socket < MAX_SOCKET; Socket++) {
    if ((SocketPresentBitmap & (1U << Socket)) != 0) {
      ConfigureSocketCrashLog(Socket, Policy);
    }
  }

  EFI_STATUS ChipsetStatus = EFI_SUCCESS;
  BOOLEAN VekEnable = PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, VekCrashLogEnable));
  if (!VekEnable) {
    ChipsetStatus = SendPmcCrashLogCommand(PMC_CRASHLOG_SUBCMD_DISABLE);
  }
  DEBUG((DEBUG_INFO, "VekCrashLogEnableDisable %r\n", ChipsetStatus));

  EFI_STATUS Result = EFI_SUCCESS;
  if (VekEnable && PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, VekCrashLogOnAllResetEnable))) {
    DEBUG((DEBUG_INFO, "Vek CrashLog on Host Reset\n"));
    Result = SendPmcCrashLogCommand(PMC_CRASHLOG_SUBCMD_ON_ALL_RESET);
    DEBUG((DEBUG_INFO, " PMC IPC to collect CrashLog on every reset  Status = %r\n", Result));
    DEBUG((DEBUG_INFO, "VekCrashLogOnAllReset %r\n", Result));
  }

  if (PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogEnable))) {
    CpuCrashLogCollectDataFromTrelmSRAM(PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogReArmEnable)),
                                        PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, CpuCrashLogClearEnable)));
  }
  if (VekEnable) {
    CrashLogCollectDataFromPmcSsram(PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, VekCrashLogReArmEnable)),
                                    PolicyOn(Policy, OFFSET_OF(RAS_RC_POLICY, VekCrashLogClearEnable)));
  }
  // A failed on-all-resets command does not undo what either collector published: the protocol
  // instances live in module data, which an error result would unload.

  if (EFI_ERROR(Result) && mRecordRegionsPublished) {
    Result = EFI_SUCCESS;
  }
  return Result;
}

extern "C" EFI_STATUS EFIAPI TollvaneModuleEntryPoint(IN EFI_HANDLE ImageHandle,
                                                      IN EFI_SYSTEM_TABLE *SystemTable) {
  // 1 to 3: the UEFI tables. A missing table is reported and left null; the steps after it
  // then find nothing through it.
  gImageHandle = ImageHandle;
  gST = SystemTable;
  ASSERT(gImageHandle != NULL);
  ASSERT(gST != NULL);
  gBS = gST != nullptr ? gST->BootServices : nullptr;
  ASSERT(gBS != NULL);
  gRT = gST != nullptr ? gST->RuntimeServices : nullptr;
  ASSERT(gRT != NULL);

  // 4: the debug level, computed once from the platform setting.
  ResetDebugLevelMask();
  GetDebugLevelMask();

  // 5 to 9: the host data sources.
  FindHobList();
  EFI_STATUS Status = InitFerrinHostData();
  ASSERT_EFI_ERROR(Status);
  Status = InitStaticPointerTable();
  ASSERT_RETURN_ERROR(Status);
  Status = InitSystemInfo();
  ASSERT_EFI_ERROR(Status);
  Status = CheckRasRcData();
  ASSERT_EFI_ERROR(Status);

  return TollvaneEntryPoint(ImageHandle, SystemTable);
}
