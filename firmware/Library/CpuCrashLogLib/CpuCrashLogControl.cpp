/** @file
  CPU crash-log control: the bracket that opens and closes a socket's Trelm window, the watcher
  configuration block, and turning the socket's crash log on or off.
**/
#include <Library/ArvexLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuAndRevisionLib.h>
#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/IoLib.h>

namespace {

/// The BAR register the capability's BAR indicator names, or 0 for none.
UINT32 CrashLogBarRegister(IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability) {
  switch (Capability->Dword[DVSEC_DWORD_DISCOVERY] & DVSEC_BAR_INDICATOR_MASK) {
    case DVSEC_BAR_INDICATOR_BAR0:
      return TRELM_CSR_BAR0;
    case DVSEC_BAR_INDICATOR_BAR1:
      return TRELM_CSR_BAR1;
    default:
      // Zero means that no BAR is named. Both callers test for it before they use the result as a
      // register.
      return 0;
  }
}

/// Sets Mask in Value when On, clears it otherwise.
template <typename T, typename M>
VOID SetBits(IN OUT T &Value, IN M Mask, IN BOOLEAN On) {
  // The mask is widened to T before it is inverted. With a 64-bit Value, inverting a 32-bit mask
  // such as 0x1 first would give 0xFFFFFFFE, and the AND would then wipe bits 32 to 63 as well.
  Value = On ? static_cast<T>(Value | static_cast<T>(Mask)) : static_cast<T>(Value & ~static_cast<T>(Mask));
}

}  // namespace

// Opens the socket's window: decoding off, an address for the BAR if it has none, decoding on. The
// caller keeps both SavedStsCmd and the returned flag and passes them to
// ClearTrelmPmonCrashlogBar, which needs them to undo exactly what was done here.
BOOLEAN EFIAPI InitTrelmPmonCrashlogBar(IN UINT8 Socket, IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                        OUT UINT32 *SavedStsCmd) {
  UINT32 BarRegister = CrashLogBarRegister(Capability);
  *SavedStsCmd = CsrRead32(Socket, TRELM_CSR_STS_CMD);
  DEBUG((DEBUG_INFO, "InitTrelmPmonCrashlogBar SavedStsCmd = 0x%x!\n", *SavedStsCmd));
  EFI_STATUS Status;
  if (*SavedStsCmd != TRELM_STS_CMD_NOT_READ) {
    Status = CsrWrite32(Socket, TRELM_CSR_STS_CMD, *SavedStsCmd & ~TRELM_COMMAND_DECODE_MASK);
  } else {
    // Nothing was read to clear the bits in; a register that answers by now is read afresh.
    Status = CsrModify32(Socket, TRELM_CSR_STS_CMD, ~TRELM_COMMAND_DECODE_MASK, 0);
  }

  // The BAR is only given an address while decoding is known to be off.
  BOOLEAN BarProgrammed = FALSE;
  // A BAR that already holds a base address is left alone, and the result stays FALSE so that the
  // closing call does not erase an address this function did not assign.
  if (!EFI_ERROR(Status) && BarRegister != 0 && (CsrRead32(Socket, BarRegister) & TRELM_BAR_BASE_MASK) == 0) {
    UINT32 Base = GetFerrinTrelmBarBase(Socket) & TRELM_BAR_BASE_MASK;
    DEBUG((DEBUG_INFO, "InitTrelmPmonCrashlogBar Bar 0x%x = 0x%x!\n", BarRegister - TRELM_CSR_BASE, Base));
    CsrWrite32(Socket, BarRegister, Base);
    BarProgrammed = TRUE;
  }

  // The AND mask keeps all bits and the OR mask adds the decode bits. This runs even when no BAR
  // was programmed, because a BAR that already had its address needs decoding too.
  CsrModify32(Socket, TRELM_CSR_STS_CMD, MAX_UINT32, TRELM_COMMAND_DECODE_MASK);
  return BarProgrammed;
}

