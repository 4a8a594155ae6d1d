/** @file
  CPU crash-log record discovery: a socket's discovery entries turned into the regions the
  collector copies, each record's first DWORD reported on the way.
**/
#include <Library/BaseMemoryLib.h>
#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

// Resolves one discovery entry to the address and DWORD count of its region. Address and
// SizeInDword are written only on success, and callers rely on that when they skip a failed entry.
EFI_STATUS EFIAPI GetCpuCrashLogRegion(IN UINT8 Socket, IN UINT8 Entry,
                                       IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                       IN CONST CPU_CRASHLOG_DISCOVERY_HEADER *Header, OUT UINT64 *Address,
                                       OUT UINT32 *SizeInDword) {
  EFI_STATUS Status;
  UINT32 AccessType = static_cast<UINT32>(Header->Data64[0] & CPU_CRASHLOG_ACCESS_TYPE_MASK);
  switch (AccessType) {
    // These two types are recognised but yield no region. They return the same status as an
    // unknown type, without the unknown-type message.
    case CPU_CRASHLOG_ACCESS_TYPE_1:
    case CPU_CRASHLOG_ACCESS_TYPE_2:
      Status = EFI_UNSUPPORTED;
      break;
    case CPU_CRASHLOG_ACCESS_TYPE_OFFSET: {
      UINT32 EntryAddress = 0;
      UINT32 EntrySize = 0;
      // The region offset counts from the end of the discovery entry, not from its start. With an
      // entry at 0x1000 of 4 DWORDs and an offset of 0x20, the region begins at 0x1000 + 16 + 0x20
      // = 0x1030.
      Status = GetCrashLogDiscoveryHeaderAddress(Socket, Entry, Capability, &EntryAddress, &EntrySize);
      if (EFI_ERROR(Status)) {
        break;
      }
      // The hardware's addresses are 32 bits wide: the sum wraps as the hardware's would.
      UINT32 RegionAddress = EntryAddress + EntrySize * static_cast<UINT32>(sizeof(UINT32)) +
                             static_cast<UINT32>(Header->Data64[1] & CPU_CRASHLOG_REGION_OFFSET_MASK);
      // The size shares the second QWORD with the offset and is counted in DWORDs, not bytes.
      UINT32 Size = static_cast<UINT32>(Header->Data64[1] >> CPU_CRASHLOG_REGION_SIZE_SHIFT);
      *Address = RegionAddress;
      *SizeInDword = Size;
      DEBUG((DEBUG_INFO, "CrashLog Region Address 0x%lX, SizeInDwords 0x%x .\n",
             static_cast<UINT64>(RegionAddress), Size));
      return EFI_SUCCESS;
    }
    default:
      DEBUG((DEBUG_ERROR, "Unknown AccessType = %x !\n", AccessType));
      Status = EFI_UNSUPPORTED;
      break;
  }
  // Reached only by the failing cases, since the successful one has already returned.
  DEBUG((DEBUG_ERROR, "can't get CPU CrashLog Region Address and size !\n"));
  return Status;
}

namespace {

/// Reports the state the record's first DWORD shows. Three independent tests: a zero DWORD
/// draws both the zero and the head-type message.
VOID ReportRecordHeader(IN UINT8 Socket, IN UINT8 Entry, IN UINT32 FirstDword) {
  if (FirstDword == 0) {
    DEBUG((DEBUG_ERROR, "CpuCrashLogDiscovery - Socket %d entry %d - first DWORD of Record is Zero\n", Socket,
           Entry));
  }
  if ((FirstDword & CRASHLOG_RECORD_CONSUMED) != 0) {
    DEBUG((DEBUG_INFO, "Socket %d entry %d -Crash Record Already consumed!\n", Socket, Entry));
  }
  UINT32 HeadType = CrashLogRecordHeadType(FirstDword);
  if (!CrashLogRecordHeadTypeSupported(HeadType)) {
    DEBUG((DEBUG_INFO, "Socket %d entry %d Crash Record HeadType %d of record is not supported!\n", Socket,
           Entry, HeadType));
  }
}

}  // namespace

