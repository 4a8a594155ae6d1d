// The companion driver TollvaneBert on planted record-region protocols: the BERT and its Boot
// Error Region byte by byte, the nothing-published and failure paths, and the plan for records
// that exceed the 32-bit lengths of a status block.
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/siblings/AcpiTableProtocol.h"
#include "sim/dxe/DxeEnvironment.h"

#include <Driver/Dxe/TollvaneBert/BootErrorRegion.h>
#include <Driver/Dxe/TollvaneBert/TollvaneBert.h>
#include <Guid/CrashLogCperSection.h>
#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

// The fields are copied out with memcpy because the tests read at arbitrary byte offsets, where a
// cast pointer could be misaligned. The value takes the host's byte order, so the expected numbers
// hold on a little-endian host. U16 and U64 work the same way.
uint32_t U32(const uint8_t *At) {
  uint32_t v;
  std::memcpy(&v, At, 4);
  return v;
}
uint16_t U16(const uint8_t *At) {
  uint16_t v;
  std::memcpy(&v, At, 2);
  return v;
}
uint64_t U64(const uint8_t *At) {
  uint64_t v;
  std::memcpy(&v, At, 8);
  return v;
}

sim::PlatformConfig WithCompanion() {
  sim::PlatformConfig config;
  config.bert.run = true;
  return config;
}

