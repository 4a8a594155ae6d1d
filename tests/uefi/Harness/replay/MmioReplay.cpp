/** @file
  The device side of the driver's run: every MMIO page of the bench's conversation is mapped
  not present for the time of the entry, so that each access the driver makes there faults. The
  page-fault handler, registered through the CPU architectural protocol, decodes the faulting
  instruction (MmioInstruction.h), checks the access against the bench's next one (address,
  width, direction, the value written), gives a read the value the bench's device answered, and
  resumes after the instruction. The first access that differs is printed as one line, both sides
  shown ("TVH mismatch mmio #N: bench ..., firmware ..."); from then on reads answer all ones and
  writes go nowhere, as an absent device's would, so the entry still returns. A fault the replay
  cannot answer (outside the device pages, an instruction of another form) ends the boot.
**/
#include "Harness.h"

#include "Console.h"
#include "MmioInstruction.h"

#include <sim/export/MmioConversationFormat.h>

namespace {

constexpr UINTN kPageFault = 14;

/// The processor state the exception handler is given (x64), as the UEFI standard lays it out.
struct HARNESS_CONTEXT_X64 {
  UINT64 ExceptionData;
  UINT8 FxSaveState[512];
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};

STATIC_ASSERT(OFFSET_OF(HARNESS_CONTEXT_X64, Dr0) == 520, "Dr0");
STATIC_ASSERT(OFFSET_OF(HARNESS_CONTEXT_X64, Rip) == 672, "Rip");
STATIC_ASSERT(sizeof(HARNESS_CONTEXT_X64) == 856, "HARNESS_CONTEXT_X64");

typedef VOID(EFIAPI *HARNESS_INTERRUPT_HANDLER)(INTN InterruptType, HARNESS_CONTEXT_X64 *Context);

struct HARNESS_CPU_ARCH;
typedef EFI_STATUS(EFIAPI *HARNESS_REGISTER_INTERRUPT_HANDLER)(HARNESS_CPU_ARCH *This, INTN InterruptType,
                                                               HARNESS_INTERRUPT_HANDLER Handler);
/// The CPU architectural protocol, as far as the replay uses it.
struct HARNESS_CPU_ARCH {
  VOID *FlushDataCache;
  VOID *EnableInterrupt;
  VOID *DisableInterrupt;
  VOID *GetInterruptState;
  VOID *Init;
  HARNESS_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;
  VOID *GetTimerValue;
  VOID *SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};

constexpr EFI_GUID gHarnessCpuArchProtocolGuid = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

/// One replay: the conversation it answers from and where it stands. Everything a run changes
/// is here and set afresh by StartMmioReplay, so a later run starts clean.
struct MMIO_REPLAY {
  CONST UINT8 *Body;  ///< the checked conversation; null: the description has none
  TVP_MMIO_CURSOR Cursor;
  UINT64 Accesses;  ///< the driver's accesses so far
  UINT64 After;     ///< of them, those after the first difference
  BOOLEAN Differed;
  HARNESS_CPU_ARCH *Cpu;
};

MMIO_REPLAY gReplay;
/// The replay the page-fault handler answers for; null outside the driver's entry.
MMIO_REPLAY *volatile gActive;

UINT64 ReadCr2() {
  UINT64 V;
  __asm__ volatile("mov %%cr2, %0" : "=r"(V));
  return V;
}

UINT64 *Register(HARNESS_CONTEXT_X64 *C, UINT8 Number) {
  switch (Number) {
    case 0:
      return &C->Rax;
    case 1:
      return &C->Rcx;
    case 2:
      return &C->Rdx;
    case 3:
      return &C->Rbx;
    case 4:
      return &C->Rsp;
    case 5:
      return &C->Rbp;
    case 6:
      return &C->Rsi;
    case 7:
      return &C->Rdi;
    default:
      return &C->R8 + (Number - 8);
  }
}

UINT64 WidthMask(UINT8 Bytes) { return Bytes == 8 ? ~0ULL : 0xFFFFFFFFULL; }

/// "read32 0xFE000004 -> 0x00000001" or "write64 0x... <- 0x...".
VOID LineAccess(CONSOLE_LINE *Line, BOOLEAN Write, UINT8 Bytes, UINT64 Address, UINT64 Value) {
  LineText(Line, Write ? "write" : "read");
  LineDecimal(Line, Bytes * 8U);
  LineText(Line, " ");
  LineHex(Line, Address, 8);
  LineText(Line, Write ? " <- " : " -> ");
  LineHex(Line, Value, Bytes * 2U);
}

/// The one line of the first difference. Expected null: the bench's conversation had ended;
/// Firmware null: the driver's run ended first.
VOID SayMismatch(UINT64 Number, CONST TVP_MMIO_ACCESS *Expected, CONST TVP_MMIO_ACCESS *Firmware) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH mismatch mmio #");
  LineDecimal(&Line, Number);
  LineText(&Line, ": bench ");
  if (Expected != nullptr) {
    LineAccess(&Line, Expected->Write, Expected->Bytes, Expected->Address, Expected->Value);
  } else {
    LineText(&Line, "(no further access)");
  }
  LineText(&Line, ", firmware ");
  if (Firmware != nullptr) {
    // A read's value is the firmware's question, not known: the bench's answer is shown above.
    if (Firmware->Write) {
      LineAccess(&Line, TRUE, Firmware->Bytes, Firmware->Address, Firmware->Value);
    } else {
      LineText(&Line, "read");
      LineDecimal(&Line, Firmware->Bytes * 8U);
      LineText(&Line, " ");
      LineHex(&Line, Firmware->Address, 8);
    }
  } else {
    LineText(&Line, "(no further access: the entry returned)");
  }
  LineEnd(&Line);
}

