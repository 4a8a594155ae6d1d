/** @file
  The CPU crash log: designated vendor-specific extended capabilities (DVSEC) of a socket's
  Trelm management function, the crash-log capability, and its discovery entries.
**/
#ifndef TOLLVANE_LIBRARY_CPU_CRASH_LOG_LIB_H_
#define TOLLVANE_LIBRARY_CPU_CRASH_LOG_LIB_H_

#include "../Base.h"
#include "../Protocol/CrashLogRecordRegion.h"

/// The PCI vendor ID a crash-log or watcher DVSEC carries; set at build time (CMake cache
/// variable CRASHLOG_DVSEC_VENDOR_ID).
#ifndef CRASHLOG_DVSEC_VENDOR_ID
#error "CRASHLOG_DVSEC_VENDOR_ID must be defined by the build"
#endif

#define CPU_CRASHLOG_DVSEC_ID 4U
#define CPU_WATCHER_DVSEC_ID 3U

/// Extended configuration space: the first capability, the last DWORD a header can sit in.
#define PCIE_EXT_CAP_FIRST_OFFSET 0x100U
#define PCIE_EXT_CAP_LAST_OFFSET 0xFFCU
/// The most capability headers the list can hold: one per DWORD from the first to the last.
#define PCIE_EXT_CAP_MAX_VISITS ((PCIE_EXT_CAP_LAST_OFFSET - PCIE_EXT_CAP_FIRST_OFFSET) / 4U + 1U)

/// The value an absent function's identification register reads.
#define TRELM_ID_DISABLED 0xFFFFFFFFU

/// A found DVSEC: the four configuration DWORDs at its offset.
typedef struct {
  UINT32 Dword[4];
} CRASHLOG_DVSEC_CAPABILITY;

STATIC_ASSERT(sizeof(CRASHLOG_DVSEC_CAPABILITY) == 16, "CRASHLOG_DVSEC_CAPABILITY is four DWORDs");
STATIC_ASSERT(OFFSET_OF(CRASHLOG_DVSEC_CAPABILITY, Dword[3]) == 12, "DWORD 3 at 12");

/// DWORD 0: the PCIe extended capability header.
#define DVSEC_CAP_ID_MASK 0x0000FFFFU
#define DVSEC_CAP_ID_DVSEC 0x0023U
#define DVSEC_NEXT_OFFSET_SHIFT 20
#define DVSEC_NEXT_OFFSET_MASK 0xFFFU
#define DVSEC_NEXT_OFFSET_END 0x000U
#define DVSEC_NEXT_OFFSET_ALL_ONES 0xFFFU
/// DWORD 1: DVSEC header 1.
#define DVSEC_VENDOR_ID_MASK 0x0000FFFFU
/// DWORD 2: DVSEC header 2 with the discovery table's shape.
#define DVSEC_ID_MASK 0x0000FFFFU
#define DVSEC_NUM_ENTRIES_SHIFT 16
#define DVSEC_NUM_ENTRIES_MASK 0xFFU
#define DVSEC_ENTRY_SIZE_SHIFT 24
#define DVSEC_ENTRY_SIZE_MASK 0xFFU
/// DWORD 3: BAR indicator and discovery table offset.
#define DVSEC_BAR_INDICATOR_MASK 0x00000007U
#define DVSEC_DISCOVERY_OFFSET_MASK 0xFFFFFFF8U
#define DVSEC_BAR_INDICATOR_BAR0 0U
#define DVSEC_BAR_INDICATOR_BAR1 1U

/// The memory BAR's attribute bits, below its base.
#define TRELM_BAR_BASE_MASK 0xFFFFFFF0U

/// Indexes of the record's DWORDs.
#define DVSEC_DWORD_HEADER 0U
#define DVSEC_DWORD_VENDOR 1U
#define DVSEC_DWORD_ID 2U
#define DVSEC_DWORD_DISCOVERY 3U

/// One discovery entry as read from the window: its first two QWORDs.
typedef struct {
  UINT64 Data64[2];
} CPU_CRASHLOG_DISCOVERY_HEADER;

