// The bench's reading of the companion's BERT: what it checks of the table and of where the
// region lies, each broken rule a "bert" finding.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/consumers/BertConsumer.h"
#include "sim/machine/Memory.h"

#include <IndustryStandard/Acpi.h>
#include <Uefi.h>

namespace tollvane::sim {
namespace {

// The top bit marks an error in a 64-bit EFI_STATUS, and code 14 is EFI_NOT_FOUND. The last test
// reads the name back.
constexpr uint64_t kNotFound = 0x800000000000000EULL;

/// A BERT pointing at Region of Length bytes, revision Revision.
AcpiTable Bert(uint64_t Region, uint32_t Length, uint8_t Revision = 1) {
  // Value-initialised, so the fields not set below are zero and not leftovers from the stack.
  EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER t{};
  t.Header.Signature = EFI_ACPI_BOOT_ERROR_RECORD_TABLE_SIGNATURE;
  t.Header.Length = sizeof t;
  t.Header.Revision = Revision;
  t.BootErrorRegionLength = Length;
  t.BootErrorRegion = Region;
  // The first value is the table's key, the one the finding about a second BERT names.
  AcpiTable table{1, "BERT", {}, true};
  const auto *bytes = reinterpret_cast<const uint8_t *>(&t);
  // The reader gets the table as raw bytes, the way it lies in memory, so a case can cut it short.
  table.bytes.assign(bytes, bytes + sizeof t);
  return table;
}

class BertConsumer : public testing::Test {
 protected:
  /// A page of Type holding a region of one block with no section and Status as Block Status.
  uint64_t Region(uint32_t Type, uint32_t Status = 0x1, uint32_t DataLength = 0) {
    uint64_t address = 0;
    // Region gets a whole page although the block header takes 20 bytes. A region length up to
    // 0x1000 therefore stays inside the allocation, and Type is what the reader finds as the
    // memory type of the pages.
    EXPECT_EQ(pages_.Allocate(AllocateType::AnyPages, Type, 1, address, true), status::kSuccess);
    // The address is usable as a pointer in this process. Zeroing the page makes whatever follows
    // the header predictable, such as the entry built in the zero status case.
    std::memset(reinterpret_cast<void *>(address), 0, kPageSize);
    // In order: Block Status, Raw Data Offset, Raw Data Length, Data Length and Error Severity.
    // The default status 0x1 has an entry count of 0 in the bits from 4 up, which agrees with a
    // Data Length of 0.
    const uint32_t header[5] = {Status, 0, 0, DataLength, 1};
    std::memcpy(reinterpret_cast<void *>(address), header, sizeof header);
    return address;
  }
  // Hands the decoded view back through View and the findings as "kind: detail", so one string
  // comparison covers both parts.
  std::vector<std::string> Findings(uint64_t Status, const std::vector<AcpiTable> &Tables, BertView &View) {
    std::vector<Finding> findings;
    View = ReadBert(Status, Tables, pages_, findings);
    std::vector<std::string> out;
    for (const auto &f : findings) out.push_back(f.kind + ": " + f.detail);
    return out;
  }

  // Declared before pages_, so it is constructed first and destroyed last.
  RamArena arena_;
  PageAllocator pages_;
};

TEST_F(BertConsumer, ASoundTableIsReadWithoutFindings) {
  const uint64_t region = Region(EfiReservedMemoryType);
  BertView view;
  // 20 bytes are exactly one block header without data, the smallest region that decodes.
  EXPECT_TRUE(Findings(0, {Bert(region, 20)}, view).empty());
  EXPECT_TRUE(view.installed);
  EXPECT_EQ(view.regionMemoryType, uint32_t{EfiReservedMemoryType});
  ASSERT_TRUE(view.region);
  EXPECT_EQ(view.region->blocks.size(), 1U);
  EXPECT_EQ(view.regionBytes.size(), 20U);
}

TEST_F(BertConsumer, EachBrokenRuleIsAFinding) {
  struct Case {
    const char *what;
    uint64_t status;
    std::vector<AcpiTable> tables;
    std::string finding;
  };
  const uint64_t reserved = Region(EfiReservedMemoryType);
  const uint64_t reclaim = Region(EfiACPIReclaimMemory);
  // Status 0x11 counts one entry and the Data Length claims 100 bytes (0x64), but the table gives
  // the region just 20, so no byte is left after the header.
  const uint64_t cut = Region(EfiReservedMemoryType, 0x11, 100);
  // A block whose status the companion left zero over one entry of revision 0x300 without data.
  const uint64_t zeroStatus = Region(EfiReservedMemoryType, 0, 72);
  const uint16_t revision = 0x300;
  // 20 bytes of block header, then the Revision field at offset 20 of the entry.
  std::memcpy(reinterpret_cast<void *>(zeroStatus + 20 + 20), &revision, sizeof revision);
  AcpiTable shortTable = Bert(reserved, 20);
  // Eight bytes less than the 48 of the full table, which cuts off the end of its fields.
  shortTable.bytes.resize(40);
  // Each row breaks one rule and keeps the others, so exactly one finding is expected. For
  // example, 0x1001 is one byte more than the page that holds the region, and the reclaim memory
  // row has a region that decodes without trouble.
  const Case cases[] = {
      {"success without a table", 0, {}, "bert: the companion returned EFI_SUCCESS but installed no BERT"},
      {"an error with a table",
       kNotFound,
       {Bert(reserved, 20)},
       "bert: the companion returned EFI_NOT_FOUND after installing a BERT"},
      {"two tables",
       0,
       {Bert(reserved, 20), Bert(reserved, 20)},
       "bert: a second BERT was installed (key 1)"},
      {"a short table", 0, {shortTable}, "bert: the BERT is 40 bytes, shorter than the table (48 bytes)"},
      {"another revision", 0, {Bert(reserved, 20, 2)}, "bert: the BERT has revision 2, not 1"},
      {"reclaim memory",
       0,
       {Bert(reclaim, 20)},
       "bert: the Boot Error Region lies in pages of memory type 9, not EfiReservedMemoryType (0)"},
      {"past its allocation",
       0,
       {Bert(reserved, 0x1001)},
       "bert: the Boot Error Region at " + Hex(reserved) +
           ", 0x1001 bytes, does not lie inside one allocation"},
      {"outside every allocation",
       0,
       {Bert(0x10, 20)},
       "bert: the Boot Error Region at 0x10, 0x14 bytes, does not lie inside one allocation"},
      {"a zero Block Status over error data",
       0,
       {Bert(zeroStatus, 92)},
       "bert: the Boot Error Region's block at 0x0 has Block Status 0: an operating system stops there and "
       "sees none of its records"},
      {"a region that does not decode",
       0,
       {Bert(cut, 20)},
       "bert: the Boot Error Region cannot be decoded: offset 0xC: Data Length 0x64 runs past the end of the "
       "region (0x0 bytes follow the block header)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BertView view;
    const auto findings = Findings(c.status, c.tables, view);
    // Stops at a wrong count, as findings[0] may not exist. The message lists what was found
    // instead.
    ASSERT_EQ(findings.size(), 1U) << testing::PrintToString(findings);
    EXPECT_EQ(findings[0], c.finding);
  }
}

// An error status and no table agree with each other. A finding is due when the two contradict, as
// in the first two rows above.
TEST_F(BertConsumer, NoTableAfterAnErrorIsNoFinding) {
  BertView view;
  EXPECT_TRUE(Findings(kNotFound, {}, view).empty());
  EXPECT_FALSE(view.installed);
  EXPECT_EQ(view.statusName, "EFI_NOT_FOUND");
}

}  // namespace
}  // namespace tollvane::sim
