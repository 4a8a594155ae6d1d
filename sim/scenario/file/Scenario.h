// A scenario: one platform state for a run of the driver, and optionally what that run must
// show. Loaded from YAML whole before anything runs; a scenario with any error is refused with
// the file, line, column and key path of the first error.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/run/PlatformConfig.h"

namespace re2 {
class RE2;
}

namespace tollvane::scenario {

/// Where a key or value stands in its scenario file (1-based line and column).
struct Location {
  std::string keyPath;  ///< e.g. "Expect.Log[2]"
  int line = 0;
  int column = 0;
};

/// A message that must (or must not) appear in the log: its exact text, or a pattern.
struct LogLineExpectation {
  Location where;
  bool isPattern = false;
  std::string text;  ///< the exact text, or the pattern's source
  /// The compiled pattern (RE2: linear-time search, no backtracking).
  std::shared_ptr<const re2::RE2> pattern;
  /// The level the message must have been printed at; any level when not given.
  std::optional<uint64_t> level;
};

struct AssertionExpectation {
  Location where;
  std::string expression;
  std::optional<std::string> file;
  std::optional<uint64_t> line;
};

struct PmcExpectation {
  Location where;
  std::optional<uint8_t> subCommand;
  std::optional<uint64_t> status;
  std::optional<uint32_t> statusReads;
  std::optional<std::array<uint32_t, 4>> writeBuffer;
  std::optional<bool> replyRead;
};

struct StatusExpectation {
  Location where;
  uint64_t value = 0;
};

struct CountExpectation {
  Location where;
  std::string kind;
  uint64_t count = 0;
};

/// What one entry of a record-region protocol must hold, as the consumer reads it.
struct RecordRegionEntryExpectation {
  Location where;
  uint32_t index = 0;  ///< in the protocol (CPU: socket * 8 + entry)
  /// The entry is empty (BufferAddress 0); otherwise it must be in use.
  bool empty = false;
  std::optional<uint32_t> size;
  std::optional<std::string> sha256;  ///< lower-case hex
  /// The copy's exact bytes (from Dwords or File).
  std::optional<std::vector<uint8_t>> bytes;
  Location bytesWhere;
};

/// What the consumer must find in one record-region protocol.
struct RecordRegionsExpectation {
  Location where;
  std::optional<bool> installed;
  Location installedWhere;
  std::vector<RecordRegionEntryExpectation> entries;
  /// Every entry not in `entries` is empty.
  bool noOtherEntries = false;
  Location noOtherEntriesWhere;
};

/// A socket configuration register's value after the run.
struct CsrExpectation {
  Location where;
  uint8_t socket = 0;
  uint32_t identifier = 0;
  uint32_t value = 0;
};

/// What one section of the Boot Error Region must be.
struct BertSectionExpectation {
  Location where;
  /// "CpuCrashLog", "VekCrashLog", or a GUID's registry text in upper case.
  std::optional<std::string> type;
  std::optional<uint32_t> severity;
  std::optional<std::string> fruText;
  std::optional<uint32_t> length;
  std::optional<std::string> sha256;  ///< lower-case hex
  std::optional<uint8_t> flags;
};

/// What the companion driver must have left: its status and the BERT it installed.
struct BertExpectation {
  Location where;
  std::optional<uint64_t> status;
  Location statusWhere;
  std::optional<bool> installed;
  Location installedWhere;
  std::optional<uint32_t> blockStatus;
  Location blockStatusWhere;
  std::optional<uint32_t> severity;
  Location severityWhere;
  /// Exactly these sections, in order, in the region's first block.
  std::optional<std::vector<BertSectionExpectation>> sections;
  Location sectionsWhere;

