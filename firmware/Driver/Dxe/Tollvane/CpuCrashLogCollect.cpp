/** @file
  The CPU collector.
**/
#include "CpuCrashLogCollect.h"

#include "RecordRegions.h"
#include "Tollvane.h"

#include <Library/ArvexLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/SystemInfoLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

/// The leading bytes of every region that reach the log.
constexpr UINT32 kLoggedBytes = 48;

/// Copies Size bytes of the region at Address to Copy in whole QWORDs, one 64-bit read each. An
/// odd last DWORD is read with a 32-bit read, so nothing behind the region is touched; it is
/// stored as the low half of its QWORD. The first six QWORDs are logged.
VOID CopyRegion(IN UINT8 Socket, IN UINT8 Entry, IN UINT64 Address, IN UINT32 Size, OUT UINT8 *Copy) {
  for (UINT32 Offset = 0; Offset < Size; Offset += sizeof(UINT64)) {
    // Size is a multiple of 4: what is left is a whole QWORD or one DWORD.
    BOOLEAN WholeQword = Size - Offset >= sizeof(UINT64);
    UINT64 Data = WholeQword ? MmioRead64(static_cast<UINTN>(Address + Offset))
                             : MmioRead32(static_cast<UINTN>(Address + Offset));
    CopyMem(Copy + Offset, &Data, WholeQword ? sizeof(UINT64) : sizeof(UINT32));
    if (Offset < kLoggedBytes) {
      DEBUG((DEBUG_INFO, "CPU %d Entry %d CrashData[0x%08x] = 0x%016lx\n", Socket, Entry, Offset, Data));
    }
  }
}

/// What the first pass learnt of one socket, for the clear and re-arm pass after publishing.
struct SOCKET_PASS {
  CRASHLOG_DVSEC_CAPABILITY Capability;
  UINT64 WatcherBlock;
  /// The discovery entry of the last region looked at (the re-arm test reads it).
  CPU_CRASHLOG_DISCOVERY_HEADER Header;
  /// The socket's records were collected and the socket is in the host's charge: it may be
  /// cleared and re-armed once its copies are published.
  BOOLEAN InCharge;
  /// Every present region of the socket has a whole copy in mCpuCrashLogProt.
  BOOLEAN AllCopied;
};

/// Copies the entered regions of Socket into pages of their own and enters each copy into
/// mCpuCrashLogProt. Header receives the discovery entry of the last region looked at. A region
/// that cannot be copied (too large, allocation failed) is named in a message and skipped; the
/// regions after it are still copied. Returns TRUE when every present region was copied.
BOOLEAN CopySocketRegions(IN UINT8 Socket, IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                          IN CONST CPU_CRASHLOG_RECORD_REGS *Regs,
                          OUT CPU_CRASHLOG_DISCOVERY_HEADER *Header) {
  BOOLEAN AllCopied = TRUE;
  UINT32 NumEntries = (Capability->Dword[DVSEC_DWORD_ID] >> DVSEC_NUM_ENTRIES_SHIFT) & DVSEC_NUM_ENTRIES_MASK;
  for (UINT8 Entry = 0; Entry < NumEntries; Entry++) {
    CONST CRASHLOG_REGION_INFO &Region = Regs->RegionInfo[Socket][Entry];
    // In 64 bits: a region of 2^30 DWORDs or more has a byte size no 32-bit BufferSize can hold.
    UINT64 Bytes = static_cast<UINT64>(Region.Fields.SizeInDword) * sizeof(UINT32);
    if (Bytes == 0) {
      DEBUG((DEBUG_INFO, "Socket 0x%X CPU CrashLog Entry %d is not present \n", Socket, Entry));
      continue;
    }
    if (Bytes > MAX_UINT32) {
      DEBUG((DEBUG_ERROR,
             "Socket 0x%X CPU CrashLog Entry %d SizeInDwords 0x%X is too large to copy, skipped\n", Socket,
             Entry, Region.Fields.SizeInDword));
      AllCopied = FALSE;
      continue;
    }
    UINT32 Size = static_cast<UINT32>(Bytes);
    // The read zeroes Header before it fills it; it cannot fail here, since the discovery of the
    // same socket and BAR has just located this entry.
    GetCpuCrashLogDiscoveryHeader(Socket, Entry, Capability, Header);
    DEBUG((DEBUG_INFO, "Socket 0x%X CPU CrashLog Entry %d Size : 0x%X \n", Socket, Entry, Size));

    UINTN Pages = EFI_SIZE_TO_PAGES(static_cast<UINTN>(Size));
    EFI_PHYSICAL_ADDRESS Copy = 0;
    EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, EfiBootServicesData, Pages, &Copy);
    DEBUG((DEBUG_INFO, "Socket 0x%X Entry %d  AllocateAddress : 0x%X \n", Socket, Entry,
           static_cast<UINT32>(Copy)));
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Memory out of resource!\n"));
      DEBUG((DEBUG_ERROR, "Socket 0x%X CPU CrashLog Entry %d not copied: %r\n", Socket, Entry, Status));
      AllCopied = FALSE;
      continue;
    }
    CRASHLOG_RECORD_REGION &Slot = mCpuCrashLogProt.RegionInfo[Socket][Entry];
    Slot.BufferAddress = Copy;
    Slot.BufferSize = Size;
    UINT8 *Buffer = reinterpret_cast<UINT8 *>(static_cast<UINTN>(Copy));
    ZeroMem(Buffer, EFI_PAGES_TO_SIZE(Pages));
    CopyRegion(Socket, Entry, Region.Fields.Address, Size, Buffer);
  }
  return AllCopied;
}

