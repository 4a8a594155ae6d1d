/** @file
  Processor identification and the silicon workaround query. The query answers whether a named
  workaround applies to the running platform, from fixed name lists: three gated by a register
  or a settings byte, twenty processor steps gated by processor type and revision, and one list
  that applies everywhere. The processor's type and revision live in the shared
  CPU_AND_REVISION_INFO record; the revision is looked up on first need and stored there.

  The platform data (signatures, revision rows, lists) is described in docs/workarounds.md.
**/
#ifndef TOLLVANE_LIBRARY_CPU_AND_REVISION_LIB_H_
#define TOLLVANE_LIBRARY_CPU_AND_REVISION_LIB_H_

#include "../Guid/CpuAndRevisionInfo.h"
#include "../Uefi.h"

/// Processor types: indices into the type lookup table. Types without a signature have no rows.
#define CPU_TYPE_ARDEN 3U
#define CPU_TYPE_BRENT 4U
#define CPU_TYPE_CALDER 7U
#define CPU_TYPE_DUNMORE 8U
#define CPU_TYPE_ELWICK 10U
#define CPU_TYPE_FARROW 12U
/// Entries of the type lookup table; every CpuType of a valid record is below this.
#define CPU_TYPE_COUNT 13U

/// CPUID leaf 1 EAX: the family code (bits 19:4) and the stepping (bits 3:0).
#define CPUID_VERSION_INFO 1U
#define CPUID_FAMILY_CODE_SHIFT 4U
#define CPUID_FAMILY_CODE_MASK 0xFFFFU
#define CPUID_STEPPING_MASK 0xFU

/// Socket bus numbers of the processor that runs the driver.
#define MSR_CPUBUSNO 0x128U
#define CPUBUSNO_BUS0_SHIFT 0U
#define CPUBUSNO_BUS1_SHIFT 8U
#define CPUBUSNO_BUS_MASK 0xFFU
#define CPUBUSNO_VALID (1ULL << 63)

/// Platform ID: bits 52:50 of the platform-ID register.
#define MSR_PLATFORM_ID 0x17U
#define PLATFORM_ID_SHIFT 50U
#define PLATFORM_ID_MASK 0x7U

/// The chop register of the per-type PCI function, read through the memory-mapped configuration
/// space: bits 7:6 hold the chop.
#define CHOP_REGISTER_OFFSET 0x94U
#define CHOP_SHIFT 6U
#define CHOP_MASK 0x3U
/// GetChop's answers besides 0..3: the host data's chop is neither filled in nor valid.
#define CHOP_INVALID 0xFFU
/// GetChop's answer when the bus numbers cannot be trusted.
#define CHOP_BUS_INVALID 3U
/// Memory-mapped configuration address of bus, device, function.
#define MMCFG_BUS_SHIFT 20U
#define MMCFG_DEVICE_SHIFT 15U
#define MMCFG_FUNCTION_SHIFT 12U
/// The host data's ChopValid byte: 0 = not filled in, 1 = Chop is valid, anything else is bad.
#define CHOP_VALID_NOT_FILLED 0U
#define CHOP_VALID_SET 1U

/// The gate function of the first gated list: segment 0, the socket's bus 0, device 0,
/// function 1, byte 0xF00; the list applies when bit 2 is set and the byte is not all ones.
#define WORKAROUND_GATE_DEVICE 0U
#define WORKAROUND_GATE_FUNCTION 1U
#define WORKAROUND_GATE_REGISTER 0xF00U
#define WORKAROUND_GATE_BIT (1U << 2)
#define WORKAROUND_GATE_ABSENT 0xFFU
/// The settings record bytes of the second and third gated lists, and the value that enables.
#define WORKAROUND_SETTING_SECOND_BYTE 1U
#define WORKAROUND_SETTING_THIRD_BYTE 0U
#define WORKAROUND_SETTING_ENABLED 2U

/// Revision selectors: the any-revision selector, and the low bits that widen a selector to
/// every revision sharing its bits 15:4.
#define REVISION_ANY 0x1FFU
#define REVISION_FAMILY_LOW_BITS 0xFU
#define REVISION_FAMILY_MASK 0xFFF0U

/// A name list holds at most this many names before its null terminator.
#define WORKAROUND_LIST_MAX 255U

/// Longest string AsciiStrSize accepts, without its terminator.
#define ASCII_STRING_MAX_LENGTH 1000000U

#pragma pack(push, 1)
/// One revision row of a processor type.
typedef struct {
  UINT8 SteppingId;  ///< stepping this row is for
  UINT32 Chop;       ///< chop this row is for; CPU_REVISION_ANY_CHOP = any chop
  UINT8 Flag;        ///< platform-ID flag this row is for
  UINT16 Revision;   ///< the revision code; 0 = undefined
} CPU_REVISION_ROW;

/// One entry of the type lookup table, indexed by processor type.
typedef struct {
  UINT8 CpuType;                 ///< the entry's own index
  CONST CPU_REVISION_ROW *Rows;  ///< the type's revision rows
  UINT8 RowCount;                ///< number of rows (0 allowed)
} CPU_TYPE_LOOKUP_ENTRY;
#pragma pack(pop)

#define CPU_REVISION_ANY_CHOP 0xFFU