// A test calls Start, fills entries of cpu_ and vek_, publishes them with Plant, then calls
// RunCompanion and inspects Tables, the collected allocations or the log. Entries left untouched
// stay zero, which the driver treats as no copy.
class TollvaneBert : public FirmwareTest {
 protected:
  /// Plants the protocols the driver would have published, as far as a test fills them.
  void Plant(bool Cpu, bool Vek) {
    // A protocol that is not planted stays unpublished even though its structure exists, so a test
    // can tell an absent protocol from one whose entries are all empty.
    if (Cpu) Platform().Environment().InstallPlatformProtocol(gCpuCrashLogRecordRegionProtocolGuid, cpu_);
    if (Vek) Platform().Environment().InstallPlatformProtocol(gVekCrashLogRecordRegionProtocolGuid, vek_);
  }
  // The base Start has to run first, because the pages below come from the environment it sets up.
  // Each call gives fresh, zeroed protocol structures, so a loop over cases must fill its entries
  // again after every Start. copies_ is not cleared here, so its indexes keep counting across
  // calls within one test.
  void Start(const sim::PlatformConfig &Config) {
    FirmwareTest::Start(Config);
    cpu_ = static_cast<CPU_CRASHLOG_RECORD_REGION_PROTOCOL *>(
        Platform().Environment().AllocatePlatformPages(sizeof(*cpu_)));
    vek_ = static_cast<VEK_CRASHLOG_RECORD_REGION_PROTOCOL *>(
        Platform().Environment().AllocatePlatformPages(sizeof(*vek_)));
    std::memset(cpu_, 0, sizeof(*cpu_));
    std::memset(vek_, 0, sizeof(*vek_));
  }
  /// A copy of Size bytes counting up from First, as an entry's buffer.
  CRASHLOG_RECORD_REGION Copy(uint32_t Size, uint8_t First) {
    // The byte pattern wraps at 256: Copy(0x200, 7) runs from 7 up to 255, then on from 0. A
    // second copy goes into copies_, in call order, so that the expected bytes do not depend on
    // the memory the driver reads.
    auto *bytes = static_cast<uint8_t *>(Platform().Environment().AllocatePlatformPages(Size));
    for (uint32_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(First + i);
    copies_.emplace_back(bytes, bytes + Size);
    return {reinterpret_cast<uintptr_t>(bytes), Size, 0};
  }
  EFI_STATUS RunCompanion() { return TollvaneBertEntryPoint(Platform().ImageHandle(), gST); }
  // Needs a platform that has the ACPI table protocol; AcpiTables() can be null, and this
  // dereferences it without a check.
  const std::vector<sim::AcpiTable> &Tables() { return Platform().AcpiTables()->Tables(); }
  /// The allocations of the driver's side still held, of memory type Type.
  size_t HeldOfType(uint32_t Type) {
    // Counts allocations, not pages, so a region of several pages would still add one.
    size_t n = 0;
    for (const auto &a : Collect().allocations) n += a.memoryType == Type ? 1 : 0;
    return n;
  }

  CPU_CRASHLOG_RECORD_REGION_PROTOCOL *cpu_ = nullptr;
  VEK_CRASHLOG_RECORD_REGION_PROTOCOL *vek_ = nullptr;
  // Indexed by the order of the Copy calls, not by the order of the sections in the region.
  std::vector<std::vector<uint8_t>> copies_;
};

TEST_F(TollvaneBert, TheTableAndTheRegionHoldEveryCopyInProtocolOrder) {
  Start(WithCompanion());
  // Planted out of order: the region follows the protocols' order, CPU before chipset.
  vek_->RegionInfo[3] = Copy(8, 0x80);
  cpu_->RegionInfo[2][5] = Copy(20, 0x40);
  cpu_->RegionInfo[0][0] = Copy(12, 0x10);
  Plant(true, true);
  ASSERT_EQ(RunCompanion(), EFI_SUCCESS);

  ASSERT_EQ(Tables().size(), 1U);
  const auto &t = Tables()[0].bytes;
  // A 36-byte ACPI table header, the 4-byte region length at offset 36 and the 8-byte region
  // address at offset 40 make 48 bytes.
  ASSERT_EQ(t.size(), 48U);
  EXPECT_EQ(std::string(t.begin(), t.begin() + 4), "BERT");
  EXPECT_EQ(U32(&t[4]), 48U);
  EXPECT_EQ(t[8], 1) << "revision";
  // The sum is cut to 8 bits at each step and includes the checksum byte itself, so a correct
  // table gives exactly zero.
  uint8_t sum = 0;
  for (uint8_t b : t) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0) << "checksum";
  EXPECT_EQ(std::string(t.begin() + 10, t.begin() + 16), "TOLVAN");
  EXPECT_EQ(std::string(t.begin() + 16, t.begin() + 24), "TOLLVANE");
  EXPECT_EQ(U32(&t[24]), 1U) << "OEM revision";
  EXPECT_EQ(std::string(t.begin() + 28, t.begin() + 32), "TLVN");
  EXPECT_EQ(U32(&t[32]), 1U) << "creator revision";
  const uint32_t length = U32(&t[36]);
  const uint64_t address = U64(&t[40]);
  // A 20-byte block header, three 72-byte section headers and 40 bytes of copies give 276 bytes,
  // which is why a single page is enough below.
  EXPECT_EQ(length, 20U + 3 * 72 + 12 + 20 + 8);
  EXPECT_EQ(address % 0x1000, 0U);

  bool reserved = false;
  for (const auto &a : Collect().allocations) {
    if (a.address == address) reserved = a.memoryType == EfiReservedMemoryType && !a.pool && a.pages == 1;
  }
  EXPECT_TRUE(reserved) << "the region is one page of EfiReservedMemoryType";