STATIC_ASSERT(sizeof(CPU_CRASHLOG_DISCOVERY_HEADER) == 16, "CPU_CRASHLOG_DISCOVERY_HEADER is two QWORDs");
STATIC_ASSERT(OFFSET_OF(CPU_CRASHLOG_DISCOVERY_HEADER, Data64[1]) == 8, "Data64[1] at 8");
/// The most QWORDs of an entry the header holds.
#define CPU_CRASHLOG_DISCOVERY_HEADER_QWORDS 2U

/// Walks Socket's extended capability list from 0x100 for a DVSEC of our vendor with DvsecId.
/// EFI_SUCCESS with all four DWORDs in Capability; EFI_UNSUPPORTED when the function is absent,
/// the list ends without a match, or it visits more capabilities than the space can hold.
EFI_STATUS EFIAPI GetDvsecCapability(IN UINT8 Socket, IN UINT16 DvsecId,
                                     OUT CRASHLOG_DVSEC_CAPABILITY *Capability);

/// The crash-log DVSEC of Socket, its NumEntries lowered in place to MAX_CPU_CRASHLOG_REGIONS.
/// Returns the lookup's status unchanged.
EFI_STATUS EFIAPI GetCpuCrashLogCapability(IN UINT8 Socket, OUT CRASHLOG_DVSEC_CAPABILITY *Capability);

/// The 32-bit MMIO address of discovery entry Entry and the entry size in DWORDs, from the BAR the
/// capability names. EFI_DEVICE_ERROR for a BAR indicator other than 0 or 1, or a BAR base of 0;
/// neither result is written then.
EFI_STATUS EFIAPI GetCrashLogDiscoveryHeaderAddress(IN UINT8 Socket, IN UINT8 Entry,
                                                    IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                                    OUT UINT32 *Address, OUT UINT32 *EntrySizeInDwords);

/// Reads discovery entry Entry into Header: zeroed, then as many whole QWORDs as the entry holds,
/// at most two. Returns the address computation's error with Header untouched.
EFI_STATUS EFIAPI GetCpuCrashLogDiscoveryHeader(IN UINT8 Socket, IN UINT8 Entry,
                                                IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                                OUT CPU_CRASHLOG_DISCOVERY_HEADER *Header);

// ---------------------------------------------------------------------------------------------
// Record discovery: the fields of a discovery entry and of a crash record's first DWORD.

/// Data64[0] of a discovery entry.
#define CPU_CRASHLOG_ACCESS_TYPE_MASK 0xFULL
#define CPU_CRASHLOG_ACCESS_TYPE_OFFSET 3U  ///< at an offset from the discovery entry: supported
#define CPU_CRASHLOG_ACCESS_TYPE_1 1U       ///< recognised, not supported
#define CPU_CRASHLOG_ACCESS_TYPE_2 2U       ///< recognised, not supported
#define CPU_CRASHLOG_ENTRY_TYPE_SHIFT 4
#define CPU_CRASHLOG_ENTRY_TYPE_MASK 0x1FULL
#define CPU_CRASHLOG_ENTRY_TYPE_WATCHER 4U  ///< the entry locates the watcher configuration block
#define CPU_CRASHLOG_REARM_SUPPORTED (1ULL << 24)
#define CPU_CRASHLOG_CRASHDUMP_COMPLETE (1ULL << 31)
/// Data64[1] of a discovery entry: region offset in bits 31:0, SizeInDwords in bits 63:32.
#define CPU_CRASHLOG_REGION_OFFSET_MASK 0xFFFFFFFFULL
#define CPU_CRASHLOG_REGION_SIZE_SHIFT 32

/// The first DWORD of a crash record.
#define CRASHLOG_RECORD_CONSUMED (1U << 31)
#define CRASHLOG_RECORD_HEAD_TYPE_SHIFT 8
#define CRASHLOG_RECORD_HEAD_TYPE_MASK 0xFU
#define CRASHLOG_RECORD_HEAD_TYPE_FIRST 1U
#define CRASHLOG_RECORD_HEAD_TYPE_LAST 5U

