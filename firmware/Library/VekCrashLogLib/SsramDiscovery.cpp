/** @file
  The chipset crash log in the PMC's SSRAM: the SSRAM function's BAR bracket, the discovery
  header from the mailbox, the descriptor table and the records it accepts.
**/
#include <Library/BaseMemoryLib.h>
#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PciSegmentLib.h>
#include <Library/VekCrashLogLib.h>

// Joins the two 32-bit BAR halves into one address with the attribute bits of the low half masked
// off: high 0x1 and masked low 0xFE000000 give 0x1FE000000. The result is not checked, so
// InitPmcSsramMmioBar has to run before anyone reads memory through it.
UINT64 EFIAPI GetPmcSsramMmioBar(VOID) {
  UINT32 High = PciSegmentRead32(PMC_SSRAM_BAR0_HIGH);
  UINT32 Low = PciSegmentRead32(PMC_SSRAM_BAR0_LOW);
  UINT64 Bar = (static_cast<UINT64>(High) << 32) | (Low & PMC_SSRAM_BAR_BASE_MASK);
  DEBUG((DEBUG_INIT, "GetPmcSsramMmioBar Bar 0x%x = 0x%lx!\n", PMC_SSRAM_BAR0_OFFSET, Bar));
  return Bar;
}

// Opens the bracket around SSRAM access: gives the function a base if it has none, saves its
// command register, then turns on memory decoding. The caller keeps both results and hands them to
// ClearPmcSsramMmioBar.
BOOLEAN EFIAPI InitPmcSsramMmioBar(OUT UINT16 *SavedStsCmd) {
  UINT32 High = PciSegmentRead32(PMC_SSRAM_BAR0_HIGH);
  UINT32 Low = PciSegmentRead32(PMC_SSRAM_BAR0_LOW);
  BOOLEAN BarProgrammed = FALSE;
  // Compares the full 64 bits, so a BAR with an empty low half but a nonzero high half counts as
  // assigned, while attribute bits alone do not.
  if (((static_cast<UINT64>(High) << 32) | Low) <= PMC_SSRAM_BAR_ATTRIBUTE_MASK) {
    DEBUG((DEBUG_INIT, "InitPmcSsramMmioBar Bar 0x%x = 0x%lx!\n", PMC_SSRAM_BAR0_OFFSET,
           static_cast<UINT64>(PMC_SSRAM_DEFAULT_BAR)));
    PciSegmentWrite32(PMC_SSRAM_BAR0_LOW, PMC_SSRAM_DEFAULT_BAR);
    PciSegmentWrite32(PMC_SSRAM_BAR0_HIGH, 0);
    BarProgrammed = TRUE;
  }
  *SavedStsCmd = PciSegmentRead16(PMC_SSRAM_COMMAND);
  DEBUG((DEBUG_INIT, "InitPmcSsramMmioBar SavedStsCmd = 0x%x!\n", *SavedStsCmd));
  // Comes after the save above, so that the saved value still holds the original decode setting.
  PciSegmentOr16(PMC_SSRAM_COMMAND, PMC_SSRAM_COMMAND_MEMORY_SPACE);
  return BarProgrammed;
}

// Closes the bracket in reverse: decoding goes off before the base is withdrawn, and the saved
// command register goes back last.
VOID EFIAPI ClearPmcSsramMmioBar(IN UINT16 SavedStsCmd, IN BOOLEAN BarProgrammed) {
  PciSegmentAnd16(PMC_SSRAM_COMMAND, PMC_SSRAM_COMMAND_DECODE_OFF_MASK);
  // A base that was there beforehand stays. For the default one, clearing the low half is enough,
  // because InitPmcSsramMmioBar wrote zero to the high half.
  if (BarProgrammed) {
    PciSegmentWrite32(PMC_SSRAM_BAR0_LOW, 0);
  }
  DEBUG((DEBUG_INFO, "ClearPmcSsramMmioBar SavedStsCmd = 0x%x!\n", SavedStsCmd));
  // Such a value is no register content, and writing it back would set bits the function never
  // had; the register stays as the AND above left it.
  if (SavedStsCmd == PMC_SSRAM_COMMAND_NOT_READ) {
    DEBUG(
        (DEBUG_ERROR, "ClearPmcSsramMmioBar: the command register was not read when saved; not restored\n"));
    return;
  }
  PciSegmentWrite16(PMC_SSRAM_COMMAND, SavedStsCmd);
}

// The header is the first two reply dwords, low one first: 0x00000003 and 0x00002000 give
// 0x0000200000000003. On failure *Header is left untouched.
EFI_STATUS EFIAPI GetVekCrashLogDiscoveryHeader(OUT VEK_CRASHLOG_DISCOVERY_HEADER *Header) {
  UINT32 WriteBuffer[PMC_IPC_BUFFER_DWORDS];
  UINT32 ReadBuffer[PMC_IPC_BUFFER_DWORDS];
  // PmcSendCommand copies the whole buffer to the mailbox, so an unset dword would send stack
  // contents.
  ZeroMem(WriteBuffer, sizeof(WriteBuffer));
  ZeroMem(ReadBuffer, sizeof(ReadBuffer));
  EFI_STATUS Status = PmcSendCommand(PMC_MMIO_BASE, PMC_CRASHLOG_SUBCMD_DISCOVERY, WriteBuffer, ReadBuffer);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "Fail to get VEK CrashLog Header!\n"));
    return Status;
  }
  *Header = ReadBuffer[0] | (static_cast<UINT64>(ReadBuffer[1]) << 32);
  return EFI_SUCCESS;
}

