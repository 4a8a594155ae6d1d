/** @file
  The chipset's crash log: the PMC IPC mailbox.
**/
#ifndef TOLLVANE_LIBRARY_VEK_CRASH_LOG_LIB_H_
#define TOLLVANE_LIBRARY_VEK_CRASH_LOG_LIB_H_

#include "../Base.h"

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
#define PMC_IPC_MAX_WAITS 100000U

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

#endif  // TOLLVANE_LIBRARY_VEK_CRASH_LOG_LIB_H_
