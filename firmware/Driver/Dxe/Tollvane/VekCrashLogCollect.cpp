/** @file
  The chipset collector.
**/
#include "VekCrashLogCollect.h"

#include "RecordRegions.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciSegmentLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/VekCrashLogLib.h>

namespace {

/// The leading bytes of every region that reach the log: twelve DWORDs.
constexpr UINT32 kLoggedBytes = 0x30;

/// Copies every entered region of Regs into pages of its own, entered in mVekCrashLogProt, one
/// 32-bit read per DWORD. A region whose allocation fails is named in a message and skipped; the
/// regions after it are still copied. Returns TRUE when any region was copied; AllCopied is set
/// to whether every entered region was.
BOOLEAN CopyRegions(IN CONST VEK_CRASHLOG_RECORD_REGS *Regs, OUT BOOLEAN *AllCopied) {
  BOOLEAN Copied = FALSE;
  *AllCopied = TRUE;
  for (UINT32 Index = 0; Index < MAX_VEK_CRASHLOG_REGIONS; Index++) {
    CONST CRASHLOG_REGION_INFO &Region = Regs->RegionInfo[Index];
    // A descriptor's size has 16 bits: its byte size always fits in 32.
    UINT32 Size = Region.Fields.SizeInDword * static_cast<UINT32>(sizeof(UINT32));
    if (Size == 0) {
      continue;
    }
    DEBUG((DEBUG_INFO, "VekCrashLogRecRegs.RegionInfo[0x%X]  Size : 0x%X \n", Index, Size));
    UINTN Pages = EFI_SIZE_TO_PAGES(static_cast<UINTN>(Size));
    EFI_PHYSICAL_ADDRESS Copy = 0;
    EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Copy);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Memory out of resource\n"));
      DEBUG((DEBUG_ERROR, "VEK CrashLog Region %d not copied: %r\n", Index, Status));
      *AllCopied = FALSE;
      continue;
    }
    mVekCrashLogProt.RegionInfo[Index].BufferAddress = Copy;
    mVekCrashLogProt.RegionInfo[Index].BufferSize = Size;
    UINT8 *Buffer = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Copy));
    ZeroMem(Buffer, EFI_PAGES_TO_SIZE(Pages));
    for (UINT32 Offset = 0; Offset < Size; Offset += sizeof(UINT32)) {
      UINT32 Data = MmioRead32(static_cast<UINTN>(Region.Fields.Address + Offset));
      CopyMem(Buffer + Offset, &Data, sizeof(Data));
      if (Offset < kLoggedBytes) {
        DEBUG((DEBUG_INFO, "VEK CrashLog Region %d CrashData[0x%8x] = 0x%8x\n", Index, Offset, Data));
      }
    }
    Copied = TRUE;
  }
  return Copied;
}

}  // namespace

EFI_STATUS SendPmcCrashLogCommand(IN UINT8 SubCommand) {
  UINT32 WriteBuffer[PMC_IPC_BUFFER_DWORDS];
  ZeroMem(WriteBuffer, sizeof(WriteBuffer));
  return PmcSendCommand(PMC_MMIO_BASE, SubCommand, WriteBuffer, nullptr);
}

VOID CrashLogCollectDataFromPmcSsram(IN BOOLEAN ReArm, IN BOOLEAN Clear) {
  DEBUG((DEBUG_INFO, "CrashLogCollectDataFromPmcSsram - start\n"));
  VEK_CRASHLOG_DISCOVERY_HEADER Header = 0;
  EFI_STATUS Status = GetVekCrashLogDiscoveryHeader(&Header);
  BOOLEAN Capability = (Header & VEK_CRASHLOG_CAPABILITY) != 0;
  BOOLEAN Disabled = (Header & VEK_CRASHLOG_DISABLED) != 0;
  DEBUG((DEBUG_INFO,
         "VEK CrashLog Discovery Value = 0x%x, Status = %r, CrashlogCapability = %d, CrashLogDisabled = %d\n",
         static_cast<UINT32>(Header), Status, Capability ? 1 : 0, Disabled ? 1 : 0));
  if (EFI_ERROR(Status) || !Capability || Disabled) {
    DEBUG((DEBUG_INFO, "VEK CrashLog feature is not supported\n"));
    return;
  }
  if (PciSegmentRead16(PMC_SSRAM_VENDOR_ID) == PMC_SSRAM_ABSENT_VENDOR_ID) {
    DEBUG((DEBUG_INFO, "PMC SSRAM PCI device is disabled\n"));
    return;
  }

  UINT16 SavedStsCmd = 0;
  BOOLEAN BarProgrammed = InitPmcSsramMmioBar(&SavedStsCmd);
  VEK_CRASHLOG_RECORD_REGS VekCrashLogRecRegs;
  ZeroMem(&VekCrashLogRecRegs, sizeof(VekCrashLogRecRegs));
  BOOLEAN AllCopied = FALSE;
  if (!EFI_ERROR(VekCrashLogDiscovery(&VekCrashLogRecRegs)) && CopyRegions(&VekCrashLogRecRegs, &AllCopied)) {
    Status = PublishCrashLogRecordRegions(&gVekCrashLogRecordRegionProtocolGuid, &mVekCrashLogProt,
                                          sizeof(mVekCrashLogProt), VEK_CRASHLOG_PUBLISH_MESSAGE);
    // CLEAR marks every record consumed, so it is sent only once each of them is published; a
    // log left uncleared is not re-armed either, so that the next failure cannot take the place
    // of records the next boot has yet to harvest.
    if (EFI_ERROR(Status) || !AllCopied) {
      if (Clear || ReArm) {
        DEBUG((DEBUG_ERROR, "VEK CrashLog not cleared or re-armed: %a\n",
               EFI_ERROR(Status) ? "its copies are not published" : "a record of it was not copied"));
      }
    } else {
      if (Clear) {
        Status = SendPmcCrashLogCommand(PMC_CRASHLOG_SUBCMD_CLEAR);
        DEBUG((DEBUG_INFO, " Clear Pmc CrashLog Status = %r\n", Status));
        DEBUG((DEBUG_INFO, " Clear CrashLog Status = %r\n", Status));
      }
      if ((Header & VEK_CRASHLOG_REARM_SUPPORTED) != 0 && ReArm) {
        Status = SendPmcCrashLogCommand(PMC_CRASHLOG_SUBCMD_REARM);
        DEBUG((DEBUG_INFO, " ReArm Pmc CrashLog Status = %r\n", Status));
        DEBUG((DEBUG_INFO, " Re-Arm CrashLog Status = %r\n", Status));
      }
    }
  }
  ClearPmcSsramMmioBar(SavedStsCmd, BarProgrammed);
  DEBUG((DEBUG_INFO, "CrashLogCollectDataFromPmcSsram - end\n"));
}