/// A fault the replay cannot answer: says why, with the instruction's bytes and both addresses,
/// and ends the boot (the driver cannot be resumed).
[[noreturn]] VOID Unanswerable(CONST CHAR8 *Why, HARNESS_CONTEXT_X64 *C, UINT64 Address) {
  CONSOLE_LINE Line;
  LineStart(&Line);
  LineText(&Line, "TVH mismatch mmio #");
  LineDecimal(&Line, gReplay.Accesses + 1);
  LineText(&Line, ": ");
  LineText(&Line, Why);
  LineText(&Line, ": instruction");
  CONST UINT8 *Code = reinterpret_cast<CONST UINT8 *>(C->Rip);
  for (UINTN I = 0; I < 8; I++) {
    LineText(&Line, " ");
    LineHex(&Line, Code[I], 2);
  }
  LineText(&Line, " at ");
  LineHex(&Line, C->Rip, 8);
  LineText(&Line, ", address ");
  LineHex(&Line, Address, 8);
  LineText(&Line, ", error code ");
  LineHex(&Line, C->ExceptionData, 1);
  LineEnd(&Line);
  Say("done FAIL");
  reinterpret_cast<HARNESS_RESET_SYSTEM>(gSt->RuntimeServices->ResetSystem)(HARNESS_RESET_SHUTDOWN,
                                                                            EFI_ABORTED, 0, nullptr);
  for (;;) {
    __asm__ volatile("hlt");
  }
}

VOID EFIAPI OnPageFault(INTN InterruptType, HARNESS_CONTEXT_X64 *C) {
  (VOID) InterruptType;
  UINT64 Address = ReadCr2();
  MMIO_REPLAY *R = gActive;
  if (R == nullptr || !IsTrappedMmioPage(Address))
    Unanswerable("a page fault outside the device pages", C, Address);
  if (C->Cr2 != Address)
    Unanswerable("the exception context is not laid out as the harness reads it", C, Address);
  HARNESS_MMIO_INSTRUCTION I;
  if (!DecodeMmioInstruction(reinterpret_cast<CONST UINT8 *>(C->Rip), &I)) {
    Unanswerable("not one of the accessor instructions the harness decodes", C, Address);
  }
  if (*Register(C, I.Base) != Address)
    Unanswerable("the instruction's address is not the faulting one", C, Address);

  TVP_MMIO_ACCESS Firmware = {Address, I.Write ? *Register(C, I.Register) & WidthMask(I.Bytes) : 0, I.Bytes,
                              I.Write};
  R->Accesses++;
  UINT64 Answer = ~0ULL;  // after a difference: what an absent device reads
  if (R->Differed) {
    R->After++;
  } else {
    TVP_MMIO_ACCESS Expected;
    BOOLEAN Have = TvpMmioNext(&R->Cursor, &Expected);
    if (!Have || Expected.Address != Address || Expected.Bytes != I.Bytes || Expected.Write != I.Write ||
        (I.Write && Expected.Value != Firmware.Value)) {
      SayMismatch(R->Accesses, Have ? &Expected : nullptr, &Firmware);
      R->Differed = TRUE;
    } else {
      Answer = Expected.Value;
    }
  }
  // A 32-bit load clears the register's upper half, as the instruction would.
  if (!I.Write) *Register(C, I.Register) = Answer & WidthMask(I.Bytes);
  C->Rip += I.Length;
}

}  // namespace

