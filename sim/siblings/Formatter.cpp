/*
 * Formats firmware messages by giving the shared printer two callbacks that collect text and
 * unknown conversions in one FormattedMessage.
 */
#include "sim/siblings/Formatter.h"

#include "common/print/FirmwarePrint.h"

namespace tollvane::sim {

namespace {

// Appends by length, so a piece needs no terminator.
void AppendText(void *Context, const char *Text, size_t Length) {
  static_cast<FormattedMessage *>(Context)->text.append(Text, Length);
}

void AppendUnknown(void *Context, const char *Conversion, size_t Length) {
  static_cast<FormattedMessage *>(Context)->unknownConversions.emplace_back(Conversion, Length);
}

}  // namespace

FormattedMessage FormatFirmwareMessage(const char *Format, va_list Args) {
  FormattedMessage result;
  // Most of the driver's messages fit: one allocation rather than a string grown three times.
  result.text.reserve(96);
  print::FirmwarePrint(print::PrintSink{AppendText, AppendUnknown, &result}, Format, Args);
  return result;
}

FormattedMessage FormatFirmwareMessageV(const char *Format, ...) {
  va_list args;
  va_start(args, Format);
  // The result is held in a variable so that va_end still runs before returning.
  FormattedMessage result = FormatFirmwareMessage(Format, args);
  va_end(args);
  return result;
}

}  // namespace tollvane::sim
