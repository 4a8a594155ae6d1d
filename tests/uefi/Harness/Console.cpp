/** @file
  The serial console of the harness; its messages are formatted by common/print, as the
  bench's are.
**/
#include "Console.h"

#include "common/print/FirmwarePrint.h"

namespace {

constexpr UINT16 kComBase = 0x3F8;
constexpr UINT16 kLineStatus = kComBase + 5;
constexpr UINT8 kTransmitterEmpty = 0x20;
/// Polls of the line status before a byte is sent regardless: QEMU's port is always ready, a
/// real one within microseconds; the bound only keeps a dead port from hanging the harness.
constexpr UINT32 kMaxTransmitPolls = 100000;

VOID PortWrite(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }

UINT8 PortRead(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID SerialByte(CHAR8 Byte) {
  for (UINT32 Poll = 0; Poll < kMaxTransmitPolls && (PortRead(kLineStatus) & kTransmitterEmpty) == 0;
       Poll++) {
  }
  PortWrite(kComBase, static_cast<UINT8>(Byte));
}

/// The formatter's sink: each run of text appended to the line (a CONSOLE_LINE).
VOID LineRun(VOID *Context, CONST CHAR8 *Text, size_t Length) {
  for (size_t I = 0; I < Length; I++) LineChar(static_cast<CONSOLE_LINE *>(Context), Text[I]);
}

/// Appends the text of Format and its arguments.
VOID LinePrint(CONSOLE_LINE *Line, CONST CHAR8 *Format, ...) {
  VA_LIST Args;
  VA_START(Args, Format);
  LineFormat(Line, Format, Args);
  VA_END(Args);
}

}  // namespace

VOID LineStart(OUT CONSOLE_LINE *Line) {
  Line->Length = 0;
  Line->Truncated = FALSE;
}

VOID LineChar(IN OUT CONSOLE_LINE *Line, IN CHAR8 Char) {
  if (Line->Length + 4 < sizeof(Line->Text)) {
    Line->Text[Line->Length++] = Char;
  } else {
    Line->Truncated = TRUE;
  }
}

VOID LineText(IN OUT CONSOLE_LINE *Line, IN CONST CHAR8 *Text) {
  for (; Text != nullptr && *Text != '\0'; Text++) LineChar(Line, *Text);
}

VOID LineHex(IN OUT CONSOLE_LINE *Line, IN UINT64 Value, IN UINTN MinDigits) {
  LinePrint(Line, "0x%0*lX", static_cast<int>(MinDigits), static_cast<unsigned long long>(Value));
}

VOID LineDecimal(IN OUT CONSOLE_LINE *Line, IN UINT64 Value) {
  LinePrint(Line, "%lu", static_cast<unsigned long long>(Value));
}

VOID LineEscaped(IN OUT CONSOLE_LINE *Line, IN CONST CHAR8 *Text, IN UINTN Length) {
  for (UINTN I = 0; I < Length; I++) {
    UINT8 C = static_cast<UINT8>(Text[I]);
    if (C == '\\') {
      LineText(Line, "\\\\");
    } else if (C == '\n') {
      LineText(Line, "\\n");
    } else if (C == '\r') {
      LineText(Line, "\\r");
    } else if (C < 0x20 || C >= 0x7F) {
      LinePrint(Line, "\\x%02X", static_cast<unsigned>(C));
    } else {
      LineChar(Line, static_cast<CHAR8>(C));
    }
  }
}

VOID LineStatus(IN OUT CONSOLE_LINE *Line, IN UINT64 Status) {
  LinePrint(Line, "%r", static_cast<unsigned long long>(Status));
}

VOID LineFormat(IN OUT CONSOLE_LINE *Line, IN CONST CHAR8 *Format, IN VA_LIST Args) {
  // Unknown conversions are shown as written; the comparison with the bench's log sees them.
  tollvane::print::FirmwarePrint(tollvane::print::PrintSink{LineRun, nullptr, Line}, Format, Args);
}

VOID LineEnd(IN CONST CONSOLE_LINE *Line) {
  for (UINTN I = 0; I < Line->Length; I++) SerialByte(Line->Text[I]);
  if (Line->Truncated) {
    SerialByte('.');
    SerialByte('.');
    SerialByte('.');
  }
  SerialByte('\r');
  SerialByte('\n');
}