  const auto *r = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address));
  // The entry count starts at bit 4, so three sections give 0x1 + 0x4 + 0x30 = 0x35.
  EXPECT_EQ(U32(r + 0), 0x1U | 0x4U | (3U << 4)) << "uncorrectable, multiple uncorrectable, 3 entries";
  EXPECT_EQ(U32(r + 4), 0U);
  EXPECT_EQ(U32(r + 8), 0U);
  // The data length leaves out the 20-byte block header: 276 - 20 = 256.
  EXPECT_EQ(U32(r + 12), length - 20);
  EXPECT_EQ(U32(r + 16), 1U) << "fatal";

  struct Expected {
    const EFI_GUID *type;
    const char *fru;
    size_t copy;
  };
  // The last member is the index into copies_, which links each section to the Copy call that
  // produced its data.
  const Expected sections[] = {{&gCpuCrashLogCperSectionGuid, "Socket 0 Entry 0", 2},
                               {&gCpuCrashLogCperSectionGuid, "Socket 2 Entry 5", 1},
                               {&gVekCrashLogCperSectionGuid, "Chipset Region 3", 0}};
  // Sections follow each other without padding. With data of 12, 20 and 8 bytes they start at 20,
  // 104 and 196, and the walk ends at 276.
  size_t at = 20;
  for (const Expected &e : sections) {
    SCOPED_TRACE(e.fru);
    const uint8_t *s = r + at;
    EXPECT_EQ(std::memcmp(s, e.type, 16), 0) << "section type";
    EXPECT_EQ(U32(s + 16), 1U) << "fatal";
    EXPECT_EQ(U16(s + 20), 0x300) << "revision";
    EXPECT_EQ(s[22], 0x02) << "FRU text valid only";
    EXPECT_EQ(s[23], 0x00) << "flags";
    const auto &copy = copies_[e.copy];
    EXPECT_EQ(U32(s + 24), copy.size());
    EXPECT_EQ(std::vector<uint8_t>(s + 28, s + 44), std::vector<uint8_t>(16, 0)) << "FRU id";
    // The whole 20-byte field is compared against a zeroed buffer, so stray bytes after the text
    // would fail as well. Each text here is 16 characters long and leaves room for the terminator.
    char fru[20] = {};
    std::memcpy(fru, e.fru, std::strlen(e.fru));
    EXPECT_EQ(std::memcmp(s + 44, fru, 20), 0) << "FRU text, NUL-padded";
    EXPECT_EQ(U64(s + 64), 0U) << "timestamp";
    EXPECT_EQ(std::vector<uint8_t>(s + 72, s + 72 + copy.size()), copy);
    at += 72 + copy.size();
  }
  // Ending exactly at the length in the table shows that the sections fill the region with no gap
  // and no tail.
  EXPECT_EQ(at, length);
  EXPECT_EQ(std::vector<uint8_t>(r + length, r + 0x1000), std::vector<uint8_t>(0x1000 - length, 0))
      << "the rest of the page is zero";
}

TEST_F(TollvaneBert, OneSectionIsNotMultipleAndAnEmptyCopyIsASectionWithoutData) {
  Start(WithCompanion());
  // Copy is called for its nonzero buffer address. That address, not the size, makes the entry
  // count as published, so setting the size to 0 afterwards still leaves a section.
  vek_->RegionInfo[0] = Copy(4, 1);
  vek_->RegionInfo[0].BufferSize = 0;  // a copy of nothing is still a copy
  Plant(false, true);
  ASSERT_EQ(RunCompanion(), EFI_SUCCESS);
  ASSERT_EQ(Tables().size(), 1U);
  const auto *r = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(U64(&Tables()[0].bytes[40])));
  EXPECT_EQ(U32(&Tables()[0].bytes[36]), 20U + 72);
  // With one section the multiple-uncorrectable bit 0x4 must be clear: 0x1 + 0x10 = 0x11.
  EXPECT_EQ(U32(r), 0x1U | (1U << 4));
  EXPECT_EQ(std::memcmp(r + 20, &gVekCrashLogCperSectionGuid, 16), 0);
  EXPECT_EQ(U32(r + 20 + 24), 0U);
  EXPECT_EQ(r[20 + 23], 0) << "not an overflow: nothing was left out";
}

