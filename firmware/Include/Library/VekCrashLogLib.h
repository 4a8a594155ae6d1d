/** @file
  The chipset's crash log: the PMC IPC mailbox, the SSRAM function's BAR and the discovery of
  the crash records in the SSRAM.
**/
#ifndef TOLLVANE_LIBRARY_VEK_CRASH_LOG_LIB_H_
#define TOLLVANE_LIBRARY_VEK_CRASH_LOG_LIB_H_

#include "../Base.h"
#include "../Protocol/CrashLogRecordRegion.h"

#define PMC_MMIO_BASE 0xFE000000U

/// Mailbox registers, relative to the PMC base.
#define PMC_IPC_CMD_OFFSET 0x00U
#define PMC_IPC_STS_OFFSET 0x04U
#define PMC_IPC_WBUF0_OFFSET 0x80U  ///< WBUF0..3 at 0x80, 0x84, 0x88, 0x8C
#define PMC_IPC_RBUF0_OFFSET 0x90U  ///< RBUF0..3 at 0x90, 0x94, 0x98, 0x9C
#define PMC_IPC_BUFFER_DWORDS 4U

/// Command word fields.
#define PMC_IPC_CMD_COMMAND_SHIFT 0
#define PMC_IPC_CMD_SUB_CMD_SHIFT 12
#define PMC_IPC_CMD_SIZE_SHIFT 16
#define PMC_IPC_CMD_CRASHLOG 0xA6U
#define PMC_IPC_CRASHLOG_SIZE 4U

/// IPC_STS bits.
#define PMC_IPC_STS_BUSY 0x00000001U
#define PMC_IPC_STS_ERROR 0x00000002U

/// The last wait counter value that still allows another wait; one more busy status after it is
/// a time-out. At 10 microseconds a wait this gives the PMC about one second.
///
/// Fuzzing builds (the libFuzzer convention FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION, which only
/// the fuzz preset defines) give up after 16 waits: an input whose mailbox never finishes then
/// costs what any other input costs, instead of some 15 million counter reads, and the fuzzer
/// spends its time on paths not yet seen rather than on one wait. The time-out path itself is the same.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
#define PMC_IPC_MAX_WAITS 16U
#else
#define PMC_IPC_MAX_WAITS 100000U
#endif

/// MSR whose bits 15:8 hold the processor's nominal frequency ratio; the time-stamp counter runs
/// at ratio x 100 MHz, so ratio x 1000 ticks make the 10-microsecond wait between polls.
#define MSR_PLATFORM_INFO 0xCEU
#define MSR_PLATFORM_INFO_RATIO_SHIFT 8
#define MSR_PLATFORM_INFO_RATIO_MASK 0xFFULL
#define PMC_IPC_WAIT_NUMERATOR 1000000000ULL
#define PMC_IPC_WAIT_DENOMINATOR 1000000ULL

/// A request whose WBUF0 holds this value is quiet: no message on any path.
#define PMC_IPC_QUIET_WBUF0 2U

/// Crash-log sub-commands.
#define PMC_CRASHLOG_SUBCMD_DISCOVERY 1U
#define PMC_CRASHLOG_SUBCMD_DISABLE 2U
#define PMC_CRASHLOG_SUBCMD_CLEAR 4U
#define PMC_CRASHLOG_SUBCMD_ON_ALL_RESET 5U
#define PMC_CRASHLOG_SUBCMD_REARM 6U

/// One mailbox transaction: writes the four request DWORDs and the crash-log command with
/// SubCommand, polls until the PMC is done, and on success reads the four reply DWORDs into
/// ReadBuffer when one is given. Returns EFI_SUCCESS, EFI_DEVICE_ERROR (the PMC's error bit,
/// also over a time-out) or EFI_TIMEOUT; on failure ReadBuffer is left as it was.
EFI_STATUS EFIAPI PmcSendCommand(IN UINT32 PmcBase, IN UINT8 SubCommand, IN CONST UINT32 *WriteBuffer,
                                 OUT UINT32 *ReadBuffer OPTIONAL);

// ---------------------------------------------------------------------------------------------
// The SSRAM function (segment 0, bus 0, device 20, function 2) and its BAR.