/// Clears and re-arms Socket's crash log as the policy asks: through its watcher block when it
/// has one, else through CrashlogCtrl (re-arm only, and only when the discovery entry says the
/// hardware supports it).
VOID ClearAndReArm(IN UINT8 Socket, IN UINT64 WatcherBlock, IN CONST CPU_CRASHLOG_DISCOVERY_HEADER *Header,
                   IN BOOLEAN ReArm, IN BOOLEAN Clear) {
  UINT64 Block[2];
  if (Clear) {
    if (WatcherBlock != 0) {
      ReadWatcherCfgBlk(Socket, WatcherBlock, Block);
      Block[0] |= WATCHER_CFG_CLEAR_MASK;
      WriteWatcherCfgBlk(Socket, WatcherBlock, Block);
    }
    DEBUG((DEBUG_INFO, " CpuCrashLogClear for CPU %d done!\n", Socket));
  }
  if (ReArm && (WatcherBlock != 0 || (Header->Data64[0] & CPU_CRASHLOG_REARM_SUPPORTED) != 0)) {
    if (WatcherBlock != 0) {
      ReadWatcherCfgBlk(Socket, WatcherBlock, Block);
      Block[0] |= WATCHER_CFG_REARM;
      WriteWatcherCfgBlk(Socket, WatcherBlock, Block);
    } else {
      UINT32 Ctrl = CsrRead32(Socket, TRELM_CSR_CRASHLOG_CTRL);
      if ((Ctrl & CRASHLOG_CTRL_CONTROLLABLE) != 0) {
        CsrWrite32(Socket, TRELM_CSR_CRASHLOG_CTRL, Ctrl | CRASHLOG_CTRL_REARM);
      }
    }
    DEBUG((DEBUG_INFO, " Re-Arm CrashLog for CPU %d done!\n", Socket));
  }
}

}  // namespace

