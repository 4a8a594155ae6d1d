/** @file
  The CPU crash log: designated vendor-specific extended capabilities (DVSEC) of a socket's
  Trelm management function, the crash-log capability, and its discovery entries.
**/
#ifndef TOLLVANE_LIBRARY_CPU_CRASH_LOG_LIB_H_
#define TOLLVANE_LIBRARY_CPU_CRASH_LOG_LIB_H_

#include "../Base.h"

/// The PCI vendor ID a crash-log or watcher DVSEC carries; set at build time (CMake cache
/// variable CRASHLOG_DVSEC_VENDOR_ID).
#ifndef CRASHLOG_DVSEC_VENDOR_ID
#error "CRASHLOG_DVSEC_VENDOR_ID must be defined by the build"
#endif

#define CPU_CRASHLOG_DVSEC_ID 4U
#define CPU_WATCHER_DVSEC_ID 3U
/// The cap on crash-log discovery entries per socket.
#define MAX_CPU_CRASHLOG_REGIONS 8U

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

#endif  // TOLLVANE_LIBRARY_CPU_CRASH_LOG_LIB_H_
