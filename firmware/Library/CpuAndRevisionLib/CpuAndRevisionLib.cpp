/** @file
  Processor identification (type and stepping from CPUID, the revision from the type's rows,
  the socket's chop) and the silicon workaround query over the lists of CpuAndRevisionData.cpp.
**/
#include <Library/BaseMemoryLib.h>
#include <Library/CpuAndRevisionLib.h>
#include <Library/DebugLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/PciSegmentLib.h>
#include <Library/ProcessorLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>

MODULE_DATA CPU_AND_REVISION_INFO mOwnCpuAndRevisionInfo;
MODULE_DATA BOOLEAN mCpuAndRevisionIdentified = FALSE;

namespace {

/// The PCI function whose chop register a group of processor types reads.
struct CHOP_FUNCTION {
  UINT8 BusShift;  ///< which bus number of CPUBUSNO
  UINT8 Device;
  UINT8 Function;
};

constexpr CHOP_FUNCTION mChopFirstGroup = {CPUBUSNO_BUS0_SHIFT, 6, 0};
constexpr CHOP_FUNCTION mChopSecondGroup = {CPUBUSNO_BUS0_SHIFT, 5, 0};
constexpr CHOP_FUNCTION mChopOtherTypes = {CPUBUSNO_BUS1_SHIFT, 30, 3};

CONST CHOP_FUNCTION &ChopFunction(UINT8 CpuType) {
  if (CpuType == CPU_TYPE_ARDEN || CpuType == CPU_TYPE_CALDER) {
    return mChopFirstGroup;
  }
  if (CpuType == CPU_TYPE_BRENT) {
    return mChopSecondGroup;
  }
  return mChopOtherTypes;
}

/// The record the slot names, or the driver's own one when the slot is empty; never null.
CPU_AND_REVISION_INFO *RecordInUse(VOID) {
  VOID *Slot = GetCpuAndRevisionInfo();
  return Slot != nullptr ? static_cast<CPU_AND_REVISION_INFO *>(Slot) : &mOwnCpuAndRevisionInfo;
}

/// The gate of a settings-record list: TRUE when the record holds the byte at Offset and that
/// byte enables. A byte beyond the record's known length is absent: it does not enable.
BOOLEAN SettingEnabled(UINTN Offset) {
  VOID *Data = nullptr;
  UINTN DataSize = 0;
  // The size alone decides: a record that cannot be had (EFI_NOT_FOUND) comes with a size of 0.
  GetWorkaroundData(&Data, &DataSize);
  if (Offset >= DataSize) {
    return FALSE;
  }
  return static_cast<CONST UINT8 *>(Data)[Offset] == WORKAROUND_SETTING_ENABLED;
}

/// The gate of the first list: the gate function's byte on the running socket's first bus.
BOOLEAN GateFunctionEnabled(VOID) {
  UINT8 Bus = static_cast<UINT8>((AsmReadMsr64(MSR_CPUBUSNO) >> CPUBUSNO_BUS0_SHIFT) & CPUBUSNO_BUS_MASK);
  UINT8 Gate = PciSegmentRead8(PCI_SEGMENT_LIB_ADDRESS(0, Bus, WORKAROUND_GATE_DEVICE,
                                                       WORKAROUND_GATE_FUNCTION, WORKAROUND_GATE_REGISTER));
  return (Gate & WORKAROUND_GATE_BIT) != 0 && Gate != WORKAROUND_GATE_ABSENT;
}

}  // namespace

UINTN EFIAPI AsciiStrSize(IN CONST CHAR8 *String) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  while (String[Length] != '\0') {
    if (Length == ASCII_STRING_MAX_LENGTH) {
      return 0;
    }
    Length++;
  }
  return Length + 1;
}