// Closes the window in the reverse order: decoding goes off before the BAR loses its address, and
// the saved status/command value comes last. Capability must name the same BAR as in the opening
// call, since the register is worked out from it again.
VOID EFIAPI ClearTrelmPmonCrashlogBar(IN UINT8 Socket, IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                      IN UINT32 SavedStsCmd, IN BOOLEAN BarProgrammed) {
  UINT32 BarRegister = CrashLogBarRegister(Capability);
  CsrModify32(Socket, TRELM_CSR_STS_CMD, ~TRELM_COMMAND_DECODE_MASK, 0);
  if (BarProgrammed && BarRegister != 0) {
    CsrModify32(Socket, BarRegister, TRELM_BAR_CLEAR_MASK, 0);
  }
  DEBUG((DEBUG_INFO, "ClearTrelmPmonCrashlogBar SavedStsCmd = 0x%x!\n", SavedStsCmd));
  // The marker is not a register value, so writing it back would set bits that were never read.
  // Decoding then stays off, as the step above left it.
  if (SavedStsCmd == TRELM_STS_CMD_NOT_READ) {
    DEBUG((DEBUG_ERROR,
           "ClearTrelmPmonCrashlogBar: socket %d status/command was not read when saved; not "
           "restored\n",
           Socket));
    return;
  }
  // Brings the decode bits back to their state before the opening call, so a window that was
  // decoding then decodes again.
  CsrWrite32(Socket, TRELM_CSR_STS_CMD, SavedStsCmd);
}

// Looks up the watcher capability, then searches its discovery entries for the watcher type and
// resolves the match to an address. The entries are read through the function's BAR, so the window
// must be open. WatcherCfgBlk is written only when an entry resolves; on failure it keeps the
// caller's value.
EFI_STATUS EFIAPI GetCpuWatcherCapability(IN UINT8 Socket, OUT UINT64 *WatcherCfgBlk) {
  CRASHLOG_DVSEC_CAPABILITY Capability;
  ZeroMem(&Capability, sizeof(Capability));
  EFI_STATUS Status = GetDvsecCapability(Socket, CPU_WATCHER_DVSEC_ID, &Capability);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "GetCpuWatcherCapability - Watcher DVSEC not found!\n"));
    DEBUG((DEBUG_ERROR, "CPU CrashLog watcher feature is not supported\n"));
    return Status;
  }
  // This is a reference, so the cut-off below changes the count inside Capability itself.
  UINT32 &Shape = Capability.Dword[DVSEC_DWORD_ID];
  DEBUG((DEBUG_INFO, "GetCpuWatcherCapability - Discovery Buffer offset = 0x%X\n",
         Capability.Dword[DVSEC_DWORD_DISCOVERY] & DVSEC_DISCOVERY_OFFSET_MASK));
  UINT32 NumEntries = (Shape >> DVSEC_NUM_ENTRIES_SHIFT) & DVSEC_NUM_ENTRIES_MASK;
  DEBUG((DEBUG_INFO, "GetCpuWatcherCapability - NumEntries = %d\n", NumEntries));
  if (NumEntries > MAX_CPU_WATCHER_ENTRIES) {
    DEBUG((DEBUG_ERROR, "GetCpuWatcherCapability - NumEntries = %d > MAX_CPU_WATCHER_ENTRIES cutting off\n",
           NumEntries));
    NumEntries = MAX_CPU_WATCHER_ENTRIES;
    // Only the count field is replaced. The entry size sits in the same DWORD and is still needed
    // to compute entry addresses.
    Shape = (Shape & ~(DVSEC_NUM_ENTRIES_MASK << DVSEC_NUM_ENTRIES_SHIFT)) |
            (NumEntries << DVSEC_NUM_ENTRIES_SHIFT);
  }
  if (NumEntries == 0) {
    return EFI_UNSUPPORTED;
  }

  BOOLEAN Found = FALSE;
  for (UINT8 Entry = 0; Entry < NumEntries; Entry++) {
    CPU_CRASHLOG_DISCOVERY_HEADER Header;
    ZeroMem(&Header, sizeof(Header));
    // An unreadable entry does not end the search; the next one is tried.
    if (EFI_ERROR(GetCpuCrashLogDiscoveryHeader(Socket, Entry, &Capability, &Header))) {
      continue;
    }
    if (((Header.Data64[0] >> CPU_CRASHLOG_ENTRY_TYPE_SHIFT) & CPU_CRASHLOG_ENTRY_TYPE_MASK) !=
        CPU_CRASHLOG_ENTRY_TYPE_WATCHER) {
      continue;
    }
    UINT32 SizeInDword = 0;
    Status = GetCpuCrashLogRegion(Socket, Entry, &Capability, &Header, WatcherCfgBlk, &SizeInDword);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR,
             "CpuCrashLogWatcherDiscovery - Socket %d entry %d -fail to get crash log watcher %r\n", Socket,
             Entry, Status));
      continue;
    }
    DEBUG((DEBUG_INFO, "S:%d, E:%d, CpuCrashLog Watcher Config Blk Address = 0x%X\n", Socket, Entry,
           static_cast<UINT32>(*WatcherCfgBlk)));
    DEBUG((DEBUG_INFO, "S:%d, E:%d, CpuCrashLog Watcher Config Blk SizeInDwords = 0x%X\n", Socket, Entry,
           SizeInDword));
    // The loop goes on after a match, so if several watcher entries resolve, the address of the
    // last one stands.
    Found = TRUE;
  }
  // One resolved entry is enough for success, whatever errors other entries gave.
  return Found ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// Reads two consecutive QWORDs, so Data needs room for two: a block at 0x1000 is read at 0x1000
