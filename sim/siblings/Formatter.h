// The text formatter of the emulated debug print module: turns a firmware format string and its
// variable arguments into the line the serial console would show. The conventions themselves
// (conversions, flags, widths) are those of common/print, which the UEFI harness prints with too;
// this is the bench's form of it, with the unknown conversions collected for its findings.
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

/// Formats Format with the arguments in Args (read from a copy, as the conversions ask: the
/// caller's Args is left where it was). A null Format gives an empty text.
FormattedMessage FormatFirmwareMessage(const char *Format, va_list Args);

/// The same with the arguments given directly (for tests and the bench's own messages).
FormattedMessage FormatFirmwareMessageV(const char *Format, ...);

}  // namespace tollvane::sim