BOOLEAN EFIAPI IsStringInList(IN CONST CHAR8 *Name, IN CONST CHAR8 *CONST *List) {
  // The position counts in 8 bits: a list holds at most WORKAROUND_LIST_MAX names.
  for (UINT8 Index = 0; Index < WORKAROUND_LIST_MAX && List[Index] != nullptr; Index++) {
    CONST CHAR8 *FirstString = List[Index];
    CONST CHAR8 *SecondString = Name;
    TOLLVANE_ASSERT_TEXT(AsciiStrSize(FirstString) != 0, "AsciiStrSize (FirstString)");
    TOLLVANE_ASSERT_TEXT(AsciiStrSize(SecondString) != 0, "AsciiStrSize (SecondString)");
    while (*FirstString != '\0' && *FirstString == *SecondString) {
      FirstString++;
      SecondString++;
    }
    if (*FirstString == *SecondString) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS EFIAPI InitCpuAndRevisionInfo(VOID) {
  UINT32 Signature = 0;
  AsmCpuid(CPUID_VERSION_INFO, &Signature, nullptr, nullptr, nullptr);
  UINT16 Code = static_cast<UINT16>((Signature >> CPUID_FAMILY_CODE_SHIFT) & CPUID_FAMILY_CODE_MASK);
  UINT8 Stepping = static_cast<UINT8>(Signature & CPUID_STEPPING_MASK);

  CONST CPU_SIGNATURE_ENTRY *Known = nullptr;
  for (CONST CPU_SIGNATURE_ENTRY &Entry : mCpuSignatureTable) {
    if (Entry.FamilyCode == Code) {
      Known = &Entry;
      break;
    }
  }
  if (Known == nullptr) {
    DEBUG((DEBUG_ERROR, "Unknown CPU family 0x%x\n", Code));
    ASSERT(FALSE);
    return EFI_DEVICE_ERROR;
  }

  CPU_AND_REVISION_INFO *Info = RecordInUse();
  // Bytes 18 and 19 belong to the record's creator and stay as they are.
  // RecordGuid opens the record (checked where the record is declared).
  CopyMem(Info, &gCpuAndRevisionInfoGuid, sizeof(EFI_GUID));
  Info->RecordSize = CPU_AND_REVISION_INFO_SIZE;
  Info->CpuType = Known->CpuType;
  Info->SteppingId = Stepping;
  Info->Revision = 0;
  Info->RevisionIndex = 0;
  Info->Flag = 0;
  Info->Reserved1 = 0;
  Info->Signature = CPU_AND_REVISION_SIGNATURE;
  return EFI_SUCCESS;
}

CPU_AND_REVISION_INFO *EFIAPI GetCpuAndRevisionInfoPointer(VOID) {
  CPU_AND_REVISION_INFO *CpuAndRevision = RecordInUse();
  if (CpuAndRevision->Signature == CPU_AND_REVISION_SIGNATURE) {
    return CpuAndRevision;
  }
  // The processor does not change during the run: it is identified once, and a failure is
  // reported once. Every later query takes the record as that attempt left it, so an unknown
  // processor gives the same answers without a report (or an allocation) per processor step.
  if (mCpuAndRevisionIdentified) {
    return CpuAndRevision;
  }
  mCpuAndRevisionIdentified = TRUE;

  // The table is offered the driver's own record; where it keeps its slot (as the read-only
  // table here does), the record in use is the slot's, or the driver's own one when it is empty.
  SetCpuAndRevisionInfo(&mOwnCpuAndRevisionInfo);
  EFI_STATUS Status = InitCpuAndRevisionInfo();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: Unable to locate CPU type, %r\n", "GetCpuAndRevisionInfoPointer", Status));
    ASSERT(FALSE);
  }
  return RecordInUse();
}

UINT8 EFIAPI GetChop(IN UINT8 CpuType) {
  // A socket index beyond the host data's records reads as not filled in.
  UINT8 Socket = GetChopSocketIndex();
  UINT8 ChopValid = GetFerrinChopValid(Socket);
  if (ChopValid != CHOP_VALID_NOT_FILLED) {
    if (ChopValid == CHOP_VALID_SET) {
      return GetFerrinChop(Socket);
    }
    ASSERT(FALSE);
    return CHOP_INVALID;
  }

  UINT64 BusNumber = AsmReadMsr64(MSR_CPUBUSNO);
  if ((BusNumber & CPUBUSNO_VALID) == 0) {
    TOLLVANE_ASSERT_TEXT(FALSE, "BusNumber.Bits.Valid == 1");
    DEBUG((DEBUG_ERROR, "%a: Error: CPUBUSNO invalid.\n", "GetChop"));
    return CHOP_BUS_INVALID;
  }

  UINT32 Base = GetSystemInfoPcieMmcfgBase();
  if (Base == 0) {
    PCD_PROTOCOL *Pcd = GetPcdProtocol();
    // The base is a 32-bit address: only the setting's low half takes part.
    Base = Pcd != nullptr ? static_cast<UINT32>(Pcd->Get64(PCD_TOKEN_PCIE_MMCFG_BASE)) : 0;
  }
  CONST CHOP_FUNCTION &Function = ChopFunction(CpuType);
  UINT32 Bus = static_cast<UINT32>((BusNumber >> Function.BusShift) & CPUBUSNO_BUS_MASK);
  UINT32 Address = Base | (Bus << MMCFG_BUS_SHIFT) | (UINT32{Function.Device} << MMCFG_DEVICE_SHIFT) |
                   (UINT32{Function.Function} << MMCFG_FUNCTION_SHIFT) | CHOP_REGISTER_OFFSET;
  return static_cast<UINT8>((MmioRead32(Address) >> CHOP_SHIFT) & CHOP_MASK);
}

UINT16 EFIAPI FindRevisionInTable(IN CONST CPU_TYPE_LOOKUP_ENTRY *Table, IN UINT8 CpuType,
                                  IN UINT8 SteppingId, IN UINT8 Flag, OUT UINT8 *RevisionIndex) {
  for (UINT8 Index = 0; Index < CPU_TYPE_COUNT; Index++) {
    if (Table[Index].CpuType != Index) {
      DEBUG((DEBUG_ERROR, "%a: Invalid CpuTypeLookup - Index: %d\n", "FindRevision", Index));
      ASSERT(FALSE);
    }
  }

  // A type beyond the table has no rows: nothing outside the table is read.
  CONST CPU_REVISION_ROW *Rows = nullptr;
  UINT8 RowCount = 0;
  if (CpuType < CPU_TYPE_COUNT) {
    Rows = Table[CpuType].Rows;
    RowCount = Table[CpuType].RowCount;
  }
  UINT8 Position = 0;
  for (; Position < RowCount; Position++) {
    CONST CPU_REVISION_ROW &Row = Rows[Position];
    if (Row.SteppingId == SteppingId && Row.Flag == Flag &&
        (Row.Chop == CPU_REVISION_ANY_CHOP || Row.Chop == GetChop(CpuType))) {
      break;
    }
  }

  UINT16 Revision = Position < RowCount ? Rows[Position].Revision : 0;
  if (Revision == 0) {
    DEBUG((DEBUG_ERROR, "CPU Revision undefined. CpuType: 0x%x, Stepping: 0x%x, Chop: %d, Flag: %d\n",
           CpuType, SteppingId, GetChop(CpuType), Flag));
    ASSERT(FALSE);
  }
  DEBUG((DEBUG_INFO, "CpuType: %d, SteppingID: 0x%x, Revision: 0x%x, Index: %d\n", CpuType, SteppingId,
         Revision, Position));
  *RevisionIndex = Position;
  return Revision;
}

UINT16 EFIAPI FindRevision(IN UINT8 CpuType, IN UINT8 SteppingId, IN UINT8 Flag, OUT UINT8 *RevisionIndex) {
  return FindRevisionInTable(CpuTypeLookup, CpuType, SteppingId, Flag, RevisionIndex);
}

VOID EFIAPI UpdateCpuRevision(IN OUT CPU_AND_REVISION_INFO *Info) {
  UINT8 Flag = 0;
  if (Info->CpuType == FLAG_RULE_CPU_TYPE && Info->SteppingId == FLAG_RULE_STEPPING) {
    UINT64 PlatformId = (AsmReadMsr64(MSR_PLATFORM_ID) >> PLATFORM_ID_SHIFT) & PLATFORM_ID_MASK;
    Flag = PlatformId == FLAG_RULE_PLATFORM_ID ? 1 : 0;
  }
  UINT8 Index = 0;
  UINT16 Revision = FindRevision(Info->CpuType, Info->SteppingId, Flag, &Index);
  Info->RevisionIndex = Index;
  Info->Revision = Revision;
  Info->Flag = Flag;
}

BOOLEAN EFIAPI MatchCpuAndRevision(IN UINT8 CpuType, IN UINT16 Selector) {
  CPU_AND_REVISION_INFO *Info = GetCpuAndRevisionInfoPointer();
  if (Info->CpuType != CpuType) {
    return FALSE;
  }
  if (Selector != REVISION_ANY && Info->Revision == 0) {
    UpdateCpuRevision(Info);
  }
  UINT16 Revision = Info->Revision;
  if (Revision == Selector || Selector == REVISION_ANY) {
    return TRUE;
  }
  return (Selector & REVISION_FAMILY_LOW_BITS) == REVISION_FAMILY_LOW_BITS &&
         (Revision & REVISION_FAMILY_MASK) == (Selector & REVISION_FAMILY_MASK);
}

BOOLEAN EFIAPI QuerySiliconWorkaround(IN CONST CHAR8 *Name) {
  // A name in a gated list is decided by that list's gate alone.
  if (IsStringInList(Name, mWorkaroundGatedByFunction)) {
    return GateFunctionEnabled();
  }
  if (IsStringInList(Name, mWorkaroundGatedBySecondSetting)) {
    return SettingEnabled(WORKAROUND_SETTING_SECOND_BYTE);
  }
  if (IsStringInList(Name, mWorkaroundGatedByThirdSetting)) {
    return SettingEnabled(WORKAROUND_SETTING_THIRD_BYTE);
  }
  for (CONST WORKAROUND_PROCESSOR_STEP &Step : mWorkaroundProcessorSteps) {
    if (MatchCpuAndRevision(Step.CpuType, Step.Selector) && IsStringInList(Name, Step.List)) {
      return TRUE;
    }
  }
  return IsStringInList(Name, mWorkaroundCommon);
}
