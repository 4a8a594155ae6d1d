// The Boot Error Record Table on the bench: the ACPI tables a run installed, and the Boot Error
// Region decoded as an operating system reads it (what /sys/firmware/acpi/tables/data/BERT holds
// on a running machine).
//
// The decoder takes any bytes. A region it cannot read whole is refused with BertFormatError,
// whose message names what is wrong and the offset in the region where it is; it never reads
// outside the bytes it is given.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tollvane::sim {

/// One ACPI table a run installed through the ACPI table protocol, as it was handed over.
struct AcpiTable {
  uint64_t key = 0;
  std::string signature;  ///< the first four bytes as text, non-printable bytes as '?'
  std::vector<uint8_t> bytes;
  /// The bytes sum to zero modulo 256.
  bool checksumValid = false;
};

/// One Generic Error Data Entry and its data.
struct BertSection {
  uint64_t offset = 0;   ///< of the entry's header in the region
  std::string type;      ///< the section type GUID's registry text
  std::string typeName;  ///< "CpuCrashLog", "VekCrashLog", or empty for a type of another maker
  uint32_t severity = 0;
  uint16_t revision = 0;
  uint8_t validationBits = 0;
  uint8_t flags = 0;
  std::optional<std::array<uint8_t, 16>> fruId;  ///< when its validation bit is set
  std::optional<std::string> fruText;            ///< when its validation bit is set, up to the first NUL
  std::optional<uint64_t> timestamp;             ///< when its validation bit is set
  uint32_t length = 0;                           ///< Error Data Length
  std::string sha256;                            ///< of the data, lower-case hex
  std::vector<uint8_t> data;
};

/// One Generic Error Status Block.
struct BertBlock {
  uint64_t offset = 0;
  uint32_t blockStatus = 0;
  uint32_t rawDataOffset = 0;
  uint32_t rawDataLength = 0;
  uint32_t dataLength = 0;
  uint32_t errorSeverity = 0;
  /// Block Status zero over error data: an operating system has read the block and cleared its
  /// status (Linux does so to every block it reads at boot, in the region itself, so a region
  /// copied from its /sys/firmware/acpi/tables/data/BERT has every block cleared). Its entries are
  /// decoded all the same; the status no longer counts them.
  bool cleared = false;
  std::vector<BertSection> sections;
  /// Entries of the block walked and checked but not kept in `sections` (see kBertListedSections).
  uint64_t sectionsNotListed = 0;
};

/// A decode keeps at most the first kBertListedBlocks blocks and, across them, the first
/// kBertListedSections entries: a region holds a few records, but a file of any content must not
/// make the decoder or its output grow past a bound. Every block and entry after them is still
/// walked and checked, and counted.
inline constexpr uint64_t kBertListedBlocks = 1024;
inline constexpr uint64_t kBertListedSections = 4096;

/// A decoded Boot Error Region: its blocks in order, up to the first whose Block Status and Data
/// Length are both zero (no further error records) or the end, as far as the listing bounds keep
/// them.
struct BertRegion {
  uint64_t length = 0;
  std::vector<BertBlock> blocks;
  /// Blocks after `blocks` that were walked and checked but not kept, and the entries of the
  /// region not kept (in those blocks or in kept ones).
  uint64_t blocksNotListed = 0;
  uint64_t sectionsNotListed = 0;
  /// Bytes after the last block that hold no block (a block of status zero, or fewer bytes than a
  /// block header).
  uint64_t unusedBytes = 0;
};

/// What the bench found of the BERT after the companion driver ran.
struct BertView {
  /// The companion's entry returned this.
  uint64_t status = 0;
  std::string statusName;
  /// A table with the signature "BERT" was installed.
  bool installed = false;
  uint8_t tableRevision = 0;
  bool checksumValid = false;
  uint64_t regionAddress = 0;
  uint32_t regionLength = 0;
  /// The memory type of the allocation holding the region, when it lies in one.
  std::optional<uint32_t> regionMemoryType;
  /// The region decoded, or why it could not be (then the refusal's text).
  std::optional<BertRegion> region;
  std::string error;
  /// The region's bytes as the bench read them (empty when they lie outside every allocation).
  std::vector<uint8_t> regionBytes;
};

/// A Boot Error Region that cannot be decoded whole.
class BertFormatError : public std::runtime_error {
 public:
  BertFormatError(uint64_t Offset, const std::string &What);
  uint64_t Offset() const { return offset_; }

 private:
  uint64_t offset_;
};

/// Decodes Region. Throws BertFormatError ("offset 0x14: section 0: ...") for a region shorter
/// than a block header, a block whose Data Length or raw data runs past the region, a block whose
/// Block Status counts another number of entries than its data holds, an entry whose header or
/// data runs past its block's data, and an entry of an unknown revision; the blocks and entries it
/// does not keep are checked all the same. Time and memory are linear in the region's size.
BertRegion DecodeBertRegion(std::span<const uint8_t> Region);

/// "fatal", "recoverable", "corrected", "none", or "unknown (N)".
std::string SeverityName(uint32_t Severity);
/// The severity of a name SeverityName gives (not "unknown"), or nullopt.
std::optional<uint32_t> SeverityValue(const std::string &Name);

}  // namespace tollvane::sim
