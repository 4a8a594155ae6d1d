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

UINTN Digits(UINT64 Value, UINT32 Base, BOOLEAN Upper, CHAR8 *Out) {
  CONST CHAR8 *Set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  CHAR8 Reversed[24];
  UINTN Count = 0;
  do {
    Reversed[Count++] = Set[Value % Base];
    Value /= Base;
  } while (Value != 0);
  for (UINTN I = 0; I < Count; I++) {
    Out[I] = Reversed[Count - 1 - I];
  }
  return Count;
}

/// The formatter's sink: each run of text appended to the line (a CONSOLE_LINE).
VOID LineRun(VOID *Context, CONST CHAR8 *Text, size_t Length) {
  for (size_t I = 0; I < Length; I++) LineChar(static_cast<CONSOLE_LINE *>(Context), Text[I]);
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
  CHAR8 Body[24];
  UINTN Length = Digits(Value, 16, TRUE, Body);
  LineText(Line, "0x");
  for (UINTN I = Length; I < MinDigits; I++) LineChar(Line, '0');
  for (UINTN I = 0; I < Length; I++) LineChar(Line, Body[I]);
}

VOID LineDecimal(IN OUT CONSOLE_LINE *Line, IN UINT64 Value) {
  CHAR8 Body[24];
  UINTN Length = Digits(Value, 10, FALSE, Body);
  for (UINTN I = 0; I < Length; I++) LineChar(Line, Body[I]);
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
      CHAR8 Hex[3];
      Hex[0] = "0123456789ABCDEF"[C >> 4];
      Hex[1] = "0123456789ABCDEF"[C & 0xF];
      Hex[2] = '\0';
      LineText(Line, "\\x");
      LineText(Line, Hex);
    } else {
      LineChar(Line, static_cast<CHAR8>(C));
    }
  }
}

VOID LineStatus(IN OUT CONSOLE_LINE *Line, IN UINT64 Status) {
  tollvane::print::FirmwarePrintV(tollvane::print::PrintSink{LineRun, nullptr, Line}, "%r",
                                  static_cast<unsigned long long>(Status));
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