TEST_F(TollvaneBert, NothingPublishedMeansNoTableAndNothingAllocated) {
  struct Case {
    const char *what;
    bool cpu, vek, acpi;
    EFI_STATUS status;
  };
  // A missing protocol and a protocol full of zeroed entries must end in the same status, with no
  // reserved memory held in either case.
  const Case cases[] = {
      {"no protocol", false, false, true, EFI_NOT_FOUND},
      {"both protocols, every entry empty", true, true, true, EFI_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Start(WithCompanion());
    Plant(c.cpu, c.vek);
    EXPECT_EQ(RunCompanion(), c.status);
    EXPECT_TRUE(Tables().empty());
    EXPECT_EQ(HeldOfType(EfiReservedMemoryType), 0U);
  }
}

TEST_F(TollvaneBert, FailuresLeaveNoTableAndNoReservedPages) {
  struct Case {
    const char *what;
    sim::PlatformConfig config;
    EFI_STATUS status;
  };
  sim::PlatformConfig noProtocol = WithCompanion();
  noProtocol.bert.acpiTableProtocol = false;
  sim::PlatformConfig installFails = WithCompanion();
  installFails.bert.installStatus = EFI_OUT_OF_RESOURCES;
  sim::PlatformConfig allocationFails = WithCompanion();
  allocationFails.faults.failPageAllocation = 1;
  // Each case breaks a different step after a copy has been found. Whatever reserved pages the
  // driver took before the failure must have been given back by the time it returns.
  const Case cases[] = {
      {"no ACPI table protocol", noProtocol, EFI_NOT_FOUND},
      {"InstallAcpiTable fails", installFails, EFI_OUT_OF_RESOURCES},
      {"the region's pages cannot be had", allocationFails, EFI_OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Start(c.config);
    cpu_->RegionInfo[1][1] = Copy(16, 0);
    Plant(true, false);
    EXPECT_EQ(RunCompanion(), c.status);
    // The case without an ACPI table protocol may have no table store at all, and Tables() would
    // then dereference null.
    if (Platform().AcpiTables() != nullptr) EXPECT_TRUE(Tables().empty());
    EXPECT_EQ(HeldOfType(EfiReservedMemoryType), 0U);
  }
}

// A copy too large for the region's 32-bit lengths on a real platform: its section stays, marked
// and without data, the copies that fit go in, and the log says how many were left out.
TEST_F(TollvaneBert, ACopyBeyondThe32BitLengthsIsLeftOutAndSaidSo) {
  Start(WithCompanion());
  // 20 + 2 * 72 header bytes and this copy pass 0xFFFFFFFF by 0x94.
  cpu_->RegionInfo[0][0] = {0x10, 0xFFFFFFF0U, 0};  // never read: reading it would fault
  // This copy fits once the first is left out: 20 + 2 * 72 + 0x200 = 676, the 0x2A4 bytes named in
  // the log line below.
  cpu_->RegionInfo[0][1] = Copy(0x200, 7);
  Plant(true, false);
  ASSERT_EQ(RunCompanion(), EFI_SUCCESS);

  const auto *r = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(U64(&Tables()[0].bytes[40])));
  EXPECT_EQ(U32(&Tables()[0].bytes[36]), 20U + 2 * 72 + 0x200);
  // Two sections: uncorrectable valid, multiple uncorrectable, 2 entries.
  EXPECT_EQ(U32(r), 0x25U) << "Block Status";
  EXPECT_EQ(r[20 + 23], EFI_ACPI_GENERIC_ERROR_DATA_FLAG_OVERFLOW);
  EXPECT_EQ(U32(r + 20 + 24), 0U);
  // The first section has no data, so the second header starts right after it at 92 and the data
  // at 164.
  EXPECT_EQ(std::vector<uint8_t>(r + 20 + 72 + 72, r + 20 + 144 + 0x200), copies_[0]);
  std::vector<std::string> companion;
  // Only the companion's own lines are compared, so output from other modules cannot upset the
  // exact match.
  for (const auto &line : Collect().log) {
    if (line.module == "TollvaneBert") companion.push_back(line.text);
  }
  EXPECT_EQ(companion, (std::vector<std::string>{
                           "TollvaneBert: 1 of 2 record copies left out: together they exceed the 32-bit "
                           "lengths of a Generic Error Status Block\n",
                           "TollvaneBert: BERT installed, 2 sections in the Boot Error Region at 0x" +
                               sim::Hex(U64(&Tables()[0].bytes[40])).substr(2) + ", 0x2A4 bytes\n"}));
}

// A region that fits the 32-bit lengths but not the platform's memory: no table, said so.
TEST_F(TollvaneBert, ARegionTheMemoryCannotHoldIsNoTable) {
  Start(WithCompanion());
  // 20 + 72 + 0xFFFFFF00 = 0xFFFFFF5C still fits in 32 bits, so the copy is not left out and the
  // failure comes from the page allocation instead.
  cpu_->RegionInfo[0][0] = {0x10, 0xFFFFFF00U, 0};  // fits the lengths; never read
  Plant(true, false);
  EXPECT_EQ(RunCompanion(), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Tables().empty());
  const auto run = Collect();
  // The streamed text is evaluated only when the expectation fails, and then the list has a first
  // element to show.
  EXPECT_TRUE(run.findings.empty()) << run.findings[0].detail;
  // Must stop the test here, since back() on an empty log is undefined.
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back().text,
            "TollvaneBert: no pages for the Boot Error Region of 0xFFFFFF5C bytes (EFI_OUT_OF_RESOURCES), no "
            "BERT\n");
  EXPECT_EQ(run.log.back().level, DEBUG_ERROR);
}