  bool Empty() const { return !status && !installed && !blockStatus && !severity && !sections; }
};

/// What a run must show. Every member is optional: what is not given is not checked.
struct Expectations {
  std::optional<StatusExpectation> status;
  std::vector<LogLineExpectation> log;
  Location logWhere;
  /// Every log message must be one that `log` matched: the log is exactly those messages.
  bool noOtherLog = false;
  Location noOtherLogWhere;
  std::vector<LogLineExpectation> logExcludes;
  std::optional<std::vector<AssertionExpectation>> assertions;
  Location assertionsWhere;
  bool noOtherAssertions = false;
  Location noOtherAssertionsWhere;
  std::optional<std::vector<PmcExpectation>> pmc;
  Location pmcWhere;
  /// Finding kinds that must occur; an empty list with `findingsGiven` means none may occur.
  std::optional<std::vector<std::string>> findings;
  Location findingsWhere;
  std::vector<CountExpectation> counts;
  /// Protocols the driver must have installed, in order, and no others.
  std::optional<std::vector<std::string>> protocols;
  Location protocolsWhere;
  std::optional<uint64_t> tplAtExit;
  Location tplAtExitWhere;
  /// The CPU and the chipset record-region protocol as the consumer finds them.
  std::optional<RecordRegionsExpectation> cpuRecordRegions;
  std::optional<RecordRegionsExpectation> vekRecordRegions;
  std::vector<CsrExpectation> csrs;
  std::optional<BertExpectation> bert;

  /// Whether the section asks anything at all.
  bool Empty() const;
};

struct Scenario {
  /// The name used in messages: the file's path as given, or the embedded default's name.
  std::string source;
  /// Directory against which file names inside the scenario are resolved.
  std::filesystem::path directory;
  /// The files the scenario was read from: the scenario file first, then every file a key of it
  /// names. Empty for the embedded default. Outputs must never be written over any of them.
  std::vector<std::filesystem::path> inputs;
  sim::PlatformConfig platform;
  /// Present when the scenario has an `Expect` section.
  std::optional<Expectations> expect;

  /// A file name written in the scenario, resolved against the scenario's directory (absolute
  /// names stay as they are).
  std::filesystem::path Resolve(const std::filesystem::path &Name) const;
};

/// A scenario that cannot be used. what() is "file:line:column: key.path: what is wrong".
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string File, int Line, int Column, std::string KeyPath, std::string Message);

  const std::string &File() const { return file_; }
  int Line() const { return line_; }
  int Column() const { return column_; }
  const std::string &KeyPath() const { return keyPath_; }
  const std::string &Message() const { return message_; }

 private:
  std::string file_;
  int line_;
  int column_;
  std::string keyPath_;
  std::string message_;
};

/// Text as one line of a message, whatever it holds: line breaks, tabs and other control
/// characters are written as escapes (\n, \t, \x01).
std::string OneLine(std::string_view Text);

/// Loads the scenario file at Path. Throws ScenarioError.
Scenario LoadScenarioFile(const std::filesystem::path &Path);

/// Loads a scenario from Text. Source names it in messages; Directory resolves file names in it.
Scenario LoadScenarioText(std::string_view Text, const std::string &Source,
                          const std::filesystem::path &Directory = {});

/// The scenario built into the program (the sample platform scenarios/default.yaml).
std::string_view EmbeddedDefaultScenarioText();
inline constexpr const char *kEmbeddedDefaultName = "<embedded default.yaml>";

/// Names of the PMC crash-log sub-commands, by value ("ON_ALL_RESET" for 5); nullopt for others.
std::optional<std::string> PmcSubCommandName(uint8_t SubCommand);
/// The EFI_STATUS value of a status name ("EFI_TIMEOUT"); nullopt for an unknown name.
std::optional<uint64_t> StatusValue(std::string_view Name);
/// The name of an EFI_STATUS value, or its number in hex for a value without a name.
std::string StatusText(uint64_t Status);
/// Name of a debug message level ("DEBUG_INFO"), or empty for another mask.
std::string LevelName(uint64_t Level);

}  // namespace tollvane::scenario