STATIC_ASSERT(OFFSET_OF(CPU_REVISION_ROW, SteppingId) == 0, "SteppingId");
STATIC_ASSERT(OFFSET_OF(CPU_REVISION_ROW, Chop) == 1, "Chop");
STATIC_ASSERT(OFFSET_OF(CPU_REVISION_ROW, Flag) == 5, "Flag");
STATIC_ASSERT(OFFSET_OF(CPU_REVISION_ROW, Revision) == 6, "Revision");
STATIC_ASSERT(sizeof(CPU_REVISION_ROW) == 8, "CPU_REVISION_ROW is 8 bytes");
STATIC_ASSERT(OFFSET_OF(CPU_TYPE_LOOKUP_ENTRY, CpuType) == 0, "CpuType");
STATIC_ASSERT(OFFSET_OF(CPU_TYPE_LOOKUP_ENTRY, Rows) == 1, "Rows");
STATIC_ASSERT(OFFSET_OF(CPU_TYPE_LOOKUP_ENTRY, RowCount) == 9, "RowCount");
STATIC_ASSERT(sizeof(CPU_TYPE_LOOKUP_ENTRY) == 10, "CPU_TYPE_LOOKUP_ENTRY is 10 bytes");

/// One processor step of the query: the list applies when the type and selector match.
typedef struct {
  UINT8 CpuType;
  UINT16 Selector;
  CONST CHAR8 *CONST *List;
} WORKAROUND_PROCESSOR_STEP;

/// A processor signature's family code and the processor type it identifies.
typedef struct {
  UINT16 FamilyCode;
  UINT8 CpuType;
} CPU_SIGNATURE_ENTRY;

/// The platform data. A name list is an array of NUL-terminated ASCII names ended by a null
/// pointer.
extern CONST CPU_SIGNATURE_ENTRY mCpuSignatureTable[6];
extern CONST CPU_TYPE_LOOKUP_ENTRY CpuTypeLookup[CPU_TYPE_COUNT];
extern CONST WORKAROUND_PROCESSOR_STEP mWorkaroundProcessorSteps[20];
extern CONST CHAR8 *CONST mWorkaroundGatedByFunction[];
extern CONST CHAR8 *CONST mWorkaroundGatedBySecondSetting[];
extern CONST CHAR8 *CONST mWorkaroundGatedByThirdSetting[];
extern CONST CHAR8 *CONST mWorkaroundCommon[];

/// The flag rule: for this type and stepping the flag is 1 when the platform ID equals the value.
#define FLAG_RULE_CPU_TYPE CPU_TYPE_ARDEN
#define FLAG_RULE_STEPPING 3U
#define FLAG_RULE_PLATFORM_ID 5U

/// The driver's own record, the one in use while the static pointer table's slot is empty;
/// all zeros at load.
extern CPU_AND_REVISION_INFO mOwnCpuAndRevisionInfo;

/// TRUE once the processor identification of this run has been made, whatever its outcome.
extern BOOLEAN mCpuAndRevisionIdentified;

/// TRUE when the workaround Name (a NUL-terminated ASCII string) applies to the running platform.
BOOLEAN EFIAPI QuerySiliconWorkaround(IN CONST CHAR8 *Name);

/// TRUE when some entry of List equals Name exactly (case-sensitive, no prefixes).
BOOLEAN EFIAPI IsStringInList(IN CONST CHAR8 *Name, IN CONST CHAR8 *CONST *List);

/// TRUE when the record's type is CpuType and its revision matches Selector, looking the
/// revision up first when it is still 0 and Selector is not REVISION_ANY.
BOOLEAN EFIAPI MatchCpuAndRevision(IN UINT8 CpuType, IN UINT16 Selector);

/// Returns the processor-and-revision record in use (never null): the table's record when its
/// slot names one, else the driver's own. A record that is not valid is filled on the first call
/// of the run; when that fails (unknown processor) it is reported then, and this and every later
/// call return the record as it is, without trying again.
CPU_AND_REVISION_INFO *EFIAPI GetCpuAndRevisionInfoPointer(VOID);

/// Fills the record in use from CPUID. EFI_DEVICE_ERROR for an unknown processor; the record is
/// then untouched.
EFI_STATUS EFIAPI InitCpuAndRevisionInfo(VOID);

/// Sets Flag, Revision and RevisionIndex of Info from its type and stepping.
VOID EFIAPI UpdateCpuRevision(IN OUT CPU_AND_REVISION_INFO *Info);

/// Looks the revision up in the type's rows. Returns the revision (0 = undefined) and sets
/// *RevisionIndex to the matching row's position, or the row count when none matched. A type
/// not below CPU_TYPE_COUNT has no rows.
UINT16 EFIAPI FindRevision(IN UINT8 CpuType, IN UINT8 SteppingId, IN UINT8 Flag, OUT UINT8 *RevisionIndex);

/// FindRevision over Table (CPU_TYPE_COUNT entries), whose entries are checked for being in
/// place on every call.
UINT16 EFIAPI FindRevisionInTable(IN CONST CPU_TYPE_LOOKUP_ENTRY *Table, IN UINT8 CpuType,
                                  IN UINT8 SteppingId, IN UINT8 Flag, OUT UINT8 *RevisionIndex);

/// Returns the chop of the socket the host data names (0 to 3), CHOP_INVALID for a bad
/// ChopValid, or CHOP_BUS_INVALID when the bus numbers are not valid.
UINT8 EFIAPI GetChop(IN UINT8 CpuType);

/// Size of String in bytes with its terminator; 0 when String is null or longer than
/// ASCII_STRING_MAX_LENGTH.
UINTN EFIAPI AsciiStrSize(IN CONST CHAR8 *String);

#endif  // TOLLVANE_LIBRARY_CPU_AND_REVISION_LIB_H_