// The table starts with a region count, followed by one descriptor dword per region. Reading it
// needs the bracket open; the function itself reports no failure.
EFI_STATUS EFIAPI GetVekCrashLogDescriptorTable(IN CONST VEK_CRASHLOG_DISCOVERY_HEADER *Header,
                                                OUT VEK_CRASHLOG_DESCRIPTOR_TABLE *DescriptorTable) {
  UINT64 Table = GetPmcSsramMmioBar() + (*Header >> VEK_CRASHLOG_DESCRIPTOR_TABLE_OFFSET_SHIFT);
  DescriptorTable->NumOfRegions = MmioRead32(static_cast<UINTN>(Table));
  // The count comes from the device and bounds both the loop below and the one in
  // VekCrashLogDiscovery, so it is capped before use.
  if (DescriptorTable->NumOfRegions > MAX_VEK_CRASHLOG_REGIONS) {
    DEBUG((DEBUG_ERROR,
           "DescriptorTable->NumOfRegions = %d which is bigger than MAX_VEK_CRASHLOG_REGIONS %d! cutting "
           "off...\n",
           DescriptorTable->NumOfRegions, MAX_VEK_CRASHLOG_REGIONS));
    DescriptorTable->NumOfRegions = MAX_VEK_CRASHLOG_REGIONS;
  }
  for (UINT32 Index = 0; Index < DescriptorTable->NumOfRegions; Index++) {
    // Skips the count dword: the descriptor of region 2 lies at Table + 4 + 8.
    UINT32 Descriptor = MmioRead32(static_cast<UINTN>(Table + sizeof(UINT32) + Index * sizeof(UINT32)));
    DescriptorTable->Region[Index] = Descriptor;
    DEBUG((DEBUG_INFO, "VEK CrashLog Region Address 0x%X, SizeInDwords 0x%x .\n",
           Descriptor & VEK_CRASHLOG_REGION_OFFSET_MASK, Descriptor >> VEK_CRASHLOG_REGION_SIZE_SHIFT));
  }
  return EFI_SUCCESS;
}

// Requires InitPmcSsramMmioBar to have run, since table and records are read through the BAR.
// Entries of regions passed over keep whatever the caller put in RecRegs.
EFI_STATUS EFIAPI VekCrashLogDiscovery(IN OUT VEK_CRASHLOG_RECORD_REGS *RecRegs) {
  VEK_CRASHLOG_DISCOVERY_HEADER Header = 0;
  VEK_CRASHLOG_DESCRIPTOR_TABLE Table;
  ZeroMem(&Table, sizeof(Table));
  EFI_STATUS Status = GetVekCrashLogDiscoveryHeader(&Header);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "VEK CrashLog feature is not supported\n"));
    return Status;
  }
  if ((Header & VEK_CRASHLOG_CAPABILITY) == 0) {
    DEBUG((DEBUG_ERROR, "CrashlogCapability is zero in VEK CrashLog Discovery Header!\n"));
    return EFI_UNSUPPORTED;
  }
  if ((Header & VEK_CRASHLOG_DISABLED) != 0) {
    DEBUG((DEBUG_ERROR, "CrashLogDisabled is set in VEK CrashLog Discovery Header!\n"));
    return EFI_UNSUPPORTED;
  }
  GetVekCrashLogDescriptorTable(&Header, &Table);
  UINT64 Bar = GetPmcSsramMmioBar();
  DEBUG((DEBUG_INFO, "VekCrashLogDiscovery - PmcSsramBar = 0x%lx\n", Bar));

  // Stays in force unless a region is accepted; one is enough for EFI_SUCCESS, and an empty table
  // ends as unsupported.
  Status = EFI_UNSUPPORTED;
  for (UINT32 Index = 0; Index < Table.NumOfRegions; Index++) {
    UINT64 Address = Bar + (Table.Region[Index] & VEK_CRASHLOG_REGION_OFFSET_MASK);
    DEBUG((DEBUG_INFO, "VekCrashLogDiscovery - CrashLogAddr %lx \n", Address));
    UINT32 Size = Table.Region[Index] >> VEK_CRASHLOG_REGION_SIZE_SHIFT;
    // Unlike the CPU side, only a written, unconsumed record of a supported type is entered.
    UINT32 FirstDword = MmioRead32(static_cast<UINTN>(Address));
    if (FirstDword == 0) {
      DEBUG((DEBUG_ERROR, "VekCrashLogDiscovery - first DWORD of Record %d is Zero\n", Index));
      continue;
    }
    if ((FirstDword & CRASHLOG_RECORD_CONSUMED) != 0) {
      DEBUG((DEBUG_INFO, "Crash Record %d Already consumed!\n", Index));
      continue;
    }
    UINT32 HeadType = CrashLogRecordHeadType(FirstDword);
    if (!CrashLogRecordHeadTypeSupported(HeadType)) {
      DEBUG((DEBUG_INFO, "Crash Record HeadType %d of record %d is not supported!\n", HeadType, Index));
      continue;
    }
    // Index is the region's place in the table, so accepted entries are not packed: if only region
    // 1 of three passes, RegionInfo[1] is filled and 0 and 2 remain as they were.
    RecRegs->RegionInfo[Index].Fields.SizeInDword = Size;
    RecRegs->RegionInfo[Index].Fields.Address = Address;
    DEBUG((DEBUG_INFO, "VekCrashLogRecRegs->RegionInfo[0x%X].Fields.Address = 0x%X\n", Index,
           static_cast<UINT32>(Address)));
    DEBUG((DEBUG_INFO, "VekCrashLogRecRegs->RegionInfo[0x%X].Fields.SizeInDword = 0x%X\n", Index, Size));
    Status = EFI_SUCCESS;
  }
  return Status;
}
