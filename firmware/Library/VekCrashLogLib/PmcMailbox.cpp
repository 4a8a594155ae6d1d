/** @file
  One transaction of the PMC IPC mailbox: request data, command word, a bounded status poll,
  then the reply. The PMC is not polled for idle first; the command is never retried here.
**/
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/ProcessorLib.h>
#include <Library/VekCrashLogLib.h>

namespace {

/// Busy-waits between two status polls: ratio x 1000 time-stamp counter ticks, where the ratio
/// (bits 15:8 of MSR_PLATFORM_INFO, read afresh for every wait) sets the counter's frequency
/// to ratio x 100 MHz, so one wait lasts 10 microseconds.
VOID PmcIpcWait() {
  UINT64 Ratio =
      (AsmReadMsr64(MSR_PLATFORM_INFO) >> MSR_PLATFORM_INFO_RATIO_SHIFT) & MSR_PLATFORM_INFO_RATIO_MASK;
  UINT64 Start = AsmReadTsc();
  UINT64 Length = Ratio * PMC_IPC_WAIT_NUMERATOR / PMC_IPC_WAIT_DENOMINATOR;
  while (AsmReadTsc() <= Start + Length) {
    CpuPause();
  }
}

}  // namespace

EFI_STATUS EFIAPI PmcSendCommand(IN UINT32 PmcBase, IN UINT8 SubCommand, IN CONST UINT32 *WriteBuffer,
                                 OUT UINT32 *ReadBuffer OPTIONAL) {
  BOOLEAN Quiet = WriteBuffer[0] == PMC_IPC_QUIET_WBUF0;
  if (!Quiet) {
    DEBUG((DEBUG_INFO, "PmcSendCommand(): IPC_COMMAND=0x%02X, IPC_SUB_CMD = 0x%02X, IPC_SIZE=0x%02X \n",
           PMC_IPC_CMD_CRASHLOG, static_cast<UINT32>(SubCommand), PMC_IPC_CRASHLOG_SIZE));
    DEBUG((DEBUG_INFO, "WBUF0=0x%08X, WBUF1=0x%08X, WBUF2=0x%08X, WBUF3=0x%08X \n", WriteBuffer[0],
           WriteBuffer[1], WriteBuffer[2], WriteBuffer[3]));
  }

  for (UINT32 Index = 0; Index < PMC_IPC_BUFFER_DWORDS; Index++) {
    MmioWrite32(static_cast<UINT32>(PmcBase + PMC_IPC_WBUF0_OFFSET + Index * sizeof(UINT32)),
                WriteBuffer[Index]);
  }
  UINT32 Command = (static_cast<UINT32>(SubCommand) << PMC_IPC_CMD_SUB_CMD_SHIFT) |
                   (PMC_IPC_CRASHLOG_SIZE << PMC_IPC_CMD_SIZE_SHIFT) |
                   (PMC_IPC_CMD_CRASHLOG << PMC_IPC_CMD_COMMAND_SHIFT);
  MmioWrite32(static_cast<UINT32>(PmcBase + PMC_IPC_CMD_OFFSET), Command);

  UINT32 StatusAddress = PmcBase + PMC_IPC_STS_OFFSET;
  BOOLEAN TimedOut = FALSE;
  UINT32 Waits = 0;
  UINT32 IpcStatus = MmioRead32(StatusAddress);
  while ((IpcStatus & PMC_IPC_STS_BUSY) != 0) {
    if (Waits > PMC_IPC_MAX_WAITS) {
      TimedOut = TRUE;
      break;
    }
    PmcIpcWait();
    Waits++;
    IpcStatus = MmioRead32(StatusAddress);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  if ((IpcStatus & PMC_IPC_STS_ERROR) != 0) {
    Status = EFI_DEVICE_ERROR;
  } else if (TimedOut) {
    Status = EFI_TIMEOUT;
  }
  if (EFI_ERROR(Status)) {
    if (!Quiet) {
      DEBUG((DEBUG_ERROR, "PmcSendCommand() Error: IPC_STS=0x%08X\n", IpcStatus));
    }
    return Status;
  }

  if (ReadBuffer != nullptr) {
    for (UINT32 Index = 0; Index < PMC_IPC_BUFFER_DWORDS; Index++) {
      ReadBuffer[Index] =
          MmioRead32(static_cast<UINT32>(PmcBase + PMC_IPC_RBUF0_OFFSET + Index * sizeof(UINT32)));
    }
    if (!Quiet) {
      DEBUG((DEBUG_INFO, "RBUF0=0x%08X, RBUF1=0x%08X, RBUF2=0x%08X, RBUF3=0x%08X \n", ReadBuffer[0],
             ReadBuffer[1], ReadBuffer[2], ReadBuffer[3]));
    }
  }
  return EFI_SUCCESS;
}
