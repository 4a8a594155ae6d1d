// The chipset's keys: the discovery header, the SSRAM function's registers, and the descriptor
// table and records laid out in the SSRAM where the driver's arithmetic finds them; and what is
// refused, at the key that placed it.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/scenario/file/RefusedCase.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/devices/ssram/SsramFunction.h"

namespace tollvane::scenario {
namespace {

// Feeds short YAML texts through the scenario loader and checks the chipset settings that come
// out, first as plain fields of platform.vek, then through an EmulatedMachine built from that
// platform. Control runs from text to Scenario to machine, and the machine is read back by
// configuration-space peeks or MMIO reads. Tests that read the SSRAM by MMIO write the command
// register and BAR0 into the platform before building the machine, since they program nothing
// afterwards. Two tables of cases drive the rest: accepted layouts, compared DWORD by DWORD, and
// refused texts, compared by position, key and message.
Scenario Load(const std::string &Text) { return LoadScenarioText(Text, "test.yaml", "/scenarios/dir"); }

// The base the layout tests put in BAR0. It fits in 32 bits, so the casts into bar0Low lose
// nothing and no upper half has to be set.
constexpr uint64_t kBar = 0xFE600000;

// The default 0x81 is bit 0 (capability) plus bit 7 (re-arm). The field form changes single bits
// of it: without re-arm bit 7 goes, the disabled flag sets bit 31, and the table offset 0x1F0
// lands in bits 48 to 63, which gives 0x01F0000080000001.
TEST(VekKeys, HeaderIsZeroWithoutTheSectionAndHealthyWithIt) {
  EXPECT_EQ(Load("").platform.vek.header, 0u) << "no chipset crash log";
  EXPECT_EQ(Load("Vek:\n").platform.vek.header, 0x81u) << "capable, enabled, re-armable, table at the BAR";
  EXPECT_EQ(
      Load("Vek: {Header: {ReArmSupported: false, CrashLogDisabled: true, DescriptorTableOffset: 0x1F0}}")
          .platform.vek.header,
      0x01F0000080000001ULL);
  // Clearing the capability leaves the re-arm bit at its default, so omitted fields keep their
  // defaults one by one.
  EXPECT_EQ(Load("Vek: {Header: {CrashlogCapability: false}}").platform.vek.header, 0x80u);
  // A plain number in place of the map is the whole 64-bit header.
  EXPECT_EQ(Load("Vek: {Header: 0x1F00000080000081}").platform.vek.header, 0x1F00000080000081ULL);
  // Raw replaces the defaults instead of being merged with them: 0x7F has bit 7 clear, and it
  // stays clear.
  EXPECT_EQ(Load("Vek: {Header: {Raw: 0x7F}}").platform.vek.header, 0x7Fu);
}

// The table spans what the driver reads of it, six descriptors at most, so a table that ends
// exactly at the end of the SSRAM loads whatever NumOfRegions says; so does a DWORD in the
// SSRAM's last four bytes.
TEST(VekKeys, PlantedThingsReachTheSsramsLastByte) {
  // Six descriptors and the count take 4 + 6 × 4 = 0x1C bytes, and 0xFFE4 + 0x1C = 0x10000,
  // exactly the default window size. The huge count must neither enlarge that span nor be clamped
  // when it is stored.
  const Scenario s = Load("Vek: {Header: {DescriptorTableOffset: 0xFFE4}, NumOfRegions: 0xFFFFFFFF}\n");
  EXPECT_EQ(s.platform.vek.numOfRegions, 0xFFFFFFFFu);
  // 0xFFFFC + 4 = 0x100000, the end of the enlarged window, so this is the highest aligned DWORD
  // offset it has.
  const Scenario t = Load("Vek: {SsramFunction: {WindowSize: 0x100000}, Raw: {0xFFFFC: 7}}\n");
  EXPECT_EQ(t.platform.vek.raw.at(0xFFFFC), 7u);
}

// Windows that only touch a fixed range or each other load: the refusals are for an overlap,
// and an absent SSRAM function places no window at all.
TEST(VekKeys, WindowsThatOnlyTouchLoad) {
  // The low 4 in each Bar0Low is attribute bits, not address. The default SSRAM window is 0x10000
  // bytes and a Trelm window 0x80000, so 0xD0080000 starts right after a Trelm window at
  // 0xD0000000, and 0xCFFF0000 ends right before it. The last case moves the MMCFG region over the
  // default SSRAM address, which is refused when the function is present.
  const char *cases[] = {
      "Vek: {SsramFunction: {Bar0Low: 0x44010004}}\n",  // past the RAM and the driver image's data
      "Vek: {SsramFunction: {Bar0Low: 0x7FFF0004}}\n",  // right below the MMCFG region
      "Vek: {SsramFunction: {Bar0Low: 0xD0080004}}\nTrelm: {0: {Bar0: 0xD0000000}}\n",
      "Vek: {SsramFunction: {Bar0Low: 0xCFFF0004}}\nTrelm: {0: {Bar0: 0xD0000000}}\n",
      "Trelm: {0: {Bar0: 0xC0000000}, 1: {Bar0: 0xC0080000}}\n",
      "SystemInfo: {PcieMmcfgBase: 0xFE100000}\nVek: {SsramFunction: {Present: false}}\n",
  };
  for (const char *yaml : cases) {
    EXPECT_NO_THROW(Load(yaml)) << yaml;
  }
}

TEST(VekKeys, FunctionRegistersReachItsConfigurationSpace) {
  Scenario s = Load(
      "Vek:\n  SsramFunction: {VendorId: 0x1234, DeviceId: 0x5678, Command: 0x6, Bar0Low: 0xFE700004, "
      "Bar0High: 0x1, WindowSize: 0x4000}\n");
  sim::EmulatedMachine m(s.platform);
  // A register that is not there reads as 0 here, so it fails the checks below, which all expect
  // nonzero values.
  const auto dword = [&](uint32_t Address) { return m.Pci().Registers().Peek(Address).value_or(0); };
  // Both IDs share one DWORD, the device ID in the upper half and the vendor ID in the lower.
  EXPECT_EQ(dword(sim::SsramFunction::kVendorId), 0x56781234u);
  EXPECT_EQ(dword(sim::SsramFunction::kCommand), 0x6u);
  EXPECT_EQ(dword(sim::SsramFunction::kBar0Low), 0xFE700004u);
  EXPECT_EQ(dword(sim::SsramFunction::kBar0High), 0x1u);
  // The base joins both halves and drops the attribute bits: 0x1 above 0xFE700004 gives
  // 0x1FE700000.
  EXPECT_EQ(m.Ssram().BarBase(), 0x1FE700000ULL);

  const Scenario absent = Load("Vek: {SsramFunction: {Present: false}}");
  sim::EmulatedMachine none(absent.platform);
  EXPECT_FALSE(none.Pci().FunctionExists(sim::VekConfig::kFunction));
}

// One accepted text and what must be read back for it. The index in regions is the descriptor's
// index, so a region the text leaves out still needs its row of zeros to keep the later ones in
// place.
struct LayoutCase {
  const char *name;
  std::string yaml;
  // The count DWORD expected at the start of the table. Where the text gives no NumOfRegions it is
  // the highest region number plus one: regions 0 and 2 give 3.
  uint32_t numOfRegions;
  /// Per descriptor: Offset, SizeInDwords, the record's first and last DWORD (0, 0: no record).
  std::vector<std::array<uint32_t, 4>> regions;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name. This suite has no
// name generator, so its tests are numbered and the name shows only through here.
void PrintTo(const LayoutCase &Case, std::ostream *Out) { *Out << Case.name; }

class VekLayout : public testing::TestWithParam<LayoutCase> {};

// The descriptor table lies at the BAR + DescriptorTableOffset, descriptor i at 4 + 4 × i, each
// record at the BAR + its Offset: read through the machine with memory space on, as the driver
// reads.
TEST_P(VekLayout, TheDriversArithmeticFindsEveryRecord) {
  const LayoutCase &c = GetParam();
  Scenario s = Load(c.yaml);
  // Set before the machine is built from the platform: memory space on and a base in BAR0, so that
  // the reads at kBar reach the SSRAM.
  s.platform.vek.command = sim::SsramFunction::kCommandMemorySpace;
  s.platform.vek.bar0Low = static_cast<uint32_t>(kBar) | sim::VekConfig::kBar0Attributes;
  sim::EmulatedMachine m(s.platform);
  // The top 16 bits of the header are the table's offset: 0x800 there puts the table at
  // 0xFE600800.
  const uint64_t table = kBar + (s.platform.vek.header >> 48);
  EXPECT_EQ(m.MmioRead32(table), c.numOfRegions);
  for (uint32_t i = 0; i < c.regions.size(); ++i) {
    // The count takes the first four bytes, so descriptor 0 is at table + 4 and descriptor 6 at
    // table + 0x1C.
    const uint32_t descriptor = m.MmioRead32(table + 4 + 4 * i);
    EXPECT_EQ(descriptor & 0xFFFF, c.regions[i][0]) << i;
    EXPECT_EQ(descriptor >> 16, c.regions[i][1]) << i;
    // Besides having nothing to compare, a zero descriptor would make the size minus one below
    // wrap around. A record whose first DWORD is 0 cannot be expressed in this table for the same
    // reason.
    if (c.regions[i][2] == 0) continue;
    const uint64_t record = kBar + (descriptor & 0xFFFF);
    EXPECT_EQ(m.MmioRead32(record), c.regions[i][2]) << i;
    // The size counts DWORDs: descriptor 0x00020010 has its record at 0x10 and its last DWORD at
    // 0x10 + (2 - 1) × 4 = 0x14.
    EXPECT_EQ(m.MmioRead32(record + ((descriptor >> 16) - 1) * 4), c.regions[i][3]) << i;
  }
  // The message is evaluated only when the check fails, so element 0 is read only if a finding
  // exists.
  EXPECT_TRUE(m.Findings().Empty()) << m.Findings().Findings()[0].detail;
}

// Records without an Offset follow the table, at a multiple of 8 in these cases: two descriptors
// end at 0xC, so record 0 goes to 0x10 and, being 8 bytes long, record 1 to 0x18. Fill supplies
// the DWORDs after the listed ones up to SizeInDwords, hence the last value 9 there. In the raw
// case 0x0004FF00 means four DWORDs at 0xFF00, so the last is at 0xFF0C, where a Raw entry plants
// 7.
INSTANTIATE_TEST_SUITE_P(
    Vek, VekLayout,
    testing::Values(
        LayoutCase{
            "PlacedAfterTheTable",
            "Vek: {Regions: {0: {Record: {Dwords: [0x301, 2]}}, 1: {Record: {Dwords: [0x201], Fill: 9}, "
            "SizeInDwords: 3}}}\n",
            2,
            {{0x10, 2, 0x301, 2}, {0x18, 3, 0x201, 9}}},
        LayoutCase{
            "TableAtItsOffsetAndExplicitOffsets",
            "Vek:\n  Header: {DescriptorTableOffset: 0x800}\n  Regions:\n    0: {Offset: 0x100, Record: "
            "{Dwords: [0x401]}}\n    2: {Offset: 0x40, Record: {Fill: 0x501, FillStep: 0, }, "
            "SizeInDwords: 4}\n",
            3,
            {{0x100, 1, 0x401, 0x401}, {0, 0, 0, 0}, {0x40, 4, 0x501, 0x501}}},
        LayoutCase{"MoreRegionsThanTheDriverReads",
                   "Vek: {NumOfRegions: 7, Regions: {6: {Record: {Dwords: [0x101]}}}}\n",
                   7,
                   {{0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0, 0, 0, 0},
                    {0x20, 1, 0x101, 0x101}}},
        LayoutCase{
            "RawDescriptorAndRawDwords",
            "Vek: {Regions: {0: {Raw: 0x0004FF00}}, Raw: {0xFF00: 0x301, 0xFF0C: 0x7}, NumOfRegions: 1}\n",
            1,
            {{0xFF00, 4, 0x301, 0x7}}}));

TEST(VekKeys, RegionPastTheSsramIsReadAsItSaysWithFindings) {
  // The raw descriptor claims 0x100 DWORDs, 0x400 bytes, from 0xFFF0, well past the window's end
  // at 0x10000. It loads because no Record asks for those bytes to be placed.
  Scenario s = Load("Vek: {Regions: {0: {Raw: 0x0100FFF0}}, Raw: {0xFFF0: 0x301}}\n");
  s.platform.vek.command = sim::SsramFunction::kCommandMemorySpace;
  s.platform.vek.bar0Low = static_cast<uint32_t>(kBar);
  sim::EmulatedMachine m(s.platform);
  EXPECT_EQ(m.MmioRead32(kBar + 0xFFF0), 0x301u);
  EXPECT_EQ(m.MmioRead32(kBar + 0x10000), 0xFFFFFFFFu) << "past the end nothing decodes";
  ASSERT_FALSE(m.Findings().Empty());
  bool windowEnd = false;
  // Looks through all findings, so the test does not depend on how many there are or on their
  // order.
  for (const auto &f : m.Findings().Findings()) windowEnd |= f.kind == "ssram-window-end";
  EXPECT_TRUE(windowEnd);
}

TEST(VekKeys, RecordFileReplaysAndIsAnInput) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char name[] = "/tmp/tollvane-vek-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(name);
  { std::ofstream(dir / "r.bin", std::ios::binary) << std::string("\x01\x03\x00\x00\xAA\xBB\xCC\xDD", 8); }
  { std::ofstream(dir / "s.yaml") << "Vek: {Regions: {1: {Record: {File: r.bin}}}}\n"; }
  // Both files are complete here: each temporary stream closes at the end of its own statement.
  // The record's name is relative and resolves beside the scenario file, not in the working
  // directory.
  const Scenario s = LoadScenarioFile(dir / "s.yaml");
  EXPECT_EQ(s.platform.vek.records.at(1), (std::vector<uint8_t>{1, 3, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD}));
  // Eight bytes are two DWORDs, the upper half. The offset is 0x10 because region 1 makes the
  // table two descriptors long even though region 0 is not given.
  EXPECT_EQ(s.platform.vek.descriptors.at(1), 0x00020010u) << "SizeInDwords from the file";
  EXPECT_EQ(s.inputs.back(), dir / "r.bin");
  // One DWORD more than a descriptor's 16-bit SizeInDwords can state.
  { std::ofstream(dir / "big.bin", std::ios::binary) << std::string(0x40000, '\x01'); }
  {
    // 0x40000 bytes are 0x10000 DWORDs. The window is enlarged so that the record would fit in it,
    // which leaves the 16-bit size as the only reason to refuse.
    std::ofstream(dir / "t.yaml")
        << "Vek:\n  SsramFunction: {WindowSize: 0x100000}\n  Regions: {0: {Record: {File: big.bin}}}\n";
  }
  try {
    LoadScenarioFile(dir / "t.yaml");
    ADD_FAILURE() << "accepted";
  } catch (const ScenarioError &error) {
    // The key blamed is the Record, since no SizeInDwords was written that could be named.
    EXPECT_EQ(error.KeyPath(), "Vek.Regions.0.Record");
    EXPECT_EQ(error.Message(),
              "the record is 0x10000 DWORDs, more than a descriptor's SizeInDwords can state (0xFFFF)");
  }
  std::filesystem::remove_all(dir);
}

using testing_support::RefusedCase;

class VekRefused : public testing::TestWithParam<RefusedCase> {};

// The two numbers in a case are the line and column, both counted from 1. A bad value is reported
// where the value starts (column 20 for the 5 in UnalignedRawDword), a key that may not stand
// beside another where the key itself starts (column 24 for CrashLogDisabled). Adding a space to a
// case's text therefore moves its expected column.
TEST_P(VekRefused, NamesTheKeyAndWhatIsWrong) { testing_support::ExpectRefused(GetParam()); }

// Ranges in the messages include their last byte. A record of 8 bytes at 0xFFC would end at
// 0x1004, past 0x1000; a table of 0x1C bytes at 0xFFF0 would end at 0x1000C, past 0x10000. With
// the table at 0xFFF8, count and one descriptor end at 0x10000, one more than a 16-bit offset can
// state, although the window itself has room. The moved MMCFG region is 0x10000000 bytes long, so
// its end lies above 4 GiB and must not be cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Vek, VekRefused,
    testing::Values(
        RefusedCase{
            "RecordPastTheSsram",
            "Vek: {SsramFunction: {WindowSize: 0x1000}, Regions: {0: {Offset: 0xFFC, Record: {Dwords: "
            "[1, 2]}}}}\n",
            1, 81, "Vek.Regions.0.Record",
            "the record of region 0 (0x8 bytes at SSRAM offset 0xFFC) does not fit in the SSRAM of "
            "0x1000 bytes"},
        RefusedCase{"TablePastTheSsram", "Vek: {Header: {DescriptorTableOffset: 0xFFF0}, NumOfRegions: 6}\n",
                    1, 15, "Vek.Header",
                    "the descriptor table (0x1C bytes at SSRAM offset 0xFFF0) does not fit in the SSRAM of "
                    "0x10000 bytes"},
        RefusedCase{
            "RecordsOverlap",
            "Vek: {Regions: {0: {Offset: 0x100, Record: {Dwords: [1, 2]}}, 1: {Offset: 0x104, Record: "
            "{Dwords: [3]}}}}\n",
            1, 90, "Vek.Regions.1.Record",
            "the record of region 1 (SSRAM offsets 0x104-0x107) overlaps the record of region 0 "
            "(0x100-0x107)"},
        RefusedCase{"RecordOverTheTable", "Vek: {Regions: {0: {Offset: 0x4, Record: {Dwords: [1]}}}}\n", 1,
                    42, "Vek.Regions.0.Record",
                    "the record of region 0 (SSRAM offsets 0x4-0x7) overlaps the descriptor table (0x0-0x7)"},
        RefusedCase{
            "RawDwordInARecord", "Vek: {Regions: {0: {Record: {Dwords: [1, 2]}}}, Raw: {0xC: 5}}\n", 1, 60,
            "Vek.Raw.0xC",
            "the SSRAM DWORD at 0xC (SSRAM offsets 0xC-0xF) overlaps the record of region 0 (0x8-0xF)"},
        RefusedCase{"UnalignedRawDword", "Vek: {Raw: {0x102: 5}}\n", 1, 20, "Vek.Raw.0x102",
                    "the offset 0x102 is not DWORD aligned"},
        RefusedCase{
            "RecordLongerThanADescriptorStates",
            "Vek: {SsramFunction: {WindowSize: 0x100000}, Regions: {0: {Record: {Fill: 1}, SizeInDwords: "
            "0x10000}}}\n",
            1, 93, "Vek.Regions.0.SizeInDwords", "0x10000 is out of range (at most 0xFFFF)"},
        RefusedCase{"NoOffsetLeftForTheRecord",
                    "Vek: {SsramFunction: {WindowSize: 0x20000}, Header: {DescriptorTableOffset: 0xFFF8}, "
                    "Regions: {0: {Record: {Dwords: [1]}}}}\n",
                    1, 108, "Vek.Regions.0.Record",
                    "no offset a descriptor can state (at most 0xFFFF) places it after the table and the "
                    "records before it: give Offset"},
        RefusedCase{"RawDescriptorWithFields", "Vek: {Regions: {0: {Raw: 1, Offset: 4}}}\n", 1, 29,
                    "Vek.Regions.0.Offset", "give the descriptor's fields or its Raw DWORD, not both"},
        RefusedCase{"RawHeaderWithFields", "Vek: {Header: {Raw: 1, CrashLogDisabled: true}}\n", 1, 24,
                    "Vek.Header.CrashLogDisabled", "give the header's fields or its Raw bits, not both"},
        RefusedCase{"EmptyRecord", "Vek: {Regions: {0: {Record: {}}}}\n", 1, 29, "Vek.Regions.0.Record",
                    "the record is empty: give SizeInDwords, Dwords or File"},
        RefusedCase{"AbsentFunctionWithRegisters", "Vek: {SsramFunction: {Present: false, Command: 2}}\n", 1,
                    39, "Vek.SsramFunction.Command", "the function is not present (Present: false)"},
        RefusedCase{"WindowSizeNotAPowerOfTwo", "Vek: {SsramFunction: {WindowSize: 0x3000}}\n", 1, 35,
                    "Vek.SsramFunction.WindowSize", "0x3000 is not a power of two from 0x1000 to 0x100000"},
        RefusedCase{
            "DiscoveryReplyBesideTheHeader",
            "Pmc: {Commands: {DISCOVERY: {Reply: [1, 0, 0, 0]}}}\nVek: {Header: {ReArmSupported: false}}\n",
            1, 37, "Pmc.Commands.DISCOVERY.Reply",
            "the DISCOVERY reply is built from Vek.Header (line 2): give one of them"},
        RefusedCase{
            "FunctionBesidePciConfigDwords", "PciConfig: {0xA2004: 6}\nVek: {SsramFunction: {Command: 2}}\n",
            2, 22, "Vek.SsramFunction",
            "PciConfig gives the function's DWORD at 0xA2004 already: set its registers here or there, "
            "not both"},
        RefusedCase{"SsramInTheMmcfgRegion", "Vek: {SsramFunction: {Bar0Low: 0x80000004}}\n", 1, 22,
                    "Vek.SsramFunction",
                    "the SSRAM 0x80000000-0x8000FFFF would collide with the PCIe MMCFG region at "
                    "0x80000000-0x8FFFFFFF, which answers first: place it outside"},
        RefusedCase{
            "DefaultBarInTheMovedMmcfgRegion", "SystemInfo: {PcieMmcfgBase: 0xFE100000}\nVek:\n", 2, 1, "Vek",
            "the SSRAM 0xFE600000-0xFE60FFFF that the driver programs into the empty BAR0 would collide "
            "with the PCIe MMCFG region at 0xFE100000-0x10E0FFFFF, which answers first: place it "
            "outside"},
        // The machine asks the SSRAM first and then each socket's function: where two windows
        // meet, the later one is hidden, whichever key places it.
        RefusedCase{
            "TrelmWindowUnderTheSsram",
            "Vek: {SsramFunction: {Bar0Low: 0xD0000004}}\n"
            "FerrinHostData: {Sockets: {0: {TrelmBarBase: 0xD0000000}}}\nTrelm: {0: {}}\n",
            2, 46, "FerrinHostData.Sockets.0.TrelmBarBase",
            "the Trelm window of socket 0 that the driver programs from it, 0xD0000000-0xD007FFFF "
            "overlaps the SSRAM 0xD0000000-0xD000FFFF (line 1), which answers first: place the windows "
            "apart"},
        RefusedCase{
            "TwoTrelmWindowsAtOneBase", "Trelm:\n  0: {Bar0: 0xC0000000}\n  1: {Bar0: 0xC0000000}\n", 3, 13,
            "Trelm.1.Bar0",
            "the Trelm window of socket 1 0xC0000000-0xC007FFFF overlaps the Trelm window of socket 0 "
            "0xC0000000-0xC007FFFF (line 2), which answers first: place the windows apart"}),
    [](const auto &Info) { return std::string(Info.param.name); });

}  // namespace
}  // namespace tollvane::scenario