/// The head type of a crash record's first DWORD.
inline UINT32 CrashLogRecordHeadType(IN UINT32 FirstDword) {
  return (FirstDword >> CRASHLOG_RECORD_HEAD_TYPE_SHIFT) & CRASHLOG_RECORD_HEAD_TYPE_MASK;
}
/// TRUE for the head types the driver supports, 1 to 5.
inline BOOLEAN CrashLogRecordHeadTypeSupported(IN UINT32 HeadType) {
  return HeadType >= CRASHLOG_RECORD_HEAD_TYPE_FIRST && HeadType <= CRASHLOG_RECORD_HEAD_TYPE_LAST;
}

/// Locates the region a discovery entry describes. Only AccessType 3 is supported: the region
/// lies at the entry's address + entry size * 4 + the region offset, summed in 32 bits. On
/// success writes Address (zero-extended) and SizeInDword; otherwise writes neither and returns
/// EFI_UNSUPPORTED, or EFI_DEVICE_ERROR when the function's BAR is unusable.
EFI_STATUS EFIAPI GetCpuCrashLogRegion(IN UINT8 Socket, IN UINT8 Entry,
                                       IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                       IN CONST CPU_CRASHLOG_DISCOVERY_HEADER *Header, OUT UINT64 *Address,
                                       OUT UINT32 *SizeInDword);

/// Enters Socket's crash regions into row Socket of CpuCrashLogRecRegs, which the caller has
/// zeroed: every entry whose dump is complete and whose region can be located, whatever its
/// record's first DWORD says (only reported). EFI_SUCCESS when any region was entered;
/// EFI_UNSUPPORTED when none was or the capability has no entries; the capability lookup's error.
/// The function's BAR must be programmed and decoding on.
EFI_STATUS EFIAPI CpuCrashLogDiscovery(IN UINT8 Socket, IN OUT CPU_CRASHLOG_RECORD_REGS *CpuCrashLogRecRegs);

// ---------------------------------------------------------------------------------------------
// Crash-log control: the function's window bracket, the watcher block and enable/disable.

/// Bits of the crash-log flags register (CRASHLOG_FLAGS_CSR).
#define CPU_CRASHLOG_FLAGS_DISABLE (1U << 2)
#define CPU_CRASHLOG_FLAGS_OPTION_BIT24 (1U << 8)
#define CPU_CRASHLOG_FLAGS_OPTION_BIT23 (1U << 9)
#define CPU_CRASHLOG_FLAGS_OPTION_BIT22 (1U << 10)

/// CrashlogCtrl bits.
#define CRASHLOG_CTRL_CONTROLLABLE (1U << 1)  ///< clear: the crash log cannot be controlled
#define CRASHLOG_CTRL_DISABLE (1U << 2)
#define CRASHLOG_CTRL_MANUAL_TRIGGER (1U << 3)
#define CRASHLOG_CTRL_REARM (1U << 7)

/// The command register's memory space and bus master enables.
#define TRELM_COMMAND_DECODE_MASK ((1U << 1) | (1U << 2))
/// What InitTrelmPmonCrashlogBar saves when its read of the status/command DWORD fails (the read's
/// all-ones stand-in). No Trelm function that answers can read this: bits 15:11 of its command
/// half are reserved and read as zero. So the value only ever marks a read that failed, which
/// has no value to put back.
#define TRELM_STS_CMD_NOT_READ 0xFFFFFFFFU
/// What the BAR restore keeps of a programmed BAR: bits 18:0.
#define TRELM_BAR_CLEAR_MASK 0x7FFFFU

/// The most watcher discovery entries examined per socket.
#define MAX_CPU_WATCHER_ENTRIES 16U

/// The watcher configuration block: two QWORDs in the function's window; only Data64[0] is ever
/// written.
typedef struct {
  UINT64 Data64[2];
} CPU_CRASHLOG_WATCHER_CFG_BLK;

STATIC_ASSERT(sizeof(CPU_CRASHLOG_WATCHER_CFG_BLK) == 16, "CPU_CRASHLOG_WATCHER_CFG_BLK is two QWORDs");

