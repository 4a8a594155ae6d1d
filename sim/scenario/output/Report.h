// The JSON form of a run, and writing a file whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sim/run/RunResult.h"

namespace tollvane::scenario {

/// The run as the report's JSON document. Source names the scenario it ran.
nlohmann::ordered_json ReportJson(const sim::RunResult &Run, const std::string &Source,
                                  const std::string &Description);

/// The summary's lines on the record-region protocols, as a later boot component finds them:
/// per protocol whether it is installed, and each entry in use with its copy's address, size,
/// SHA-256 and, for a CPU copy, how it compares with the planted record.
std::string RecordRegionSummary(const sim::RunResult &Run);

/// The summary's lines on the sockets' Trelm functions: the registers and the watcher block before
/// the entry and after it (one value when it did not change), the crash log's state after it, and
/// a line for each valid record the driver never read ("socket 1 entry 0: planted, never read:
/// still in the hardware").
std::string TrelmSummary(const sim::RunResult &Run);

/// The summary's lines on the chipset's crash log: the discovery header the PMC reports, the
/// SSRAM function's registers before the entry and after it, the crash log's state after it, and
/// a line for each valid record the driver never read ("chipset region 2: planted, never read:
/// still in the hardware").
std::string VekSummary(const sim::RunResult &Run);

/// A decoded Boot Error Region as JSON: its length, its blocks with their sections, the bytes
/// after them that hold no block.
nlohmann::ordered_json BertRegionJson(const sim::BertRegion &Region);

/// A decoded Boot Error Region as lines of text, each indented by Indent: per block its header
/// fields, per section its type, severity, FRU text, length and SHA-256.
std::string BertRegionText(const sim::BertRegion &Region, const std::string &Indent);

/// The report's `bert` member for a run whose companion driver ran: its status, the ACPI tables
/// installed, the BERT and its decoded region. Null when the companion did not run.
nlohmann::ordered_json BertJson(const sim::RunResult &Run);

/// The summary's lines on the companion and its BERT; empty when the companion did not run.
std::string BertSummary(const sim::RunResult &Run);

/// The run's report as the text of the report file, the same bytes as ReportText(ReportJson(...))
/// with the members of Appended (when it is an object) after the run's, written without building
/// the tree.
std::string ReportText(const sim::RunResult &Run, const std::string &Source, const std::string &Description,
                       const nlohmann::ordered_json &Appended = nullptr);

/// The report as the text of the report file: indented JSON and a final line break. Bytes of the
/// log that are not UTF-8 (a driver printing raw bytes) become U+FFFD, so any run has a report.
std::string ReportText(const nlohmann::ordered_json &Report);

/// Writes Contents to Path through a temporary file in the same directory that is renamed over
/// Path once complete, so Path holds either the old contents or all of the new ones. Throws
/// std::runtime_error naming the path and the reason.
void WriteFileAtomically(const std::filesystem::path &Path, std::string_view Contents);

}  // namespace tollvane::scenario
