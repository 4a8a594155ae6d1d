/*
 * Walks a Boot Error Region block by block, and each block entry by entry, checking lengths
 * against the bytes that remain before reading what they cover. DecodeBertRegion decides where the
 * walk stops, DecodeBlock checks one block and steps over its entries, and DecodeSection copies
 * out an entry already known to fit. The listed blocks share one budget of kept entries; once it
 * is spent, entries are only checked and counted. The first broken rule throws, so a caller gets
 * either the whole region or nothing.
 */
#include "sim/consumers/Bert.h"

#include <cstring>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/consumers/RecordRegionConsumer.h"

#include <Guid/CrashLogCperSection.h>
#include <IndustryStandard/Cper.h>

namespace tollvane::sim {

namespace {

constexpr uint64_t kBlockHeader = sizeof(EFI_ACPI_GENERIC_ERROR_STATUS_BLOCK);
constexpr uint64_t kEntryHeader = sizeof(EFI_ACPI_GENERIC_ERROR_DATA_ENTRY);
// Entries before revision 3 have no timestamp, so their header is shorter and their data starts
// sooner.
constexpr uint64_t kOldEntryHeader = EFI_ACPI_GENERIC_ERROR_DATA_ENTRY_SIZE_BEFORE_0300;

/// Little-endian reads from a region whose bounds the caller has checked.
template <typename T>
T Read(std::span<const uint8_t> Region, uint64_t At) {
  T value{};
  // Copying avoids any need for alignment: after a 20-byte block header, the first entry's 64-bit
  // timestamp lies at 20 + 64 = 84, which is no multiple of 8.
  std::memcpy(&value, Region.data() + At, sizeof value);
  return value;
}

/// The FRU text up to its first NUL, every byte that is not printable ASCII written as \xNN.
std::string FruText(std::span<const uint8_t> Bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t c : Bytes) {
    if (c == 0) break;
    // The backslash is escaped as well, so an escape in the result cannot be mistaken for text
    // that was in the field. A line feed becomes \x0A and a backslash \x5C.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += kDigits[c >> 4];
      text += kDigits[c & 0xF];
    }
  }
  return text;
}

