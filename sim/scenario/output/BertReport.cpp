// The companion driver's BERT in the report and the summary, and a decoded Boot Error Region as
// JSON and as text (also what `tollvane-sim bert` prints).

#include <sstream>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/consumers/Bert.h"

#include <IndustryStandard/Cper.h>

namespace tollvane::scenario {

namespace {

using sim::Hex;

// Writes the bytes in stored order, high digit first, without separators or GUID field swapping:
// 0x0A becomes "0a" and 16 bytes give 32 digits.
std::string HexBytes(const std::array<uint8_t, 16> &Bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : Bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

/// "uncorrectable, multiple uncorrectable, 3 entries".
std::string BlockStatusText(uint32_t Status) {
  // A decoded block of status zero holds error data: what an operating system leaves of a block
  // it has read.
  if (Status == 0) return "cleared: read by an operating system";
  std::string text;
  // Puts the comma before each word but the first, so the flag tests below can append in any
  // combination.
  const auto add = [&](const std::string &Word) { text += (text.empty() ? "" : ", ") + Word; };
  if (Status & EFI_ACPI_BLOCK_STATUS_UNCORRECTABLE_VALID) add("uncorrectable");
  if (Status & EFI_ACPI_BLOCK_STATUS_CORRECTABLE_VALID) add("correctable");
  if (Status & EFI_ACPI_BLOCK_STATUS_MULTIPLE_UNCORRECTABLE) add("multiple uncorrectable");
  if (Status & EFI_ACPI_BLOCK_STATUS_MULTIPLE_CORRECTABLE) add("multiple correctable");
  // The count sits above the four flag bits. A status of 0x35 has bits 0 and 2 set and a count of
  // 3, which gives the text in the comment above this function.
  const uint32_t count =
      (Status & EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_MASK) >> EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_SHIFT;
  // Added even for a count of 0, so a status that is not zero never yields an empty text.
  add(std::to_string(count) + (count == 1 ? " entry" : " entries"));
  return text;
}

// Only exactly 1 takes the singular; 0 reads "0 more blocks".
std::string Count(uint64_t N, const char *One, const char *Many) {
  return std::to_string(N) + " " + (N == 1 ? One : Many);
}

// The names are indexed by the UEFI memory type's value, so their order must follow that
// enumeration. Type 10 is EfiACPIMemoryNVS; 11 and above fall back to the number, as in "memory
// type 11".
std::string MemoryTypeName(uint32_t Type) {
  static constexpr const char *kNames[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",          "EfiBootServicesCode",
      "EfiBootServicesData",   "EfiRuntimeServicesCode", "EfiRuntimeServicesData", "EfiConventionalMemory",
      "EfiUnusableMemory",     "EfiACPIReclaimMemory",   "EfiACPIMemoryNVS"};
  return Type < std::size(kNames) ? kNames[Type] : "memory type " + std::to_string(Type);
}

}  // namespace

// Builds from the inside out, sections into a block and blocks into the region, moving each
// finished array into its parent. The ordered JSON type keeps keys in insertion order, so the
// order of the statements here is the order in the report.
nlohmann::ordered_json BertRegionJson(const sim::BertRegion &Region) {
  auto blocks = nlohmann::ordered_json::array();
  for (const auto &b : Region.blocks) {
    auto sections = nlohmann::ordered_json::array();
    for (const auto &s : b.sections) {
      // Offsets, revisions and bit fields go out as hex strings, while lengths and severities stay
      // plain numbers; a reader of the JSON has to expect both forms.
      nlohmann::ordered_json section = {{"offset", Hex(s.offset)},
                                        {"type", s.type},
                                        {"typeName", s.typeName},
                                        {"severity", s.severity},
                                        {"severityName", sim::SeverityName(s.severity)},
                                        {"revision", Hex(s.revision)},
                                        {"validationBits", Hex(s.validationBits)},
                                        {"flags", Hex(s.flags)}};
      // The FRU id, FRU text and timestamp are optional in the decoded section. A missing one
      // leaves its key out instead of writing null.
      if (s.fruId) section["fruId"] = HexBytes(*s.fruId);
      if (s.fruText) section["fruText"] = *s.fruText;
      if (s.timestamp) section["timestamp"] = Hex(*s.timestamp);
      section["length"] = s.length;
      section["sha256"] = s.sha256;
      sections.push_back(std::move(section));
    }
    nlohmann::ordered_json block = {{"offset", Hex(b.offset)},
                                    {"blockStatus", Hex(b.blockStatus)},
                                    {"rawDataOffset", Hex(b.rawDataOffset)},
                                    {"rawDataLength", b.rawDataLength},
                                    {"dataLength", b.dataLength},
                                    {"errorSeverity", b.errorSeverity},
                                    {"severityName", sim::SeverityName(b.errorSeverity)},
                                    {"sections", std::move(sections)}};
    // The key appears only when sections of this block were left out; without it the block's list
    // is complete.
    if (b.sectionsNotListed != 0) block["sectionsNotListed"] = b.sectionsNotListed;
    blocks.push_back(std::move(block));
  }
  nlohmann::ordered_json out = {
      {"length", Region.length}, {"blocks", std::move(blocks)}, {"unusedBytes", Region.unusedBytes}};
  // Marks a shortened list and states the limits with it, so that a reader does not take the
  // listed blocks for the whole region.
  if (Region.blocksNotListed != 0 || Region.sectionsNotListed != 0) {
    out["notListed"] = {
        {"blocks", Region.blocksNotListed},
        {"sections", Region.sectionsNotListed},
        {"listedAtMost", {{"blocks", sim::kBertListedBlocks}, {"sections", sim::kBertListedSections}}}};
  }
  return out;
}

// Each line starts with Indent, which lets BertSummary nest this text under its own heading. The
// details mirror BertRegionJson, but zero flags and empty raw data are left out here.
std::string BertRegionText(const sim::BertRegion &Region, const std::string &Indent) {
  std::ostringstream out;
  // Does not return early: a region without blocks can still have unlisted or unused bytes to
  // report below.
  if (Region.blocks.empty()) out << Indent << "no error records\n";
  for (size_t i = 0; i < Region.blocks.size(); ++i) {
    const auto &b = Region.blocks[i];
    out << Indent << "block " << i << " at " << Hex(b.offset) << ": Block Status " << Hex(b.blockStatus)
        << " (" << BlockStatusText(b.blockStatus) << "), severity " << sim::SeverityName(b.errorSeverity)
        << ", " << b.dataLength << " bytes of error data";
    if (b.rawDataLength != 0)
      out << ", " << b.rawDataLength << " bytes of raw data at " << Hex(b.rawDataOffset);
    if (b.sectionsNotListed != 0)
      out << ", " << Count(b.sectionsNotListed, "more section", "more sections") << " not listed";
    out << '\n';
    for (size_t j = 0; j < b.sections.size(); ++j) {
      const auto &s = b.sections[j];
      // A section type without a known name is shown by its type alone; a known one shows the name
      // with the type in parentheses.
      out << Indent << "  section " << j << ": "
          << (s.typeName.empty() ? s.type : s.typeName + " (" + s.type + ")") << ", "
          << sim::SeverityName(s.severity) << ", revision " << Hex(s.revision);
      if (s.flags != 0) out << ", flags " << Hex(s.flags);
      if (s.fruText) out << ", FRU \"" << *s.fruText << '"';
      if (s.fruId) out << ", FRU id " << HexBytes(*s.fruId);
      if (s.timestamp) out << ", timestamp " << Hex(*s.timestamp);
      out << ", " << s.length << (s.length == 1 ? " byte" : " bytes") << ", sha256 " << s.sha256 << '\n';
    }
  }
  // Either count brings up the line, and both are then printed, so it can read "0 more blocks and
  // 3 more sections".
  if (Region.blocksNotListed != 0 || Region.sectionsNotListed != 0) {
    out << Indent << Count(Region.blocksNotListed, "more block", "more blocks") << " and "
        << Count(Region.sectionsNotListed, "more section", "more sections")
        << " are not listed: a decode lists at most the first " << sim::kBertListedBlocks << " blocks and "
        << sim::kBertListedSections << " sections\n";
  }
  if (Region.unusedBytes != 0)
    out << Indent << Region.unusedBytes << " bytes after the last block hold no block\n";
  return out.str();
}

// Returns JSON null when the run holds no BERT view, which differs from a view whose table was not
// installed: that one still gives the status and the ACPI tables.
nlohmann::ordered_json BertJson(const sim::RunResult &Run) {
  if (!Run.bert) return nullptr;
  const sim::BertView &b = *Run.bert;
  auto tables = nlohmann::ordered_json::array();
  // Taken from the run and not from the BERT view, so the tables are listed even if no BERT was
  // installed.
  for (const auto &t : Run.acpiTables) {
    tables.push_back({{"key", t.key},
                      {"signature", t.signature},
                      {"length", t.bytes.size()},
                      {"checksumValid", t.checksumValid}});
  }
  nlohmann::ordered_json out = {{"status", {{"name", StatusText(b.status)}, {"value", Hex(b.status)}}},
                                {"acpiTables", std::move(tables)},
                                {"installed", b.installed}};
  // The fields below describe an installed table and its region. Leaving them out keeps default
  // values from looking like findings.
  if (!b.installed) return out;
  out["tableRevision"] = b.tableRevision;
  out["checksumValid"] = b.checksumValid;
  out["regionAddress"] = Hex(b.regionAddress);
  out["regionLength"] = b.regionLength;
  // Absent when the region lies in no known allocation, the case BertSummary words as "outside
  // every allocation".
  if (b.regionMemoryType) out["regionMemoryType"] = *b.regionMemoryType;
  // The error and the region are tested separately, so each appears whenever the view holds it.
  if (!b.error.empty()) out["error"] = b.error;
  if (b.region) out["region"] = BertRegionJson(*b.region);
  return out;
}

// The text counterpart of BertJson: an empty string stands for a run without a BERT view, and a
// table that was not installed ends the text after one line.
std::string BertSummary(const sim::RunResult &Run) {
  if (!Run.bert) return {};
  const sim::BertView &b = *Run.bert;
  std::ostringstream out;
  out << "BERT, as the operating system finds it (the companion TollvaneBert returned "
      << StatusText(b.status) << "):\n";
  if (!b.installed) {
    out << "  not installed\n";
    return out.str();
  }
  // The checksum and the region's place are printed before any decoding result, so they show even
  // when the region could not be decoded.
  out << "  installed, checksum " << (b.checksumValid ? "valid" : "WRONG") << ", region at "
      << Hex(b.regionAddress) << ", " << b.regionLength << " bytes"
      << (b.regionMemoryType ? " in " + MemoryTypeName(*b.regionMemoryType) + " pages"
                             : " outside every allocation")
      << '\n';
  if (!b.error.empty()) out << "  region not decoded: " << b.error << '\n';
  if (b.region) out << BertRegionText(*b.region, "  ");
  return out.str();
}

}  // namespace tollvane::scenario
