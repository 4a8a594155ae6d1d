#include <cstdio>
#include <string>

#include "sim/run/RunResult.h"
#include "sim/dxe/StatusNames.h"

namespace tollvane::sim {

namespace {

constexpr uint64_t kErrorBit = 0x8000000000000000ULL;

using status_names::kErrorNames;
using status_names::kWarningNames;

}  // namespace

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
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "EFI_STATUS 0x%016llX", static_cast<unsigned long long>(Status));
  return buffer;
}

std::optional<uint64_t> StatusValue(std::string_view Name) {
  for (uint64_t code = 0; code < std::size(kWarningNames); ++code) {
    if (kWarningNames[code] != nullptr && Name == kWarningNames[code]) return code;
  }
  for (uint64_t code = 0; code < std::size(kErrorNames); ++code) {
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