std::string Plural(uint64_t Count, const char *One, const char *Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

/// The entry at At, whose header of Header bytes and data its caller has checked lie inside its
/// block.
BertSection DecodeSection(std::span<const uint8_t> Region, uint64_t At, uint64_t Header) {
  BertSection s;
  s.offset = At;
  s.revision = Read<uint16_t>(Region, At + 20);
  EFI_GUID guid;
  std::memcpy(&guid, Region.data() + At, sizeof guid);
  s.type = GuidText(guid);
  if (std::memcmp(&guid, &gCpuCrashLogCperSectionGuid, sizeof guid) == 0) s.typeName = "CpuCrashLog";
  if (std::memcmp(&guid, &gVekCrashLogCperSectionGuid, sizeof guid) == 0) s.typeName = "VekCrashLog";
  s.severity = Read<uint32_t>(Region, At + 16);
  s.validationBits = Read<uint8_t>(Region, At + 22);
  s.flags = Read<uint8_t>(Region, At + 23);
  s.length = Read<uint32_t>(Region, At + 24);
  if (s.validationBits & EFI_ACPI_GENERIC_ERROR_DATA_FRU_ID_VALID) {
    s.fruId.emplace();
    std::memcpy(s.fruId->data(), Region.data() + At + 28, 16);
  }
  if (s.validationBits & EFI_ACPI_GENERIC_ERROR_DATA_FRU_STRING_VALID) {
    s.fruText = FruText(Region.subspan(At + 44, EFI_ACPI_GENERIC_ERROR_DATA_FRU_TEXT_SIZE));
  }
  // In an older entry offset 64 is already the start of the data, so the timestamp bit is ignored
  // there.
  if (Header == kEntryHeader && (s.validationBits & EFI_ACPI_GENERIC_ERROR_DATA_TIMESTAMP_VALID)) {
    s.timestamp = Read<uint64_t>(Region, At + 64);
  }
  // DecodeBlock has compared this length with the bytes left in the block, so the subspan stays
  // inside the region.
  const auto data = Region.subspan(At + Header, s.length);
  s.data.assign(data.begin(), data.end());
  s.sha256 = Sha256Hex(data);
  return s;
}

/// What DecodeBlock walked: the block's length in the region and how many entries it holds.
struct Walked {
  uint64_t length = 0;
  uint64_t sections = 0;
};

/// Decodes the block at At, whose header lies inside Region, keeping its entries in
/// Block.sections while Budget lasts (each kept entry takes one); the rest are checked and counted
/// only, without their type text, FRU text, hash or data.
Walked DecodeBlock(std::span<const uint8_t> Region, uint64_t At, uint64_t Index, BertBlock &Block,
                   uint64_t &Budget) {
  // Built only for a refusal: a region of millions of blocks walks every one.
  const auto fail = [&](uint64_t Offset, const std::string &What) -> void {
    // The first block goes unnumbered in messages; the second one's begin with "block 1: ".
    throw BertFormatError(Offset, (Index == 0 ? "" : "block " + std::to_string(Index) + ": ") + What);
  };
  // The caller's loop enters only with a whole block header left, so remain - kBlockHeader below
  // cannot wrap.
  const uint64_t remain = Region.size() - At;
  Block.offset = At;
  Block.blockStatus = Read<uint32_t>(Region, At);
  Block.rawDataOffset = Read<uint32_t>(Region, At + 4);
  Block.rawDataLength = Read<uint32_t>(Region, At + 8);
  Block.dataLength = Read<uint32_t>(Region, At + 12);
  Block.errorSeverity = Read<uint32_t>(Region, At + 16);
  Block.cleared = Block.blockStatus == 0;
  // kBlockHeader is 64 bits wide, so the sum does not overflow even for a Data Length of
  // 0xFFFFFFFF.
  if (kBlockHeader + Block.dataLength > remain) {
    fail(At + 12, "Data Length " + Hex(Block.dataLength) + " runs past the end of the region (" +
                      Hex(remain - kBlockHeader) + " bytes follow the block header)");
  }
  Walked walked;
  walked.length = kBlockHeader + Block.dataLength;
  // With no raw data the offset is ignored, whatever it holds.
  if (Block.rawDataLength != 0) {
    if (Block.rawDataOffset < walked.length) {
      fail(At + 4, "Raw Data Offset " + Hex(Block.rawDataOffset) +
                       " lies inside the block's header and error data, which end at " + Hex(walked.length));
    }
    if (uint64_t{Block.rawDataOffset} + Block.rawDataLength > remain) {
      fail(At + 8, "Raw Data Length " + Hex(Block.rawDataLength) + " at Raw Data Offset " +
                       Hex(Block.rawDataOffset) + " runs past the end of the region (" + Hex(remain) +
                       " bytes from the block's start)");
    }
    // Raw Data Offset counts from the block's start, and a gap before the raw data belongs to the
    // block. With Data Length 0x40 the error data ends at 0x54; raw data of 0x10 bytes at 0x60
    // makes the block 0x70 long.
    walked.length = uint64_t{Block.rawDataOffset} + Block.rawDataLength;
  }

  const uint64_t end = At + kBlockHeader + Block.dataLength;
  uint64_t p = At + kBlockHeader;
  while (p < end) {
    const auto name = [&] { return "section " + std::to_string(walked.sections) + ": "; };
    const uint64_t left = end - p;
    // The shorter header is required first because the revision, needed to choose the real header
    // size, lies inside it.
    if (left < kOldEntryHeader) {
      fail(p, name() + Plural(left, "byte is", "bytes are") +
                  " left of the block's error data, too few for a Generic Error Data Entry (" +
                  std::to_string(kOldEntryHeader) + " bytes at least)");
    }
    const uint16_t revision = Read<uint16_t>(Region, p + 20);
    // The high byte is the major revision: 0x201 takes the older header, 0x300 the longer one, and
    // 0x400 is refused because its layout is unknown here.
    if ((revision >> 8) > 3) {
      fail(p + 20, name() + "Revision " + Hex(revision) +
                       " is not a Generic Error Data Entry revision this decoder knows (0x300 and earlier)");
    }
    const uint64_t header = (revision >> 8) >= 3 ? kEntryHeader : kOldEntryHeader;
    if (left < header) {
      fail(p, name() + Plural(left, "byte is", "bytes are") +
                  " left of the block's error data, too few for a " +
                  "Generic Error Data Entry of revision " + Hex(revision) + " (" + std::to_string(header) +
                  " bytes)");
    }
    const uint32_t length = Read<uint32_t>(Region, p + 24);
    // Comparing with what is left, instead of adding to p, cannot wrap, since left is at least
    // header by now.
    if (length > left - header) {
      fail(p + 24, name() + "Error Data Length " + Hex(length) + " runs past the block's error data (" +
                       Hex(left - header) + " bytes follow the entry's header)");
    }
    if (Budget != 0) {
      --Budget;
      Block.sections.push_back(DecodeSection(Region, p, header));
    }
    ++walked.sections;
    // Each step moves by at least a header, so the loop ends even when entries carry no data.
    p += header + length;
  }
  const uint32_t counted =
      (Block.blockStatus & EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_MASK) >> EFI_ACPI_BLOCK_STATUS_ENTRY_COUNT_SHIFT;
  // A block with raw data alone holds no entries, so its status must count zero.
  if (!Block.cleared && counted != walked.sections) {
    fail(At, "Block Status " + Hex(Block.blockStatus) + " counts " +
                 Plural(counted, "Generic Error Data Entry", "Generic Error Data Entries") +
                 ", its error data holds " + std::to_string(walked.sections));
  }
  Block.sectionsNotListed = walked.sections - Block.sections.size();
  return walked;
}

}  // namespace

