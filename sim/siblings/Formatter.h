// The text formatter of the emulated debug print module: turns a firmware format string and its
// variable arguments into the line the serial console would show.
//
// Conversions: %d %i (signed 32-bit), %u %x %X (unsigned 32-bit), with an `l` or `ll` length
// 64-bit instead; %a (ASCII string), %s (UCS-2 string), %c, %p, %r (EFI_STATUS shown by its
// status name), %%. Flags `0` (zero padding) and `-` (left justified), a decimal or `*` width.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace tollvane::sim {

struct FormattedMessage {
  std::string text;
  /// Conversions the formatter does not know, as they stood in the format (e.g. "%q").
  std::vector<std::string> unknownConversions;
};

/// Formats Format with the arguments in Args (consumed as the conversions ask). A null Format
/// gives an empty text.
FormattedMessage FormatFirmwareMessage(const char *Format, va_list Args);

/// The same with the arguments given directly (for tests and the bench's own messages).
FormattedMessage FormatFirmwareMessageV(const char *Format, ...);

}  // namespace tollvane::sim