BOOLEAN AddMmioConversation(IN CONST UINT8 *Body, IN UINT64 Size) {
  UINT64 Where = 0;
  CONST CHAR8 *Error = TvpMmioCheck(Body, Size, &Where);
  if (Error == nullptr && TvpMmioPageCount(Body) > TVP_MAX_MMIO_PAGES) {
    Error = "conversation with more pages than the harness traps:";
    Where = TvpMmioPageCount(Body);
  }
  if (Error != nullptr || gReplay.Body != nullptr) {
    Verdict(FALSE, "description", Error != nullptr ? Error : "a second MMIO conversation, after", Where);
    return FALSE;
  }
  gReplay.Body = Body;
  return TRUE;
}

BOOLEAN StartMmioReplay(VOID) {
  if (gReplay.Body == nullptr) {
    Verdict(FALSE, "mmio-replay", "the description has no MMIO conversation;", 0);
    return FALSE;
  }
  TvpMmioStart(gReplay.Body, &gReplay.Cursor);
  gReplay.Accesses = 0;
  gReplay.After = 0;
  gReplay.Differed = FALSE;
  gReplay.Cpu = nullptr;
  EFI_STATUS Status = gBs->LocateProtocol(const_cast<EFI_GUID *>(&gHarnessCpuArchProtocolGuid), nullptr,
                                          reinterpret_cast<VOID **>(&gReplay.Cpu));
  if (EFI_ERROR(Status)) {
    Verdict(FALSE, "mmio-replay", "no CPU architectural protocol, LocateProtocol returned", Status);
    return FALSE;
  }
  Status = gReplay.Cpu->RegisterInterruptHandler(gReplay.Cpu, kPageFault, OnPageFault);
  if (EFI_ERROR(Status)) {
    Verdict(FALSE, "mmio-replay", "the page-fault handler cannot be registered, status", Status);
    gReplay.Cpu = nullptr;
    return FALSE;
  }
  gActive = &gReplay;
  for (UINT32 I = 0; I < TvpMmioPageCount(gReplay.Body); I++) {
    UINT64 Page = TvpMmioPage(gReplay.Body, I);
    if (!TrapMmioPage(Page)) {
      Verdict(FALSE, "mmio-replay", "cannot map this device page not present:", Page);
      FinishMmioReplay();
      return FALSE;
    }
  }
  return TRUE;
}

VOID FinishMmioReplay(VOID) {
  ReleaseMmioPages();
  gActive = nullptr;
  if (gReplay.Cpu != nullptr) {
    EFI_STATUS Status = gReplay.Cpu->RegisterInterruptHandler(gReplay.Cpu, kPageFault, nullptr);
    Verdict(!EFI_ERROR(Status), "mmio-handler-removed", EFI_ERROR(Status) ? "status" : nullptr, Status);
    gReplay.Cpu = nullptr;
  }
}

VOID ReportMmioReplay(VOID) {
  if (gReplay.Body == nullptr) return;
  if (!gReplay.Differed) {
    TVP_MMIO_ACCESS Expected;
    TVP_MMIO_CURSOR Left = gReplay.Cursor;
    if (TvpMmioNext(&Left, &Expected)) {
      SayMismatch(gReplay.Accesses + 1, &Expected, nullptr);
      gReplay.Differed = TRUE;
    }
  }
  if (gReplay.Differed) {
    Verdict(FALSE, "mmio-replay",
            "the conversation differs; firmware accesses after the first difference:", gReplay.After);
  } else {
    Verdict(TRUE, "mmio-replay", "accesses answered", gReplay.Accesses);
  }
  // Done with this description's conversation: the next one brings its own.
  gReplay.Body = nullptr;
}

VOID ForgetMmioConversation(VOID) { gReplay.Body = nullptr; }