BertFormatError::BertFormatError(uint64_t Offset, const std::string &What)
    : std::runtime_error("offset " + Hex(Offset) + ": " + What), offset_(Offset) {}

BertRegion DecodeBertRegion(std::span<const uint8_t> Region) {
  BertRegion region;
  region.length = Region.size();
  // Only a region too short from the start is refused; a short remainder after a block counts as
  // unused. A region of zeros at least one header long decodes to no blocks.
  if (Region.size() < kBlockHeader) {
    throw BertFormatError(0, "the region is " + Plural(Region.size(), "byte", "bytes") +
                                 ", shorter than a Generic Error Status Block (" +
                                 std::to_string(kBlockHeader) + " bytes)");
  }
  uint64_t at = 0;
  uint64_t budget = kBertListedSections;
  uint64_t walked = 0;
  // Blocks follow each other until one holds no error record, as operating systems read a region:
  // a block whose status is zero ends it, unless it still has error data, which is a block an
  // operating system has read and cleared.
  while (Region.size() - at >= kBlockHeader &&
         (Read<uint32_t>(Region, at) != 0 || Read<uint32_t>(Region, at + 12) != 0)) {
    BertBlock block;
    const bool listed = walked < kBertListedBlocks;
    // Blocks past the listing bound get this zero budget, so they store no entries and leave the
    // shared budget untouched.
    uint64_t none = 0;
    const Walked w = DecodeBlock(Region, at, walked, block, listed ? budget : none);
    // The length is at least a block header and at most what remained, so the walk advances and
    // Region.size() - at never wraps.
    at += w.length;
    ++walked;
    if (listed) {
      region.sectionsNotListed += block.sectionsNotListed;
      region.blocks.push_back(std::move(block));
    } else {
      ++region.blocksNotListed;
      // An unlisted block is dropped, so its whole entry count is added here.
      region.sectionsNotListed += w.sections;
    }
  }
  // The block that ended the walk is included: one block of 0x70 bytes in a region of 0x100 leaves
  // 0x90 unused.
  region.unusedBytes = Region.size() - at;
  return region;
}

std::string SeverityName(uint32_t Severity) {
  switch (Severity) {
    case EFI_ACPI_ERROR_SEVERITY_RECOVERABLE:
      return "recoverable";
    case EFI_ACPI_ERROR_SEVERITY_FATAL:
      return "fatal";
    case EFI_ACPI_ERROR_SEVERITY_CORRECTED:
      return "corrected";
    case EFI_ACPI_ERROR_SEVERITY_NONE:
      return "none";
  }
  return "unknown (" + std::to_string(Severity) + ")";
}

std::optional<uint32_t> SeverityValue(const std::string &Name) {
  // Asking SeverityName for each value keeps the two functions in step. The loop relies on "none"
  // being the highest severity; a higher one would not be found. "corrected" matches at 2, while
  // "unknown (4)" matches nothing.
  for (uint32_t s = 0; s <= EFI_ACPI_ERROR_SEVERITY_NONE; ++s) {
    if (SeverityName(s) == Name) return s;
  }
  return std::nullopt;
}

}  // namespace tollvane::sim