#define PMC_SSRAM_FUNCTION_BASE 0xA2000ULL
#define PMC_SSRAM_VENDOR_ID (PMC_SSRAM_FUNCTION_BASE + 0x00)
#define PMC_SSRAM_COMMAND (PMC_SSRAM_FUNCTION_BASE + 0x04)
#define PMC_SSRAM_BAR0_OFFSET 0x10U
#define PMC_SSRAM_BAR0_LOW (PMC_SSRAM_FUNCTION_BASE + PMC_SSRAM_BAR0_OFFSET)
#define PMC_SSRAM_BAR0_HIGH (PMC_SSRAM_FUNCTION_BASE + 0x14)
/// The vendor ID of an absent or disabled function.
#define PMC_SSRAM_ABSENT_VENDOR_ID 0xFFFFU
/// The BAR's attribute bits; a BAR with nothing above them is empty.
#define PMC_SSRAM_BAR_ATTRIBUTE_MASK 0xFULL
#define PMC_SSRAM_BAR_BASE_MASK 0xFFFFFFF0U
/// The command register's memory space enable, and what the restore clears (I/O and memory).
#define PMC_SSRAM_COMMAND_MEMORY_SPACE 0x0002U
#define PMC_SSRAM_COMMAND_DECODE_OFF_MASK 0xFFFCU
/// What InitPmcSsramMmioBar saves when its read of the command register fails (the read's
/// all-ones stand-in). No SSRAM function that answers can read this: bits 15:11 of a PCI command
/// register are reserved and read as zero. So the value only ever marks a read that failed (or a
/// function that is not there), neither of which has a value to put back.
#define PMC_SSRAM_COMMAND_NOT_READ 0xFFFFU
/// The address given to an empty BAR0 for the time of the collection.
#define PMC_SSRAM_DEFAULT_BAR 0xFE600000U

/// The 64-bit discovery header: RBUF1:RBUF0 of the discovery sub-command's reply.
typedef UINT64 VEK_CRASHLOG_DISCOVERY_HEADER;
#define VEK_CRASHLOG_CAPABILITY (1ULL << 0)
#define VEK_CRASHLOG_REARM_SUPPORTED (1ULL << 7)
#define VEK_CRASHLOG_DISABLED (1ULL << 31)
#define VEK_CRASHLOG_DESCRIPTOR_TABLE_OFFSET_SHIFT 48

/// The descriptor table as the driver copies it: the region count after the cap and the
/// descriptors as read (bits 15:0 the record's offset from the BAR, bits 31:16 its size in
/// DWORDs).
typedef struct {
  UINT32 NumOfRegions;
  UINT32 Region[MAX_VEK_CRASHLOG_REGIONS];
} VEK_CRASHLOG_DESCRIPTOR_TABLE;

STATIC_ASSERT(sizeof(VEK_CRASHLOG_DESCRIPTOR_TABLE) == 28, "VEK_CRASHLOG_DESCRIPTOR_TABLE size");
#define VEK_CRASHLOG_REGION_OFFSET_MASK 0xFFFFU
#define VEK_CRASHLOG_REGION_SIZE_SHIFT 16

/// The SSRAM BAR: BAR0 high << 32 | BAR0 low without its attribute bits.
UINT64 EFIAPI GetPmcSsramMmioBar(VOID);

/// Opens the SSRAM: programs PMC_SSRAM_DEFAULT_BAR into an empty BAR0, saves the command
/// register in *SavedStsCmd and switches memory space on. Returns TRUE when it programmed BAR0.
BOOLEAN EFIAPI InitPmcSsramMmioBar(OUT UINT16 *SavedStsCmd);

/// Closes what InitPmcSsramMmioBar opened: decode off, BAR0 low cleared when BarProgrammed, the
/// saved command register written back unless it is PMC_SSRAM_COMMAND_NOT_READ (then reported,
/// and the command register keeps what it has with decode off).
VOID EFIAPI ClearPmcSsramMmioBar(IN UINT16 SavedStsCmd, IN BOOLEAN BarProgrammed);

/// Asks the PMC for the discovery header. On success writes *Header; otherwise returns the
/// mailbox's status and leaves *Header as it was.
EFI_STATUS EFIAPI GetVekCrashLogDiscoveryHeader(OUT VEK_CRASHLOG_DISCOVERY_HEADER *Header);

/// Copies the descriptor table the header points to, at most MAX_VEK_CRASHLOG_REGIONS
/// descriptors. Always EFI_SUCCESS.
EFI_STATUS EFIAPI GetVekCrashLogDescriptorTable(IN CONST VEK_CRASHLOG_DISCOVERY_HEADER *Header,
                                                OUT VEK_CRASHLOG_DESCRIPTOR_TABLE *DescriptorTable);

/// Enters into RecRegs (zeroed by the caller) every region whose record is written, not yet
/// consumed and of a supported head type; entry i belongs to descriptor i. EFI_SUCCESS when any
/// was entered; EFI_UNSUPPORTED when none was or the feature is absent or disabled; the
/// mailbox's status when the header cannot be read. The SSRAM must be open.
EFI_STATUS EFIAPI VekCrashLogDiscovery(IN OUT VEK_CRASHLOG_RECORD_REGS *RecRegs);

#endif  // TOLLVANE_LIBRARY_VEK_CRASH_LOG_LIB_H_