VOID CpuCrashLogCollectDataFromTrelmSRAM(IN BOOLEAN ReArm, IN BOOLEAN Clear) {
  DEBUG((DEBUG_INFO, "CpuCrashLogCollectDataFromTrelmSRAM - start\n"));
  CPU_CRASHLOG_RECORD_REGS CpuCrashLogRecRegs;
  ZeroMem(&CpuCrashLogRecRegs, sizeof(CpuCrashLogRecRegs));
  ZeroMem(&mCpuCrashLogProt, sizeof(mCpuCrashLogProt));
  SOCKET_PASS Pass[MAX_SOCKET];
  ZeroMem(Pass, sizeof(Pass));
  BOOLEAN Published = FALSE;

  // First pass: every socket's records are copied. Nothing is cleared yet: a log may be cleared
  // only once every record it holds has a copy that a later boot component can find.
  UINT32 SocketPresentBitmap = GetSocketPresentBitmap();
  for (UINT8 Socket = 0; Socket < MAX_SOCKET; Socket++) {
    if ((SocketPresentBitmap & (1U << Socket)) == 0) {
      continue;
    }
    SOCKET_PASS &P = Pass[Socket];
    if (EFI_ERROR(GetCpuCrashLogCapability(Socket, &P.Capability))) {
      DEBUG((DEBUG_ERROR, "Socket 0x%X CPU CrashLog feature is not supported\n", Socket));
      continue;
    }
    UINT32 SavedStsCmd = 0;
    BOOLEAN BarProgrammed = InitTrelmPmonCrashlogBar(Socket, &P.Capability, &SavedStsCmd);

    P.WatcherBlock = mCpuWatcherCfgBlk[Socket];
    UINT64 Gate[2] = {0, 0};
    if (P.WatcherBlock != 0) {
      ReadWatcherCfgBlk(Socket, P.WatcherBlock, Gate);
    }
    BOOLEAN Collect = P.WatcherBlock == 0 || (Gate[0] & WATCHER_CFG_GATE_MASK) != 0;
    if (Collect && !EFI_ERROR(CpuCrashLogDiscovery(Socket, &CpuCrashLogRecRegs))) {
      P.AllCopied = CopySocketRegions(Socket, &P.Capability, &CpuCrashLogRecRegs, &P.Header);
      Published = TRUE;
      if (P.WatcherBlock != 0 && Gate[0] == WATCHER_CFG_ABSENT_VALUE) {
        DEBUG((DEBUG_ERROR,
               "Socket 0x%X CPU CrashLog watcher block 0x%lx reads all ones: not cleared or re-armed\n",
               Socket, P.WatcherBlock));
      } else {
        P.InCharge = P.WatcherBlock == 0 || (Gate[0] & WATCHER_CFG_IN_CHARGE) != 0;
      }
    }
    ClearTrelmPmonCrashlogBar(Socket, &P.Capability, SavedStsCmd, BarProgrammed);
  }

  EFI_STATUS Status = EFI_NOT_STARTED;
  if (Published) {
    Status = PublishCrashLogRecordRegions(&gCpuCrashLogRecordRegionProtocolGuid, &mCpuCrashLogProt,
                                          sizeof(mCpuCrashLogProt), CPU_CRASHLOG_PUBLISH_MESSAGE);
  }

  // Second pass: only the logs whose every record is published are cleared and re-armed. A log
  // left uncleared is not re-armed either: armed again, it could take the next failure over the
  // records it still holds, which the next boot harvests instead.
  for (UINT8 Socket = 0; Socket < MAX_SOCKET; Socket++) {
    SOCKET_PASS &P = Pass[Socket];
    if (!P.InCharge || !(Clear || ReArm)) {
      continue;
    }
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR,
             "Socket 0x%X CPU CrashLog not cleared or re-armed: its copies are not published (%r)\n", Socket,
             Status));
      continue;
    }
    if (!P.AllCopied) {
      DEBUG((DEBUG_ERROR, "Socket 0x%X CPU CrashLog not cleared or re-armed: a record of it was not copied\n",
             Socket));
      continue;
    }
    // The watcher block lies in the socket's window, which is opened again for it.
    UINT32 SavedStsCmd = 0;
    BOOLEAN BarProgrammed = FALSE;
    if (P.WatcherBlock != 0) {
      BarProgrammed = InitTrelmPmonCrashlogBar(Socket, &P.Capability, &SavedStsCmd);
    }
    ClearAndReArm(Socket, P.WatcherBlock, &P.Header, ReArm, Clear);
    if (P.WatcherBlock != 0) {
      ClearTrelmPmonCrashlogBar(Socket, &P.Capability, SavedStsCmd, BarProgrammed);
    }
  }
  DEBUG((DEBUG_INFO, "CpuCrashLogCollectDataFromTrelmSRAM - end\n"));
}
