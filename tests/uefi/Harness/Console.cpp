/** @file
  The serial console and the message formatter of the harness.
**/
#include "Console.h"

#include <sim/dxe/StatusNames.h>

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

/// Appends Body padded to Width: spaces before (or after, Left), or zeros after a sign.
VOID Pad(CONSOLE_LINE *Line, CONST CHAR8 *Body, UINTN Length, UINTN Width, BOOLEAN Left, BOOLEAN Zero) {
  UINTN Fill = Width > Length ? Width - Length : 0;
  if (Left) {
    for (UINTN I = 0; I < Length; I++) LineChar(Line, Body[I]);
    for (UINTN I = 0; I < Fill; I++) LineChar(Line, ' ');
    return;
  }
  UINTN Start = 0;
  if (Zero && Length > 0 && Body[0] == '-') {
    LineChar(Line, '-');
    Start = 1;
  }
  for (UINTN I = 0; I < Fill; I++) LineChar(Line, Zero ? '0' : ' ');
  for (UINTN I = Start; I < Length; I++) LineChar(Line, Body[I]);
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
  using namespace tollvane::sim::status_names;
  constexpr UINT64 kErrorBit = 0x8000000000000000ULL;
  UINT64 Code = Status & ~kErrorBit;
  CONST CHAR8 *Name = nullptr;
  if ((Status & kErrorBit) != 0) {
    Name = Code < ARRAY_SIZE(kErrorNames) ? kErrorNames[Code] : nullptr;
  } else {
    Name = Code < ARRAY_SIZE(kWarningNames) ? kWarningNames[Code] : nullptr;
  }
  if (Name != nullptr) {
    LineText(Line, Name);
  } else {
    LineText(Line, "EFI_STATUS ");
    LineHex(Line, Status, 16);
  }
}

VOID LineFormat(IN OUT CONSOLE_LINE *Line, IN CONST CHAR8 *Format, IN VA_LIST Args) {
  if (Format == nullptr) {
    return;
  }
  for (CONST CHAR8 *P = Format; *P != '\0'; ++P) {
    if (*P != '%') {
      LineChar(Line, *P);
      continue;
    }
    CONST CHAR8 *Start = P++;
    BOOLEAN Left = FALSE;
    BOOLEAN Zero = FALSE;
    for (;; ++P) {
      if (*P == '-') {
        Left = TRUE;
      } else if (*P == '0') {
        Zero = TRUE;
      } else {
        break;
      }
    }
    UINTN Width = 0;
    if (*P == '*') {
      INT32 Given = VA_ARG(Args, INT32);
      Width = Given > 0 ? static_cast<UINTN>(Given) : 0;
      ++P;
    } else {
      while (*P >= '0' && *P <= '9') {
        Width = Width * 10 + static_cast<UINTN>(*P - '0');
        ++P;
      }
    }
    BOOLEAN Wide = FALSE;
    while (*P == 'l' || *P == 'L') {
      Wide = TRUE;
      ++P;
    }
    CHAR8 Body[40];
    UINTN Length = 0;
    CONST CHAR8 *Text = nullptr;
    switch (*P) {
      case '%':
        LineChar(Line, '%');
        continue;
      case 'd':
      case 'i': {
        INT64 Value = Wide ? VA_ARG(Args, INT64) : VA_ARG(Args, INT32);
        UINT64 Magnitude = Value < 0 ? 0 - static_cast<UINT64>(Value) : static_cast<UINT64>(Value);
        if (Value < 0) Body[Length++] = '-';
        Length += Digits(Magnitude, 10, FALSE, Body + Length);
        break;
      }
      case 'u':
        Length = Digits(Wide ? VA_ARG(Args, UINT64) : VA_ARG(Args, UINT32), 10, FALSE, Body);
        break;
      case 'x':
      case 'X':
        Length = Digits(Wide ? VA_ARG(Args, UINT64) : VA_ARG(Args, UINT32), 16, *P == 'X', Body);
        break;
      case 'p':
        Body[0] = '0';
        Body[1] = 'x';
        Length = 2 + Digits(reinterpret_cast<UINTN>(VA_ARG(Args, VOID *)), 16, FALSE, Body + 2);
        break;
      case 'c':
        Body[0] = static_cast<CHAR8>(VA_ARG(Args, INT32));
        Length = 1;
        Zero = FALSE;
        break;
      case 'a':
        Text = VA_ARG(Args, CONST CHAR8 *);
        Text = Text != nullptr ? Text : "(null)";
        Zero = FALSE;
        break;
      case 's': {
        CONST CHAR16 *Wide16 = VA_ARG(Args, CONST CHAR16 *);
        Zero = FALSE;
        if (Wide16 == nullptr) {
          Text = "(null)";
          break;
        }
        UINTN Count = 0;
        for (CONST CHAR16 *W = Wide16; *W != 0; W++) Count++;
        for (UINTN I = Count; I < Width && !Left; I++) LineChar(Line, ' ');
        for (CONST CHAR16 *W = Wide16; *W != 0; W++) LineChar(Line, *W < 0x80 ? static_cast<CHAR8>(*W) : '?');
        for (UINTN I = Count; I < Width && Left; I++) LineChar(Line, ' ');
        continue;
      }
      case 'r': {
        UINT64 Status = VA_ARG(Args, UINT64);
        CONSOLE_LINE *Named = Line;
        // The status name is padded as a whole, so it is built first.
        CONSOLE_LINE Scratch;
        LineStart(&Scratch);
        LineStatus(&Scratch, Status);
        Pad(Named, Scratch.Text, Scratch.Length, Width, Left, FALSE);
        continue;
      }
      default:
        // Unknown, or a format that ends inside a conversion: shown as written.
        for (CONST CHAR8 *C = Start; C <= P && *C != '\0'; C++) LineChar(Line, *C);
        if (*P == '\0') --P;
        continue;
    }
    if (Text != nullptr) {
      Length = 0;
      while (Text[Length] != '\0') Length++;
      Pad(Line, Text, Length, Width, Left, Zero);
    } else {
      Pad(Line, Body, Length, Width, Left, Zero);
    }
  }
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