// and 0x1008.
EFI_STATUS EFIAPI ReadWatcherCfgBlk(IN UINT8 Socket, IN UINT64 WatcherCfgBlk, OUT UINT64 *Data) {
  for (UINT32 Index = 0; Index < 2; Index++) {
    UINT64 Address = WatcherCfgBlk + Index * sizeof(UINT64);
    Data[Index] = MmioRead64(static_cast<UINTN>(Address));
    DEBUG((DEBUG_ERROR, "Reading CPU %d WatcherCfgBlk->Data64[0x%x] = 0x%lx address = 0x%lx!\n", Socket,
           Index, Data[Index], Address));
  }
  return EFI_SUCCESS;
}

// Data is both input and output: after the write it is refilled from the block, so the caller sees
// what the hardware now holds.
EFI_STATUS EFIAPI WriteWatcherCfgBlk(IN UINT8 Socket, IN UINT64 WatcherCfgBlk, IN OUT UINT64 *Data) {
  for (UINT32 Index = 0; Index < 2; Index++) {
    UINT64 Address = WatcherCfgBlk + Index * sizeof(UINT64);
    DEBUG((DEBUG_ERROR, "Writing CPU %d WatcherCfgBlk->Data64[0x%x] = 0x%lx! address = 0x%lx\n", Socket,
           Index, Data[Index], Address));
    // Only the first QWORD goes to the hardware; the second is just logged.
    if (Index == 0) {
      MmioWrite64(static_cast<UINTN>(Address), Data[0]);
    }
  }
  return ReadWatcherCfgBlk(Socket, WatcherCfgBlk, Data);
}