/// Data64[0] bits of the watcher block.
#define WATCHER_CFG_IN_CHARGE (1ULL << 9)  ///< the block, not the registers, controls the socket
#define WATCHER_CFG_COLLECT (1ULL << 10)   ///< with bit 9: the socket's records are collected
#define WATCHER_CFG_GATE_MASK (WATCHER_CFG_IN_CHARGE | WATCHER_CFG_COLLECT)
#define WATCHER_CFG_CLEAR_MASK 0x40100000ULL  ///< bits 30 and 20: clear the crash log
#define WATCHER_CFG_OPTION_BIT22 (1ULL << 22)
#define WATCHER_CFG_OPTION_BIT23 (1ULL << 23)
#define WATCHER_CFG_OPTION_BIT24 (1ULL << 24)
#define WATCHER_CFG_OPTION_BIT26 (1ULL << 26)
#define WATCHER_CFG_REARM (1ULL << 28)
#define WATCHER_CFG_DISABLE (1ULL << 31)
/// What a block reads as when nothing answers at its address. The clear bits (30 and 20) never
/// read back set from a real block, so this is never the state of one: a block reading it is not
/// written, since writing it back would set its clear bits.
#define WATCHER_CFG_ABSENT_VALUE MAX_UINT64

/// The workarounds the enable path asks about.
#define WORKAROUND_FORCE_OPTION_BIT23 "S22011038746"
#define WORKAROUND_NO_MANUAL_TRIGGER "S14010299479"

/// Opens Socket's window: saves the status/command DWORD in *SavedStsCmd, turns decoding off,
/// gives the capability's BAR the socket's TrelmBarBase when it is empty, turns decoding on.
/// Returns TRUE when it wrote the BAR. A BAR indicator other than 0 or 1 names no BAR. No write
/// carries a value whose read failed: a failed save leaves TRELM_STS_CMD_NOT_READ. The BAR is
/// left alone when decoding could not be turned off.
BOOLEAN EFIAPI InitTrelmPmonCrashlogBar(IN UINT8 Socket, IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                        OUT UINT32 *SavedStsCmd);

/// Closes the window InitTrelmPmonCrashlogBar opened: decoding off, the BAR cleared again when
/// BarProgrammed, then SavedStsCmd written back whole, unless it is TRELM_STS_CMD_NOT_READ (then
/// reported, and the DWORD keeps what it has with decoding off). No write carries a value whose
/// read failed.
VOID EFIAPI ClearTrelmPmonCrashlogBar(IN UINT8 Socket, IN CONST CRASHLOG_DVSEC_CAPABILITY *Capability,
                                      IN UINT32 SavedStsCmd, IN BOOLEAN BarProgrammed);

/// Finds the watcher block through the watcher DVSEC's EntryType 4 entries (at most 16
/// examined; the last that resolves wins) and writes its address to *WatcherCfgBlk.
/// EFI_SUCCESS when one was found, EFI_UNSUPPORTED when none, or the DVSEC lookup's error; the
/// address is written only when found.
EFI_STATUS EFIAPI GetCpuWatcherCapability(IN UINT8 Socket, OUT UINT64 *WatcherCfgBlk);

/// Reads the block's two QWORDs into Data. Always EFI_SUCCESS.
EFI_STATUS EFIAPI ReadWatcherCfgBlk(IN UINT8 Socket, IN UINT64 WatcherCfgBlk, OUT UINT64 *Data);

/// Writes Data[0] to the block (Data[1] is logged, never written), then reads the block back
/// into Data. Always EFI_SUCCESS.
EFI_STATUS EFIAPI WriteWatcherCfgBlk(IN UINT8 Socket, IN UINT64 WatcherCfgBlk, IN OUT UINT64 *Data);

/// Turns Socket's crash log on (with the four options and two workarounds) or off, through the
/// watcher block when WatcherBlock is not 0, else through the flags register and CrashlogCtrl.
/// EFI_SUCCESS; EFI_UNSUPPORTED, with nothing written, when CrashlogCtrl bit 1 is clear; or the
/// capability lookup's error.
EFI_STATUS EFIAPI CpuCrashLogEnableDisable(IN UINT8 Socket, IN UINT64 WatcherBlock,
                                           IN BOOLEAN CpuCrashLogEnable, IN BOOLEAN CpuCrashLogOptionBit24,
                                           IN BOOLEAN CpuCrashLogOptionBit23,
                                           IN BOOLEAN CpuCrashLogOptionBit22,
                                           IN BOOLEAN CpuCrashLogOptionBit26);

#endif  // TOLLVANE_LIBRARY_CPU_CRASH_LOG_LIB_H_