TEST_F(TollvaneBert, MessagesFollowTheLevelSelectorAndTheProtocolsRevision) {
  struct Case {
    const char *what;
    uint8_t selector;
    uint64_t revision;
    bool printed;
    const char *module;
  };
  // No protocol is planted, so each run has a single known INFO message to give. The selector
  // decides whether it appears, and the revision decides whether it carries a module name.
  const Case cases[] = {
      {"INFO shown, module-name shape", 0x02, 0x10001, true, "TollvaneBert"},
      {"INFO shown, shape without a module name", 0x02, 0x10000, true, ""},
      {"INFO filtered", 0x01, 0x10001, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::PlatformConfig config = WithCompanion();
    config.pcd.debugLevelSelect = c.selector;
    config.debugPrint.revision = c.revision;
    Start(config);
    EXPECT_EQ(RunCompanion(), EFI_NOT_FOUND);
    const auto log = Collect().log;
    ASSERT_EQ(log.size(), c.printed ? 1U : 0U);
    if (c.printed) {
      EXPECT_EQ(log[0].text, "TollvaneBert: no crash-log record copy is published, no BERT\n");
      EXPECT_EQ(log[0].level, DEBUG_INFO);
      EXPECT_EQ(log[0].module, c.module);
    }
  }
}

TEST_F(TollvaneBert, NoSystemTableIsRefused) {
  Start(WithCompanion());
  EXPECT_EQ(TollvaneBertEntryPoint(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

// The platform's ACPI table protocol itself: a copy of each whole table under a key, a wrong
// length refused, a wrong checksum kept but a finding.
TEST_F(TollvaneBert, TheAcpiTableProtocolKeepsACopyAndChecksLengthAndChecksum) {
  Start(WithCompanion());
  VOID *found = nullptr;
  // LocateProtocol takes a non-const GUID pointer, hence the cast.
  ASSERT_EQ(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiAcpiTableProtocolGuid), nullptr, &found),
            EFI_SUCCESS);
  auto *protocol = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(found);
  EFI_ACPI_BOOT_ERROR_RECORD_TABLE_HEADER table;
  FillBootErrorRecordTable(&table, 0x1000, 20);
  UINTN key = 0;
  // Three refusals in turn: a size of one byte less than the table, no table, and nowhere to put
  // the key. None may leave a table behind.
  EXPECT_EQ(protocol->InstallAcpiTable(protocol, &table, sizeof(table) - 1, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->InstallAcpiTable(protocol, nullptr, sizeof(table), &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->InstallAcpiTable(protocol, &table, sizeof(table), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Tables().empty());
  ASSERT_EQ(protocol->InstallAcpiTable(protocol, &table, sizeof(table), &key), EFI_SUCCESS);
  // The checksum is not recomputed, so besides proving that the first install took a copy, this
  // makes the bytes sum to 1 and gives the next install its wrong checksum.
  table.BootErrorRegionLength = 21;  // the caller's buffer changes; the copy does not
  ASSERT_EQ(Tables().size(), 1U);
  EXPECT_TRUE(Tables()[0].checksumValid);
  EXPECT_EQ(U32(&Tables()[0].bytes[36]), 20U);
  UINTN second = 0;
  ASSERT_EQ(protocol->InstallAcpiTable(protocol, &table, sizeof(table), &second), EFI_SUCCESS);
  EXPECT_NE(second, key);
  EXPECT_FALSE(Tables()[1].checksumValid);
  // Removing the first table moves the second to index 0, and a key that was already removed is
  // not found again.
  EXPECT_EQ(protocol->UninstallAcpiTable(protocol, key), EFI_SUCCESS);
  EXPECT_EQ(protocol->UninstallAcpiTable(protocol, key), EFI_NOT_FOUND);
  ASSERT_EQ(Tables().size(), 1U);
  EXPECT_EQ(Tables()[0].key, second);
  // A signature of unprintable bytes is shown with question marks.
  table.Header.Signature = 0x1F7F0042;
  ASSERT_EQ(protocol->InstallAcpiTable(protocol, &table, sizeof(table), &key), EFI_SUCCESS);
  EXPECT_EQ(Tables()[1].signature, "B???");
  std::vector<std::string> calls;
  for (const auto &e : Collect().trace) {
    if (e.kind.find("AcpiTable") != std::string::npos) calls.push_back(e.kind);
  }
  // Refused calls are traced too, so all six installs and both uninstalls appear.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"bs:InstallAcpiTable", "bs:InstallAcpiTable", "bs:InstallAcpiTable",
                                      "bs:InstallAcpiTable", "bs:InstallAcpiTable", "bs:UninstallAcpiTable",
                                      "bs:UninstallAcpiTable", "bs:InstallAcpiTable"}));
  std::vector<std::string> kinds;
  for (const auto &f : Collect().findings) kinds.push_back(f.kind);
  EXPECT_EQ(Collect().findings.back().detail,
            "InstallAcpiTable: the B??? table's bytes sum to 0xB4, not zero: its checksum is wrong");
  // The three refused installs and the two wrong checksums each give a finding; the uninstall with
  // an unknown key gives none.
  EXPECT_EQ(kinds, (std::vector<std::string>{"boot-service-misuse", "boot-service-misuse",
                                             "boot-service-misuse", "acpi-table", "acpi-table"}));
}

// Records whose sum exceeds what a status block's 32-bit lengths can say: each copy that would
// take the region past 0xFFFFFFFF bytes is left out whole, its section kept with no data and the
// overflow flag; copies after it that still fit go in.
TEST(BootErrorRegionPlan, CopiesBeyondThe32BitLengthsAreLeftOutWholeAndMarked) {
  struct Case {
    const char *what;
    std::vector<uint32_t> sizes;
    std::vector<bool> included;
    uint32_t regionLength;
  };
  const uint32_t headers1 = 20 + 72;
  // The limit is inclusive: with 92 header bytes, a copy of 0xFFFFFFA3 bytes just fits and one
  // more byte does not. In the third case 20 + 216 + 16 = 252, adding 0xFFFFFF80 passes the limit,
  // and the last 8 bytes bring the region to 260. In the fourth the first copy gives 0x800000A4,
  // and a second would pass the limit.
  const Case cases[] = {
      {"one copy that ends the region at 0xFFFFFFFF", {0xFFFFFFFFU - headers1}, {true}, 0xFFFFFFFFU},
      {"one copy a byte longer", {0xFFFFFFFFU - headers1 + 1}, {false}, headers1},
      {"a huge copy between two small ones", {16, 0xFFFFFF80U, 8}, {true, false, true}, 20 + 3 * 72 + 16 + 8},
      {"two copies that fit only one at a time",
       {0x80000000U, 0x80000000U},
       {true, false},
       20 + 2 * 72 + 0x80000000U},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CPU_CRASHLOG_RECORD_REGION_PROTOCOL cpu{};
    // Addresses no test may read: a copy left out is never touched.
    for (size_t i = 0; i < c.sizes.size(); ++i) cpu.RegionInfo[0][i] = {0x1000U * (i + 1), c.sizes[i], 0};
    // The chipset source is null: the plan has to work with only one of the two protocols.
    CRASHLOG_RECORD_SOURCES sources = {&cpu, nullptr};
    BERT_REGION_PLAN plan;
    // The plan has no initial values, so the checks below mean something only after this call
    // succeeds.
    ASSERT_EQ(PlanBootErrorRegion(&sources, &plan), EFI_SUCCESS);
    EXPECT_EQ(plan.Sections, c.sizes.size());
    EXPECT_EQ(plan.RegionLength, c.regionLength);
    uint32_t leftOut = 0;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(plan.Included[i] != 0, c.included[i]) << "section " << i;
      leftOut += c.included[i] ? 0 : 1;
    }
    EXPECT_EQ(plan.LeftOut, leftOut);
  }
}

TEST(BootErrorRegionPlan, ALeftOutCopyIsAnOverflowSectionWithoutData) {
  std::vector<uint8_t> small(16, 0x5A);
  CPU_CRASHLOG_RECORD_REGION_PROTOCOL cpu{};
  cpu.RegionInfo[0][0] = {0x10, 0xFFFFFF80U, 0};  // never read: reading it would fault
  cpu.RegionInfo[3][1] = {reinterpret_cast<uintptr_t>(small.data()), 16, 0};
  CRASHLOG_RECORD_SOURCES sources = {&cpu, nullptr};
  BERT_REGION_PLAN plan;
  ASSERT_EQ(PlanBootErrorRegion(&sources, &plan), EFI_SUCCESS);
  // The plan gives the exact buffer size, here 20 + 2 * 72 + 16 = 180 bytes, and the same sources
  // must be passed to both calls so that the plan matches what is filled in.
  std::vector<uint8_t> region(plan.RegionLength, 0);
  FillBootErrorRegion(&sources, &plan, region.data());
  const uint8_t *r = region.data();
  EXPECT_EQ(U32(r + 12), 2U * 72 + 16);
  EXPECT_EQ(r[20 + 23], EFI_ACPI_GENERIC_ERROR_DATA_FLAG_OVERFLOW);
  EXPECT_EQ(U32(r + 20 + 24), 0U);
  // The string is read up to its first NUL, which works because the 16-character text is padded
  // within its 20-byte field.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 20 + 44)), "Socket 0 Entry 0");
  EXPECT_EQ(r[92 + 23], 0);
  EXPECT_EQ(U32(r + 92 + 24), 16U);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r + 92 + 44)), "Socket 3 Entry 1");
  EXPECT_EQ(std::vector<uint8_t>(r + 92 + 72, r + 92 + 72 + 16), small);
}

TEST(BootErrorRegionPlan, AcpiChecksumMakesTheBytesSumToZero) {
  std::vector<uint8_t> table = {1, 2, 0xEE, 0x77, 250};
  // The checksum byte starts out as 0xEE to show that its old value is not counted. The others sum
  // to 372, which is 116 modulo 256, so the result is 140, and 372 + 140 = 512 wraps to zero.
  table[2] = AcpiTableChecksum(table.data(), table.size(), 2);
  uint8_t sum = 0;
  for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(table[2], static_cast<uint8_t>(0x100 - (1 + 2 + 0x77 + 250) % 0x100));
}

}  // namespace
}  // namespace tollvane::test
