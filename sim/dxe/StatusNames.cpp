/*
 * Converts 64-bit status codes to names and back through two tables indexed by code: a warning's
 * code is its index, an error's is its index with the top bit set.
 */
#include <cstdio>
#include <string>

#include "sim/run/RunResult.h"
#include "common/print/FirmwarePrint.h"
#include "common/print/StatusNames.h"

namespace tollvane::sim {

namespace {

constexpr uint64_t kErrorBit = 0x8000000000000000ULL;

using print::status_names::kErrorNames;
using print::status_names::kWarningNames;

}  // namespace

const char *KnownStatusName(uint64_t Status) { return print::KnownStatusName(Status); }

// The name %r prints, so that a report and the log name a status alike.
std::string StatusName(uint64_t Status) {
  std::string name;
  // Captures nothing: the string being built arrives as the sink's context pointer.
  const auto append = [](void *Name, const char *Text, size_t Length) {
    static_cast<std::string *>(Name)->append(Text, Length);
  };
  print::FirmwarePrintV(print::PrintSink{append, nullptr, &name}, "%r",
                        static_cast<unsigned long long>(Status));
  return name;
}

std::optional<uint64_t> StatusValue(std::string_view Name) {
  for (uint64_t code = 0; code < std::size(kWarningNames); ++code) {
    // Gaps in the table are null, and comparing a string_view with null is undefined, so the null
    // test comes first.
    if (kWarningNames[code] != nullptr && Name == kWarningNames[code]) return code;
  }
  for (uint64_t code = 0; code < std::size(kErrorNames); ++code) {
    // Index 5 gives 0x8000000000000005.
    if (kErrorNames[code] != nullptr && Name == kErrorNames[code]) return code | kErrorBit;
  }
  return std::nullopt;
}

std::vector<std::string> StatusNames() {
  std::vector<std::string> names;
  for (const char *name : kWarningNames) {
    if (name != nullptr) names.emplace_back(name);
  }
  for (const char *name : kErrorNames) {
    if (name != nullptr) names.emplace_back(name);
  }
  return names;
}

std::string Hex(uint64_t Value) {
  // The longest result, "0x" with 16 digits and the terminator, takes 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(Value));
  return text;
}

}  // namespace tollvane::sim