// Works on copies of the control register, the flags register and the watcher block, then writes
// back either the block or the two registers. A WatcherBlock of 0 selects the registers.
EFI_STATUS EFIAPI CpuCrashLogEnableDisable(IN UINT8 Socket, IN UINT64 WatcherBlock,
                                           IN BOOLEAN CpuCrashLogEnable, IN BOOLEAN CpuCrashLogOptionBit24,
                                           IN BOOLEAN CpuCrashLogOptionBit23,
                                           IN BOOLEAN CpuCrashLogOptionBit22,
                                           IN BOOLEAN CpuCrashLogOptionBit26) {
  CRASHLOG_DVSEC_CAPABILITY Capability;
  ZeroMem(&Capability, sizeof(Capability));
  EFI_STATUS Status = GetCpuCrashLogCapability(Socket, &Capability);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "CPU CrashLog feature is not supported\n"));
    return Status;
  }
  UINT32 Ctrl = CsrRead32(Socket, TRELM_CSR_CRASHLOG_CTRL);
  UINT32 Flags = CsrRead32(Socket, CRASHLOG_FLAGS_CSR);
  // Checked before anything is written, so a socket without this control is left unchanged.
  if ((Ctrl & CRASHLOG_CTRL_CONTROLLABLE) == 0) {
    return EFI_UNSUPPORTED;
  }
  // Without a watcher block these zeros take the edits below and are then dropped.
  UINT64 Block[2] = {0, 0};
  if (WatcherBlock != 0) {
    ReadWatcherCfgBlk(Socket, WatcherBlock, Block);
  }

  if (CpuCrashLogEnable) {
    SetBits(Flags, CPU_CRASHLOG_FLAGS_OPTION_BIT24, CpuCrashLogOptionBit24);
    SetBits(Block[0], WATCHER_CFG_OPTION_BIT24, CpuCrashLogOptionBit24);
    // The workaround can only force the bit on; otherwise the caller's option decides. Flags and
    // block get the same result.
    BOOLEAN Bit23 = QuerySiliconWorkaround(WORKAROUND_FORCE_OPTION_BIT23) || CpuCrashLogOptionBit23;
    SetBits(Flags, CPU_CRASHLOG_FLAGS_OPTION_BIT23, Bit23);
    SetBits(Block[0], WATCHER_CFG_OPTION_BIT23, Bit23);
    SetBits(Flags, CPU_CRASHLOG_FLAGS_OPTION_BIT22, CpuCrashLogOptionBit22);
    SetBits(Block[0], WATCHER_CFG_OPTION_BIT22, CpuCrashLogOptionBit22);
    SetBits(Block[0], WATCHER_CFG_OPTION_BIT26, CpuCrashLogOptionBit26);
    // The trigger bit is cleared in the register at once, not just in Ctrl, because Ctrl is not
    // written back when a watcher block is in use.
    if (QuerySiliconWorkaround(WORKAROUND_NO_MANUAL_TRIGGER)) {
      UINT32 Current = CsrRead32(Socket, TRELM_CSR_CRASHLOG_CTRL);
      if ((Current & CRASHLOG_CTRL_MANUAL_TRIGGER) != 0) {
        Current &= ~CRASHLOG_CTRL_MANUAL_TRIGGER;
        DEBUG((DEBUG_INFO, "CpuCrashLogDisableManualTrigger CrashlogCtrl.Data = 0x%x!\n", Current));
        CsrWrite32(Socket, TRELM_CSR_CRASHLOG_CTRL, Current);
      }
      // Read again so that the final write of Ctrl does not put the trigger bit back.
      Ctrl = CsrRead32(Socket, TRELM_CSR_CRASHLOG_CTRL);
    }
    Ctrl &= ~CRASHLOG_CTRL_DISABLE;
    Block[0] &= ~WATCHER_CFG_DISABLE;
  } else {
    Ctrl |= CRASHLOG_CTRL_DISABLE;
    Flags |= CPU_CRASHLOG_FLAGS_DISABLE;
    Block[0] |= WATCHER_CFG_DISABLE;
  }

  if (WatcherBlock != 0) {
    WriteWatcherCfgBlk(Socket, WatcherBlock, Block);
  } else {
    // Flags go first, so the options are in place by the time the control register's disable bit
    // changes.
    CsrWrite32(Socket, CRASHLOG_FLAGS_CSR, Flags);
    CsrWrite32(Socket, TRELM_CSR_CRASHLOG_CTRL, Ctrl);
  }
  return EFI_SUCCESS;
}
