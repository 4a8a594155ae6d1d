// The firmware print conventions: the text the debug print module shows for a format string and
// its variable arguments. One implementation for the bench (which wraps it into a std::string and
// a list of findings) and for the freestanding UEFI harness (which writes it to its serial
// console line), so that the two can never disagree on a message.
//
// Conversions: %d %i (signed 32-bit), %u %x %X (unsigned 32-bit), with an `l`, `ll` or `L` length
// 64-bit instead; %a (ASCII string), %s (UCS-2 string, characters past ASCII shown as '?'), %c,
// %p ("0x" and lower-case hex), %r (EFI_STATUS by its status name, "EFI_STATUS 0x" and 16
// upper-case hex digits when it has none), %%. Null strings show as "(null)". Flags `0` (zero
// padding after a sign, numbers and %p only) and `-` (left justified, wins over `0`), a decimal
// or `*` width (an int argument; a negative one counts as none). Anything else after a `%`
// (including a format that ends inside a conversion) is shown as written and reported.
//
// Freestanding: no library, no allocation, no global state; it needs only the compiler's own
// <stdarg.h>, <stddef.h> and <stdint.h>.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace tollvane::print {

/// Where formatted text goes. Write receives the text in order, in runs that are not
/// terminated; Unknown (may be null) receives each conversion the formatter does not know as it
/// stood in the format, e.g. "%q" or a trailing "%-", after its text was written.
struct PrintSink {
  void (*Write)(void *Context, const char *Text, size_t Length);
  void (*Unknown)(void *Context, const char *Conversion, size_t Length);
  void *Context;
};

/// The widest field a width asks for. The debug print module's buffer is smaller than this, so
/// no message it could show is cut; a larger (or overflowing) width is taken as this one rather
/// than padding a gigabyte of spaces.
inline constexpr size_t kMaxFieldWidth = 4096;

/// Writes the text of Format with the arguments in Args (consumed as the conversions ask, from a
/// copy: the caller's Args is left where it was) to Sink. A null Format writes nothing.
void FirmwarePrint(const PrintSink &Sink, const char *Format, va_list Args);

/// The same with the arguments given directly.
void FirmwarePrintV(const PrintSink &Sink, const char *Format, ...);

/// The name of Status ("EFI_SUCCESS", "EFI_TIMEOUT"), or null when it has none.
const char *KnownStatusName(uint64_t Status);

}  // namespace tollvane::print
