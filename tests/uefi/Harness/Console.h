/** @file
  The harness's console: the first serial port (COM1, I/O port 0x3F8), written directly so
  that every line reaches the host exactly as written, and the text the firmware print
  conventions give for a format and its arguments.
**/
#ifndef TOLLVANE_HARNESS_CONSOLE_H_
#define TOLLVANE_HARNESS_CONSOLE_H_

#include <Base.h>

/// A line being built; text past its capacity is dropped and marked by a final "...".
struct CONSOLE_LINE {
  CHAR8 Text[4096];
  UINTN Length;
  BOOLEAN Truncated;
};

VOID LineStart(OUT CONSOLE_LINE *Line);
VOID LineText(IN OUT CONSOLE_LINE *Line, IN CONST CHAR8 *Text);
VOID LineChar(IN OUT CONSOLE_LINE *Line, IN CHAR8 Char);
/// Appends Value in hex, upper case, "0x" first, at least Digits digits.
VOID LineHex(IN OUT CONSOLE_LINE *Line, IN UINT64 Value, IN UINTN Digits);
VOID LineDecimal(IN OUT CONSOLE_LINE *Line, IN UINT64 Value);
/// Appends Text with backslash, line break, carriage return and other control bytes escaped
/// (\\ \n \r \xNN), so that a message of several lines stays one console line.
VOID LineEscaped(IN OUT CONSOLE_LINE *Line, IN CONST CHAR8 *Text, IN UINTN Length);
/// Appends the text of Format with the arguments in Args, as the debug print module formats
/// it (tollvane/print/FirmwarePrint.h, the formatter the bench uses too).
VOID LineFormat(IN OUT CONSOLE_LINE *Line, IN CONST CHAR8 *Format, IN VA_LIST Args);
/// Writes the line and a line break to the serial port.
VOID LineEnd(IN CONST CONSOLE_LINE *Line);

/// The name the console prints for Status ("EFI_SUCCESS", "EFI_STATUS 0x..." when unknown).
VOID LineStatus(IN OUT CONSOLE_LINE *Line, IN UINT64 Status);

#endif  // TOLLVANE_HARNESS_CONSOLE_H_
