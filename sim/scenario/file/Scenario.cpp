// What a scenario is, apart from how it is read: its errors, its expectations, the files it names,
// and the names by which it writes statuses, message levels and PMC sub-commands.

#include <filesystem>
#include <string>

#include "sim/devices/pmc/PmcMailbox.h"
#include "sim/run/RunResult.h"
#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario {

using sim::Hex;

// Supplies the message text and small queries that go with a loaded scenario. Errors pass their
// file, key path and message through the escaping here, so what() stays on one line. Status and
// sub-command lookups defer to sim, while level names come from a local switch.
std::string OneLine(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (char c : Text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass as below 0x20 and
    // index kDigits out of range.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      out += "\\x";
      out += kDigits[u >> 4];
      out += kDigits[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The base is built before the members, so File is still intact for what() when file_ moves from
// it. file_ keeps the raw name; keyPath_ and message_ hold escaped text.
ScenarioError::ScenarioError(std::string File, int Line, int Column, std::string KeyPath, std::string Message)
    : std::runtime_error(OneLine(File) + ":" + std::to_string(Line) + ":" + std::to_string(Column) + ": " +
                         (KeyPath.empty() ? "" : OneLine(KeyPath) + ": ") + OneLine(Message)),
      file_(std::move(File)),
      line_(Line),
      column_(Column),
      keyPath_(OneLine(KeyPath)),
      message_(OneLine(Message)) {}

// A present but empty findings, pmc, assertions or protocols list still counts as an expectation;
// a bert with nothing set does not.
bool Expectations::Empty() const {
  return !status && log.empty() && !noOtherLog && logExcludes.empty() && !assertions && !noOtherAssertions &&
         !pmc && !findings && counts.empty() && !protocols && !tplAtExit && !cpuRecordRegions &&
         !vekRecordRegions && csrs.empty() && (!bert || bert->Empty());
}

// With an empty directory, a relative Name comes back unchanged.
std::filesystem::path Scenario::Resolve(const std::filesystem::path &Name) const {
  return Name.is_absolute() ? Name : directory / Name;
}

std::optional<std::string> PmcSubCommandName(uint8_t SubCommand) {
  return sim::PmcSubCommandName(SubCommand);
}

std::optional<uint64_t> StatusValue(std::string_view Name) { return sim::StatusValue(Name); }

std::string StatusText(uint64_t Status) {
  const char *name = sim::KnownStatusName(Status);
  return name != nullptr ? std::string(name) : Hex(Status);
}

// Matches whole values, not bits: 0x80000040 gives an empty string.
std::string LevelName(uint64_t Level) {
  switch (Level) {
    case 0x00000001ULL:
      return "DEBUG_INIT";
    case 0x00000040ULL:
      return "DEBUG_INFO";
    case 0x80000000ULL:
      return "DEBUG_ERROR";
    default:
      return {};
  }
}

}  // namespace tollvane::scenario