// Enters each usable crash-log region of the socket into the caller's table. The window must be
// open, because both entries and records are read by MMIO. Socket indexes RegionInfo unchecked, so
// the caller must keep it in range.
EFI_STATUS EFIAPI CpuCrashLogDiscovery(IN UINT8 Socket, IN OUT CPU_CRASHLOG_RECORD_REGS *CpuCrashLogRecRegs) {
  CRASHLOG_DVSEC_CAPABILITY Capability;
  ZeroMem(&Capability, sizeof(Capability));
  EFI_STATUS Status = GetCpuCrashLogCapability(Socket, &Capability);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "CPU CrashLog feature is not supported\n"));
    return Status;
  }
  // GetCpuCrashLogCapability has already cut this count to MAX_CPU_CRASHLOG_REGIONS.
  UINT32 NumEntries = (Capability.Dword[DVSEC_DWORD_ID] >> DVSEC_NUM_ENTRIES_SHIFT) & DVSEC_NUM_ENTRIES_MASK;
  if (NumEntries == 0) {
    return EFI_UNSUPPORTED;
  }

  BOOLEAN Entered = FALSE;
  for (UINT8 Entry = 0; Entry < NumEntries; Entry++) {
    CPU_CRASHLOG_DISCOVERY_HEADER Header;
    ZeroMem(&Header, sizeof(Header));
    // A failing entry is passed over, here and in the checks below, so one bad entry does not hide
    // the others.
    if (EFI_ERROR(GetCpuCrashLogDiscoveryHeader(Socket, Entry, &Capability, &Header))) {
      continue;
    }
    // Tested before the region is resolved, so no record is read while its dump is still
    // incomplete.
    if ((Header.Data64[0] & CPU_CRASHLOG_CRASHDUMP_COMPLETE) == 0) {
      DEBUG((DEBUG_ERROR,
             "Socket %d entry %d CrashDump_Complete is not set in CPU CrashLog Discovery Header!\n", Socket,
             Entry));
      continue;
    }
    UINT64 Address = 0;
    UINT32 SizeInDword = 0;
    Status = GetCpuCrashLogRegion(Socket, Entry, &Capability, &Header, &Address, &SizeInDword);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_INFO, "CpuCrashLogDiscovery - Socket %d entry %d -fail to get crash log region %r\n",
             Socket, Entry, Status));
      continue;
    }
    // This read serves the report only; its value is not stored in the table.
    UINT32 FirstDword = MmioRead32(static_cast<UINTN>(Address));
    DEBUG((DEBUG_ERROR, "CpuCrashLogDiscovery - Socket %d entry %d - first DWORD of Record 0x%x\n", Socket,
           Entry, FirstDword));
    ReportRecordHeader(Socket, Entry, FirstDword);

    // The record's state decides nothing here: the collector copies whatever was entered.
    CRASHLOG_REGION_INFO &Slot = CpuCrashLogRecRegs->RegionInfo[Socket][Entry];
    // The slot follows the entry number, so the table can have gaps: if entry 0 is skipped and
    // entry 1 is usable, slot 1 is filled and slot 0 keeps what the caller had there.
    Slot.Fields.SizeInDword = SizeInDword;
    Slot.Fields.Address = Address;
    DEBUG((DEBUG_INFO, "CpuCrashLogRecRegs->RegionInfo[0x%X][%d].Fields.Address = 0x%X\n", Socket, Entry,
           static_cast<UINT32>(Address)));
    DEBUG((DEBUG_INFO, "CpuCrashLogRecRegs->RegionInfo[0x%X][%d].Fields.SizeInDword = 0x%X\n", Socket, Entry,
           SizeInDword));
    Entered = TRUE;
  }
  // Success means that at least one region was entered. The status of a skipped entry is not
  // passed on.
  return Entered ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
