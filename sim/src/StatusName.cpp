/*
 * Converts between 64-bit UEFI status values and their names, and formats numbers as hexadecimal
 * text. Two tables indexed by code hold the names, one for errors and one for success and
 * warnings; the top bit of a status selects the table. StatusName falls back to a number where
 * KnownStatusName has no name, and StatusValue searches the same tables in the other direction.
 */
#include <cstdio>
#include <string>

#include "tollvane/sim/RunResult.h"

namespace tollvane::sim {

namespace {

// With this bit split off, 0x800000000000000E leaves code 14, and kErrorNames[14] is
// "EFI_NOT_FOUND".
constexpr uint64_t kErrorBit = 0x8000000000000000ULL;

// Status names by code, as the UEFI standard's appendix of status codes gives them.
constexpr const char *kErrorNames[] = {
    nullptr,
    "EFI_LOAD_ERROR",
    "EFI_INVALID_PARAMETER",
    "EFI_UNSUPPORTED",
    "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL",
    "EFI_NOT_READY",
    "EFI_DEVICE_ERROR",
    "EFI_WRITE_PROTECTED",
    "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED",
    "EFI_VOLUME_FULL",
    "EFI_NO_MEDIA",
    "EFI_MEDIA_CHANGED",
    "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED",
    "EFI_NO_RESPONSE",
    "EFI_NO_MAPPING",
    "EFI_TIMEOUT",
    "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED",
    "EFI_ABORTED",
    "EFI_ICMP_ERROR",
    "EFI_TFTP_ERROR",
    "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION",
    "EFI_SECURITY_VIOLATION",
    "EFI_CRC_ERROR",
    "EFI_END_OF_MEDIA",
    nullptr,
    nullptr,
    "EFI_END_OF_FILE",
    "EFI_INVALID_LANGUAGE",
    "EFI_COMPROMISED_DATA",
    "EFI_IP_ADDRESS_CONFLICT",
    "EFI_HTTP_ERROR",
};

// The position is the code, so a new name must go at its own index; success is code 0 here.
constexpr const char *kWarningNames[] = {
    "EFI_SUCCESS",
    "EFI_WARN_UNKNOWN_GLYPH",
    "EFI_WARN_DELETE_FAILURE",
    "EFI_WARN_WRITE_FAILURE",
    "EFI_WARN_BUFFER_TOO_SMALL",
    "EFI_WARN_STALE_DATA",
    "EFI_WARN_FILE_SYSTEM",
    "EFI_WARN_RESET_REQUIRED",
};

}  // namespace

// Returns null for a code past the end of its table and for the holes in the error table: 0, 29
// and 30.
const char *KnownStatusName(uint64_t Status) {
  const uint64_t code = Status & ~kErrorBit;
  if ((Status & kErrorBit) != 0) {
    return code < std::size(kErrorNames) ? kErrorNames[code] : nullptr;
  }
  return code < std::size(kWarningNames) ? kWarningNames[code] : nullptr;
}

std::string StatusName(uint64_t Status) {
  if (const char *name = KnownStatusName(Status)) {
    return name;
  }
  // The longest text is 13 characters of prefix, 16 digits and the terminator, 30 bytes in all.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "EFI_STATUS 0x%016llX", static_cast<unsigned long long>(Status));
  return buffer;
}

// The numeric text that StatusName makes for an unnamed status is not parsed back; it gives
// nullopt.
std::optional<uint64_t> StatusValue(std::string_view Name) {
  for (uint64_t code = 0; code < std::size(kWarningNames); ++code) {
    if (kWarningNames[code] != nullptr && Name == kWarningNames[code]) return code;
  }
  for (uint64_t code = 0; code < std::size(kErrorNames); ++code) {
    // The null test must come first, since a string_view cannot be compared with a null pointer.
    if (kErrorNames[code] != nullptr && Name == kErrorNames[code]) return code | kErrorBit;
  }
  return std::nullopt;
}

std::string Hex(uint64_t Value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(Value));
  return text;
}

}  // namespace tollvane::sim
