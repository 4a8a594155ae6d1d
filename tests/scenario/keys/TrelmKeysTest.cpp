// The Trelm function's keys: capabilities laid out at their offsets, the window's contents where
// the driver's arithmetic finds them (discovery entries, records, the watcher block), record
// files, windows beside the fixed ranges; and what is refused, at the key that placed it.

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/scenario/file/RefusedCase.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/devices/trelm/TrelmFunction.h"

namespace tollvane::scenario {
namespace {

// Every case goes in under the same name and directory. None of the texts passed here names a
// record file, so nothing on disk is needed; tests that do name one go through RecordFile, which
// has a real directory.
Scenario Load(const std::string &Text) { return LoadScenarioText(Text, "test.yaml", "/scenarios/dir"); }

using testing_support::RefusedCase;

// Holds no state of its own. The suite is instantiated twice, as Trelm for placement in
// configuration space and as TrelmWindow for the window's contents; the two prefixes must stay
// different, because gtest builds the generated names from prefix and suite.
class TrelmRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(TrelmRefused, NamesTheKeyAndWhatIsWrong) { testing_support::ExpectRefused(GetParam()); }

}  // namespace
}  // namespace tollvane::scenario

namespace tollvane::scenario {
namespace {

// A socket's function as the keys lay it out: capabilities at their offsets with defaults, Next
// chained in offset order unless given, raw DWORDs as they are.
TEST(TrelmKeys, CapabilitiesLaidOutAtTheirOffsets) {
  // The capabilities are listed out of order, 0x180 before 0x100, so that chaining by offset can
  // be told from chaining by position in the YAML. Socket 0 gives an empty capability to show the
  // defaults alone.
  const Scenario s = Load(
      "Trelm:\n"
      "  0: {Capabilities: {0x100: {}}}\n"
      "  1:\n"
      "    Bar1: 0xD0000000\n"
      "    StatusCommand: 0x6\n"
      "    WindowBar: 1\n"
      "    WindowSize: 0x1000\n"
      "    CrashlogCtrl: 0x11\n"
      "    CrashlogFlags: 0x22\n"
      "    Capabilities:\n"
      "      0x180: {NumEntries: 9, EntrySize: 5, BarIndicator: 1, DiscoveryOffset: 0x1008}\n"
      "      0x100: {DvsecId: 3, Vendor: 0x1234, Version: 2}\n"
      "      0x200: {CapabilityId: 0x1, Next: 0x100}\n"
      "    Raw: {0x300: 0xFFFFFFFF}\n");
  const sim::TrelmConfig &t = s.platform.trelm.at(1);
  EXPECT_TRUE(t.present);
  // Bar0 is not given for this socket and stays 0; the array index is the BAR number.
  EXPECT_EQ(t.bars, (std::array<uint32_t, 2>{0, 0xD0000000}));
  EXPECT_EQ(t.statusCommand, 0x6u);
  EXPECT_EQ(t.windowBar, 1);
  EXPECT_EQ(t.windowSize, 0x1000u);
  EXPECT_EQ(t.crashlogCtrl, 0x11u);
  EXPECT_EQ(t.crashlogFlags, 0x22u);
  // The default second DWORD of a capability: the vendor in bits 15:0, and above it the PCIe DVSEC
  // revision 1 and length 0x010, the sixteen bytes of the four DWORDs. A Vendor key replaces only
  // the low half, as 0x01011234 at 0x104 shows.
  const uint32_t vendor = 0x01010000U | CRASHLOG_DVSEC_VENDOR_ID;
  // The whole map is compared, so a stray DWORD fails too. A header is Next << 20 | Version << 16
  // | id: 0x100 with Version 2 and the following capability at 0x180 gives 0x18020023. The third
  // DWORD is EntrySize << 24 | NumEntries << 16 | DvsecId, so 5, 9 and the default 4 give
  // 0x05090004. The fourth is DiscoveryOffset with BarIndicator in its low three bits, 0x1008 | 1
  // = 0x1009. The raw DWORD at 0x300 joins no chain, and the CrashlogCtrl and CrashlogFlags values
  // are held in their own fields, not here.
  EXPECT_EQ(t.extended, (std::map<uint32_t, uint32_t>{
                            {0x100, 0x18020023},
                            {0x104, 0x01011234},
                            {0x108, 0x04000003},
                            {0x10C, 0},
                            {0x180, 0x20010023},
                            {0x184, vendor},
                            {0x188, 0x05090004},
                            {0x18C, 0x1009},
                            {0x200, 0x10010001},
                            {0x204, vendor},
                            {0x208, 0x04000004},
                            {0x20C, 0},
                            {0x300, 0xFFFFFFFF},
                        }));
  // Each socket's DWORDs are its own: the same offset on another socket is no overlap.
  EXPECT_EQ(
      s.platform.trelm.at(0).extended,
      (std::map<uint32_t, uint32_t>{{0x100, 0x00010023}, {0x104, vendor}, {0x108, 0x04000004}, {0x10C, 0}}));
  // A socket the keys do not name gets no entry at all, unlike one named with Present: false.
  EXPECT_EQ(s.platform.trelm.count(2), 0u);
}

// Each case gives the YAML, the 1-based line and column of the refused value, its key path and the
// message. In CapabilitiesOverlap, the value of 0x10C starts at column 14: six spaces, five
// characters of key, a colon and a space precede it. A capability covers 16 bytes, so 0x100
// reaches 0x10F, 0x150 covers CrashlogCtrl at 0x158 even when that key is absent, and 0xFF8 would
// end at 0x1007. Where two keys clash here, the one later in the YAML is blamed, which is why the
// Csr conflict is tried in both orders.
INSTANTIATE_TEST_SUITE_P(
    Trelm, TrelmRefused,
    testing::Values(
        RefusedCase{"CapabilitiesOverlap",
                    "Trelm:\n  0:\n    Capabilities:\n      0x100: {}\n      0x10C: {}\n", 5, 14,
                    "Trelm.0.Capabilities.0x10C", "overlaps Trelm.0.Capabilities.0x100 at 0x10C"},
        RefusedCase{"RawInsideACapability",
                    "Trelm:\n  0:\n    Raw: {0x104: 1}\n    Capabilities:\n      0x100: {}\n", 5, 14,
                    "Trelm.0.Capabilities.0x100", "overlaps Trelm.0.Raw.0x104 at 0x104"},
        RefusedCase{"CapabilityOverCrashlogCtrl", "Trelm:\n  0:\n    Capabilities:\n      0x150: {}\n", 4, 14,
                    "Trelm.0.Capabilities.0x150",
                    "overlaps CrashlogCtrl at 0x158 (set it with CrashlogCtrl)"},
        RefusedCase{"CapabilityPastTheSpace", "Trelm:\n  0:\n    Capabilities:\n      0xFF8: {}\n", 4, 14,
                    "Trelm.0.Capabilities.0xFF8",
                    "DWORDs 0xFF8-0x1007 lie outside the extended capabilities (0x100-0xFFF)"},
        RefusedCase{"RawBelowTheCapabilities", "Trelm:\n  0:\n    Raw: {0xFC: 1}\n", 3, 17,
                    "Trelm.0.Raw.0xFC",
                    "DWORDs 0xFC-0xFF lie outside the extended capabilities (0x100-0xFFF)"},
        RefusedCase{"UnalignedCapability", "Trelm:\n  0:\n    Capabilities:\n      0x102: {}\n", 4, 14,
                    "Trelm.0.Capabilities.0x102", "the offset 0x102 is not DWORD aligned"},
        RefusedCase{"DiscoveryOffsetLowBits",
                    "Trelm:\n  0:\n    Capabilities:\n      0x100: {DiscoveryOffset: 0x1001}\n", 4, 32,
                    "Trelm.0.Capabilities.0x100.DiscoveryOffset", "the offset 0x1001 has bits 2:0 set"},
        RefusedCase{"WindowNotAPowerOfTwo", "Trelm: {0: {WindowSize: 0x3000}}\n", 1, 25, "Trelm.0.WindowSize",
                    "0x3000 is not a power of two from 0x1000 to 0x1000000"},
        RefusedCase{"WindowTooLarge", "Trelm: {0: {WindowSize: 0x2000000}}\n", 1, 25, "Trelm.0.WindowSize",
                    "0x2000000 is not a power of two from 0x1000 to 0x1000000"},
        RefusedCase{"AbsentFunctionWithRegisters", "Trelm:\n  0:\n    Present: false\n    Bar0: 0x1000\n", 4,
                    5, "Trelm.0.Bar0", "the function is not present (Present: false)"},
        RefusedCase{"CsrOfTheFunctionAfterIt", "Trelm: {0: {}}\nCsr: {0: {0x17120010: 1}}\n", 2, 23,
                    "Csr.0.0x17120010",
                    "register 0x17120010 of socket 0 belongs to its Trelm function: set it under Trelm.0"},
        RefusedCase{"CsrOfTheFunctionBeforeIt", "Csr: {0: {0x170201B8: 1}}\nTrelm: {0: {}}\n", 2, 12,
                    "Trelm.0",
                    "register 0x170201B8 of socket 0 belongs to its Trelm function: set it under Trelm.0"}));

// Registers of a socket without a function, or outside the function's space, stay Csr's.
TEST(TrelmKeys, CsrKeepsRegistersTheFunctionDoesNotOwn) {
  // Socket 0 has a function but the register lies outside its space; socket 1 uses an address that
  // would be the function's, but its function is absent. Both must reach csrs untouched.
  const Scenario s =
      Load("Trelm: {0: {}, 1: {Present: false}}\nCsr: {0: {0x17130000: 1}, 1: {0x17120000: 2}}\n");
  EXPECT_EQ(s.platform.csrs.at(0).at(0x17130000), 1u);
  EXPECT_EQ(s.platform.csrs.at(1).at(0x17120000), 2u);
  // Present: false still leaves an entry in the map, so code that looks for a function must read
  // the flag and not just test for the key.
  EXPECT_FALSE(s.platform.trelm.at(1).present);
}

}  // namespace
}  // namespace tollvane::scenario

namespace tollvane::scenario {
namespace {

// ---- the window's contents ----

/// A crash-log capability at 0x100 whose table lies at 0x1000 of a window at 0xC0000000, with the
/// given entries (YAML flow mapping text) and other function keys.
std::string CrashLog(const std::string &Entries, const std::string &More = "",
                     const std::string &Capability = "") {
  return "Trelm:\n  0:\n    Bar0: 0xC0000000\n" + More +
         "    Capabilities:\n      0x100: {DiscoveryOffset: 0x1000" + Capability + ", Entries: " + Entries +
         "}\n";
}

// In records, each row is the entry index, the DWORD count, then the first and last DWORD. Rows
// must run from entry 0 without gaps, because the test uses a row's position as the entry index
// and the number of rows as the expected NumEntries.
struct LayoutCase {
  const char *name;
  std::string yaml;
  /// Per entry index: the record's DWORD count and its first and last DWORD.
  std::vector<std::array<uint32_t, 4>> records;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of LayoutCase.
// Without it a failing case would be shown as a dump of the struct's bytes instead of its name.
void PrintTo(const LayoutCase &Case, std::ostream *Out) { *Out << Case.name; }

class Layout : public testing::TestWithParam<LayoutCase> {};

// Whatever the keys say, the driver's own arithmetic finds each record: entry address = BAR +
// discovery offset + index × entry size × 4, region = entry address + entry size × 4 + region
// offset, with SizeInDwords from the entry. Read through the machine, as the driver reads.
TEST_P(Layout, TheDriversArithmeticFindsEveryRecord) {
  const LayoutCase &c = GetParam();
  Scenario s = Load(c.yaml);
  sim::TrelmConfig &t = s.platform.trelm.at(0);
  // The cases leave StatusCommand out, and a PCI function answers at its BARs only while memory
  // decoding is on. The bit is set through a reference into s.platform, before the machine is
  // built from it, which is why s is not const.
  t.statusCommand = sim::TrelmFunction::kCommandMemorySpace;
  sim::EmulatedMachine m(s.platform);
  const uint32_t cap = sim::TrelmFunction::kCsrBase + 0x100;
  // The address assumes that a case puts its capability at 0x100 of socket 0. This DWORD carries
  // EntrySize in bits 31:24 and NumEntries in 23:16; the next one carries the table's offset, with
  // the BAR indicator in bits 2:0.
  const uint32_t dword2 = *m.Csrs().Read(0, cap + 8);
  const uint32_t dword3 = *m.Csrs().Read(0, cap + 12);
  // The low four bits of a memory BAR are attributes, not address, so they are masked off. An
  // indicator of 0 picks Bar0 and anything else picks Bar1: in WindowBehindBar1 the DWORD is
  // 0x7FF1, giving Bar1 and the table offset 0x7FF0.
  const uint32_t bar =
      *m.Csrs().Read(0, (dword3 & 7) == 0 ? sim::TrelmFunction::kBar0 : sim::TrelmFunction::kBar1) & ~0xFU;
  const uint32_t entrySize = dword2 >> 24;
  EXPECT_EQ((dword2 >> 16) & 0xFF, c.records.size()) << "NumEntries defaults to the entries given";
  // This has to be an ASSERT, since the loop below indexes t.records by the case's row count.
  ASSERT_EQ(t.records.size(), c.records.size());
  for (uint32_t e = 0; e < c.records.size(); ++e) {
    // EntrySize counts DWORDs, hence the factor 4. With six-DWORD entries, entry 1 lies 0x18 bytes
    // after entry 0, at 0xC0001018.
    const uint32_t entry = bar + (dword3 & ~7U) + e * entrySize * 4;
    const uint64_t first = m.MmioRead64(entry);
    const uint64_t second = m.MmioRead64(entry + 8);
    // The low four bits hold AccessType. No case gives that key, so this checks its default of 3,
    // and the next check does the same for the completion bit.
    EXPECT_EQ(first & 0xF, 3u) << e;
    EXPECT_NE(first & sim::TrelmFunction::kCrashDumpComplete, 0u) << e;
    // The region offset counts from the end of the entry itself, not from the table's start or
    // end. In ExplicitRegionOffsets, entry 0 leads to 0xC0001000 + 0x10 + 0x4000 = 0xC0005010 and
    // entry 1 to 0xC0001010 + 0x10 + 0x100 = 0xC0001120, so regions need not follow entry order.
    // The upper half of the second QWORD is the size in DWORDs.
    const uint32_t region = entry + entrySize * 4 + static_cast<uint32_t>(second);
    const uint32_t size = static_cast<uint32_t>(second >> 32);
    EXPECT_EQ(size, c.records[e][1]) << e;
    EXPECT_EQ(m.MmioRead32(region), c.records[e][2]) << e;
    EXPECT_EQ(m.MmioRead32(region + (size - 1) * 4), c.records[e][3]) << e;
    EXPECT_EQ(t.records[e].entry, c.records[e][0]);
    // The configuration keeps offsets from the start of the window, while the driver's arithmetic
    // yields addresses, so the BAR is taken off before comparing.
    EXPECT_EQ(t.records[e].offset, region - bar);
    EXPECT_EQ(t.records[e].bytes.size(), size * 4u);
  }
  // The streamed part is evaluated only when the expectation fails, so element 0 is not touched
  // while the list is empty.
  EXPECT_TRUE(m.Findings().Empty()) << m.Findings().Findings()[0].detail;
  EXPECT_EQ(t.crashLogEntries.size(), c.records.size());
}

// FillCountsUpPastTheDwords shows that the fill counts from the record's start and not from the
// end of Dwords: the last DWORD has index 0x401, so it is 0x1000 + 0x401 * 2 = 0x1802. A FillStep
// of 0 repeats the same value, and SizeInDwords written after Record works as well as before it.
INSTANTIATE_TEST_SUITE_P(
    Trelm, Layout,
    testing::Values(
        LayoutCase{
            "PlacedAfterTheTable",
            CrashLog("{0: {Record: {Dwords: [0x11, 0x12]}}, 1: {Record: {Dwords: [0x21, 0x22, 0x23]}}}"),
            {{0, 2, 0x11, 0x12}, {1, 3, 0x21, 0x23}}},
        LayoutCase{"ExplicitRegionOffsets",
                   CrashLog("{0: {RegionOffset: 0x4000, Record: {Dwords: [1]}}, 1: {RegionOffset: 0x100, "
                            "Record: {Dwords: [2]}}}"),
                   {{0, 1, 1, 1}, {1, 1, 2, 2}}},
        LayoutCase{
            "SixDwordEntries",
            CrashLog("{0: {Record: {Dwords: [5, 6, 7]}}, 1: {Record: {Dwords: [8]}}}", "", ", EntrySize: 6"),
            {{0, 3, 5, 7}, {1, 1, 8, 8}}},
        LayoutCase{
            "FillCountsUpPastTheDwords",
            CrashLog("{0: {SizeInDwords: 0x402, Record: {Dwords: [0xAA], Fill: 0x1000, FillStep: 2}}}"),
            {{0, 0x402, 0xAA, 0x1000 + 0x401 * 2}}},
        LayoutCase{"WindowBehindBar1",
                   "Trelm:\n  0:\n    Bar1: 0xD0000000\n    WindowBar: 1\n    Capabilities:\n      0x100: "
                   "{BarIndicator: 1, DiscoveryOffset: 0x7FF0, Entries: {0: {Record: {Fill: 0xFEEDF00D, "
                   "FillStep: 0}, SizeInDwords: 4}}}\n",
                   {{0, 4, 0xFEEDF00D, 0xFEEDF00D}}}));

// The watcher block lies where the watcher capability's entry of type 4 points; its reads are the
// block's two QWORDs.
TEST(TrelmKeys, WatcherBlockWhereItsEntryPoints) {
  // The second capability, at 0x110, starts right where the first one's 16 bytes end. Its entry
  // turns off the fields that are set by default, so its first QWORD can be checked as plain zero.
  const Scenario s = Load(
      "Trelm:\n  2:\n    Bar0: 0xC0000000\n    Capabilities:\n"
      "      0x100: {DvsecId: 3, DiscoveryOffset: 0x2000, Entries: {0: {EntryType: 1}, 1: {EntryType: 4, "
      "WatcherCfgBlk: [0x600, 0x1234]}}}\n"
      "      0x110: {DiscoveryOffset: 0x1000, Entries: {0: {CrashDump_Complete: false, ReArmSupported: "
      "false, "
      "AccessType: 0, SizeInDwords: 7}}}\n");
  const sim::TrelmConfig &t = s.platform.trelm.at(2);
  // Table of two 16-byte entries at 0x2000; entry 1 at 0x2010; its region follows the table.
  ASSERT_EQ(t.watcherBlock, std::optional<uint32_t>(0x2020));
  EXPECT_EQ(t.extended.at(0x108), 0x04020003u);
  // The window maps the start offset of each planted block to its bytes, so At must be exactly
  // such a start; at() throws for an offset inside a block. The copy takes host byte order, and
  // the expected values suppose a little-endian host.
  auto qword = [&](uint32_t At) {
    uint64_t v = 0;
    std::memcpy(&v, t.window.at(At).data(), 8);
    return v;
  };
  EXPECT_EQ(qword(0x2020), 0x600u);
  EXPECT_EQ(t.window.at(0x2020).size(), 16u);
  // The low digit 3 is the default AccessType and the 4 above it is the EntryType. The high bits
  // are flags on by default, which the crash-log entry below clears to read 0.
  EXPECT_EQ(qword(0x2010), 0x81000043u);
  EXPECT_EQ(t.window.at(0x2010).size(), 16u);
  uint64_t second = 0;
  std::memcpy(&second, t.window.at(0x2010).data() + 8, 8);
  EXPECT_EQ(second, 0x0000000400000000ULL) << "SizeInDwords 4, region right after the entry";
  // A crash-log entry without a record: its fields as given, no region.
  EXPECT_EQ(qword(0x1000), 0x0u);
  std::memcpy(&second, t.window.at(0x1000).data() + 8, 8);
  EXPECT_EQ(second, 0x0000000700000000ULL);
  // Entries of the watcher capability are not listed here; the crash-log entry is, although it has
  // no record.
  EXPECT_EQ(t.crashLogEntries, std::vector<uint32_t>{0x1000});
  EXPECT_TRUE(t.records.empty());
}

// Raw QWORDs go in as they are; an entry shorter than its fields keeps what fits.
TEST(TrelmKeys, RawEntriesAndShortEntries) {
  // With EntrySize 6, entry 1 lies at 0x1000 + 24 = 0x1018 and its three raw QWORDs fill it
  // exactly, the third starting at byte 16. With EntrySize 2 only the first QWORD fits in the 8
  // bytes, so the region offset and size drop out. The given NumEntries of 9 is kept although one
  // entry is described.
  const Scenario s = Load(
      "Trelm:\n  0:\n    Capabilities:\n"
      "      0x100: {DiscoveryOffset: 0x1000, EntrySize: 6, Entries: {1: {Raw: [0xFFFFFFFFFFFFFFFF, 2, "
      "3]}}}\n"
      "      0x110: {DiscoveryOffset: 0x2000, EntrySize: 2, NumEntries: 9, Entries: {0: {}}}\n");
  const sim::TrelmConfig &t = s.platform.trelm.at(0);
  EXPECT_EQ(t.window.at(0x1018).size(), 24u);
  EXPECT_EQ(t.window.at(0x1018)[0], 0xFF);
  EXPECT_EQ(t.window.at(0x1018)[16], 3);
  EXPECT_EQ(t.extended.at(0x108), 0x06020004u) << "NumEntries: one past entry 1";
  EXPECT_EQ(t.window.at(0x2000).size(), 8u);
  EXPECT_EQ(t.extended.at(0x118), 0x02090004u) << "NumEntries as given";
  // Raw entries count as crash-log entries too. Entry 0 of the first table is covered by
  // NumEntries but was not given, so 0x1000 is missing.
  EXPECT_EQ(t.crashLogEntries, (std::vector<uint32_t>{0x1018, 0x2000}));
}

// The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
// the path is returned and callers can pass the result straight to a loader. An existing file is
// replaced, which lets LoadWith reuse s.yaml.
std::string Write(const std::filesystem::path &Path, const std::string &Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
  return Path.string();
}

class RecordFile : public testing::Test {
 protected:
  RecordFile() {
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/tollvane-record-XXXXXX";
    dir = ::mkdtemp(name);
    std::filesystem::create_directory(dir / "dumps");
    // Eight bytes, or two DWORDs. The tests below depend on that length, both for the derived
    // SizeInDwords of 2 and for the mismatch with a stated 3, which is 12 bytes.
    Write(dir / "dumps" / "s0e0.bin", std::string("\x01\x02\x03\x04\xAA\xBB\xCC\xDD", 8));
  }
  ~RecordFile() override { std::filesystem::remove_all(dir); }
  // Record is the inside of entry 0's mapping, so sibling keys such as SizeInDwords can be given
  // along with it. Loading goes through a real file because the scenario's own location decides
  // where File points.
  Scenario LoadWith(const std::string &Record) {
    return LoadScenarioFile(Write(dir / "s.yaml", CrashLog("{0: {" + Record + "}}")));
  }
  // The line is fixed at 5 because CrashLog without extra keys puts the whole capability there;
  // only the column varies. FAIL returns from the function, which therefore has to be void, and it
  // is not caught below as a ScenarioError.
  void ExpectRefused(const std::string &Record, int Column, const std::string &Path,
                     const std::string &Message) {
    try {
      LoadWith(Record);
      FAIL() << "accepted";
    } catch (const ScenarioError &error) {
      EXPECT_EQ(error.Line(), 5);
      EXPECT_EQ(error.Column(), Column);
      EXPECT_EQ(error.KeyPath(), Path);
      EXPECT_EQ(error.Message(), Message);
    }
  }
  std::filesystem::path dir;
};

// A captured dump replays byte for byte, resolved against the scenario's directory, and is an input.
TEST_F(RecordFile, ReplaysTheFileAndListsItAsAnInput) {
  const Scenario s = LoadWith("Record: {File: dumps/s0e0.bin}");
  const sim::TrelmConfig &t = s.platform.trelm.at(0);
  ASSERT_EQ(t.records.size(), 1u);
  EXPECT_EQ(t.records[0].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD}));
  // Byte 12 is the low byte of the second QWORD's upper half, where the size lies: 8 bytes make 2
  // DWORDs.
  EXPECT_EQ(t.window.at(0x1000)[12], 2) << "SizeInDwords from the file's length";
  // The order matters to this comparison: the scenario itself comes first, then the file it names.
  EXPECT_EQ(s.inputs, (std::vector<std::filesystem::path>{dir / "s.yaml", dir / "dumps" / "s0e0.bin"}));
}

TEST_F(RecordFile, RefusesWhatCannotBePlantedWhole) {
  const std::string entry = "Trelm.0.Capabilities.0x100.Entries.0";
  // Column 69 is where the file name starts when Record is the entry's first key. The 17
  // characters of "SizeInDwords: 3, " move it to 86 in the case further down.
  ExpectRefused("Record: {File: dumps/none.bin}", 69, entry + ".Record.File",
                (dir / "dumps/none.bin").string() + ": cannot open: No such file or directory");
  ExpectRefused("Record: {File: dumps}", 69, entry + ".Record.File",
                (dir / "dumps").string() + ": is a directory, not a regular file");
  ExpectRefused(
      "SizeInDwords: 3, Record: {File: dumps/s0e0.bin}", 86, entry + ".Record.File",
      (dir / "dumps/s0e0.bin").string() +
          ": the file is 8 bytes, but SizeInDwords 0x3 says 12: a replayed record is planted whole, "
          "never cut or padded");
  Write(dir / "dumps" / "odd.bin", "12345");
  ExpectRefused("Record: {File: dumps/odd.bin}", 69, entry + ".Record.File",
                (dir / "dumps/odd.bin").string() + ": the file is 5 bytes, not whole DWORDs");
  // The system would open dumps/s0e0.bin, which exists: the name is refused as written.
  ExpectRefused(
      "Record: {File: \"dumps/s0e0.bin\\0junk\"}", 69, entry + ".Record.File",
      "the file name 'dumps/s0e0.bin\\x00junk' holds a NUL byte (after byte 14), which no file name "
      "can");
  // Here the column is that of the File key, 63, and not of its value at 69: the name is fine, and
  // the combination with Fill is what is refused.
  ExpectRefused("Record: {File: dumps/s0e0.bin, Fill: 1}", 63, entry + ".Record.File",
                "a record is a file or DWORDs over a fill, not both");
}

// A file over its limit is refused by its size alone, before a byte of it is read (the files
// here are sparse): a record by the largest window, an expected copy by the same 16 MiB.
TEST_F(RecordFile, RefusesAFileOverItsLimitByItsSize) {
  // One byte over 16 MiB. The size is not a multiple of four either, so the message also shows
  // that the limit is checked before the whole-DWORDs rule.
  std::filesystem::resize_file(Write(dir / "dumps" / "big.bin", ""), 16777217);
  const std::string over = (dir / "dumps/big.bin").string() +
                           ": is 16777217 bytes, over the limit of 16777216 bytes (16 MiB) for ";
  ExpectRefused("Record: {File: dumps/big.bin}", 69, "Trelm.0.Capabilities.0x100.Entries.0.Record.File",
                over + "a record file");
  // ExpectRefused cannot serve here, as it wraps its text in a crash-log capability. The same
  // oversized file is named from an expectation instead, and the message differs only in its last
  // words.
  try {
    LoadScenarioFile(
        Write(dir / "e.yaml", "Expect: {CpuRecordRegions: {Entries: {0.0: {File: dumps/big.bin}}}}\n"));
    FAIL() << "accepted";
  } catch (const ScenarioError &error) {
    EXPECT_EQ(error.KeyPath(), "Expect.CpuRecordRegions.Entries.0.0.File");
    EXPECT_EQ(error.Message(), over + "a copy's contents");
  }
}

// Offsets follow the same arithmetic as in Layout. RecordPastTheWindow: 0x1000 + 0x10 + 0xFEC =
// 0x1FFC, and 8 bytes from there cross 0x2000. RecordsOverlap: entry 1 starts 0x10 later and its
// offset is 0x10 smaller, so both records land at 0x1110. In RecordOverAnotherTable the record is
// blamed although the table comes later in the YAML, so tables claim their space before records
// do. The collision messages show addresses rounded down to the window's size, 0x80000 by default:
// Bar0 0x43FFF000 gives 0x43F80000.
INSTANTIATE_TEST_SUITE_P(
    TrelmWindow, TrelmRefused,
    testing::Values(
        RefusedCase{
            "RecordPastTheWindow",
            CrashLog("{0: {RegionOffset: 0xFEC, Record: {Dwords: [1, 2]}}}", "    WindowSize: 0x2000\n"), 6,
            83, "Trelm.0.Capabilities.0x100.Entries.0.Record",
            "the record of entry 0 of the capability at 0x100 (0x8 bytes at window offset 0x1FFC) does not "
            "fit in the window of 0x2000 bytes"},
        RefusedCase{
            "TablePastTheWindow", CrashLog("{0: {}}", "    WindowSize: 0x1000\n"), 6, 14,
            "Trelm.0.Capabilities.0x100",
            "the discovery table of the capability at 0x100 (0x10 bytes at window offset 0x1000) does not "
            "fit in the window of 0x1000 bytes"},
        RefusedCase{
            "RecordsOverlap",
            CrashLog("{0: {RegionOffset: 0x100, Record: {Dwords: [1, 2]}}, 1: {RegionOffset: 0xF0, "
                     "Record: {Dwords: [3]}}}"),
            5, 134, "Trelm.0.Capabilities.0x100.Entries.1.Record",
            "the record of entry 1 of the capability at 0x100 (window offsets 0x1110-0x1113) overlaps the "
            "record of entry 0 of the capability at 0x100 (0x1110-0x1117)"},
        RefusedCase{
            "RecordOverAnotherTable",
            CrashLog("{0: {RegionOffset: 0x1000, Record: {Dwords: [1]}}}") +
                "      0x110: {DiscoveryOffset: 0x2008, Entries: {0: {}}}\n",
            5, 84, "Trelm.0.Capabilities.0x100.Entries.0.Record",
            "the record of entry 0 of the capability at 0x100 (window offsets 0x2010-0x2013) overlaps the "
            "discovery table of the capability at 0x110 (0x2008-0x2017)"},
        RefusedCase{
            "TablesOverlap",
            CrashLog("{1: {}}") + "      0x110: {DiscoveryOffset: 0x1010, Entries: {0: {}}}\n", 6, 14,
            "Trelm.0.Capabilities.0x110",
            "the discovery table of the capability at 0x110 (window offsets 0x1010-0x101F) overlaps the "
            "discovery table of the capability at 0x100 (0x1000-0x101F)"},
        RefusedCase{
            "WatcherBlockOnACrashLogEntry", CrashLog("{0: {EntryType: 4, WatcherCfgBlk: [1, 2]}}"), 5, 83,
            "Trelm.0.Capabilities.0x100.Entries.0.WatcherCfgBlk",
            "the watcher block belongs to an entry of EntryType 4 of a watcher capability (DvsecId 3)"},
        RefusedCase{
            "WatcherBlockOnAnotherType", CrashLog("{0: {WatcherCfgBlk: [1, 2]}}", "", ", DvsecId: 3"), 5, 81,
            "Trelm.0.Capabilities.0x100.Entries.0.WatcherCfgBlk",
            "the watcher block belongs to an entry of EntryType 4 of a watcher capability (DvsecId 3)"},
        RefusedCase{
            "SecondWatcherBlock",
            CrashLog("{0: {EntryType: 4, WatcherCfgBlk: [1, 2]}, 1: {EntryType: 4, WatcherCfgBlk: [3, "
                     "4]}}",
                     "", ", DvsecId: 3"),
            5, 137, "Trelm.0.Capabilities.0x100.Entries.1.WatcherCfgBlk",
            "the socket has a watcher block already, at window offset 0x1020"},
        RefusedCase{"WatcherBlockOfThreeQwords", CrashLog("{0: {EntryType: 4, WatcherCfgBlk: [1, 2, 3]}}"), 5,
                    83, "Trelm.0.Capabilities.0x100.Entries.0.WatcherCfgBlk",
                    "expected the block's two QWORDs, found 3"},
        RefusedCase{"RecordInAWatcherCapability",
                    CrashLog("{0: {Record: {Dwords: [1]}}}", "", ", DvsecId: 3"), 5, 74,
                    "Trelm.0.Capabilities.0x100.Entries.0.Record",
                    "a crash record belongs to an entry of a crash-log capability (DvsecId 4)"},
        RefusedCase{
            "RecordsUnderTwoCapabilities",
            CrashLog("{0: {Record: {Dwords: [1]}}}") +
                "      0x110: {DiscoveryOffset: 0x3000, Entries: {0: {Record: {Dwords: [1]}}}}\n",
            6, 62, "Trelm.0.Capabilities.0x110.Entries.0.Record",
            "the socket's records are planted under the capability at 0x100 already: one capability holds "
            "them"},
        RefusedCase{"RawWithFields", CrashLog("{0: {Raw: [1], AccessType: 3}}"), 5, 64,
                    "Trelm.0.Capabilities.0x100.Entries.0.AccessType",
                    "give the entry's fields or its Raw QWORDs, not both"},
        RefusedCase{"RawWithARecord", CrashLog("{0: {Raw: [1], Record: {Dwords: [1]}}}"), 5, 64,
                    "Trelm.0.Capabilities.0x100.Entries.0.Record",
                    "an entry given as Raw QWORDs places no region: give its fields instead"},
        RefusedCase{"RawLongerThanTheEntry", CrashLog("{0: {Raw: [1, 2, 3]}}"), 5, 53,
                    "Trelm.0.Capabilities.0x100.Entries.0",
                    "3 QWORDs do not fit in an entry of 4 DWORDs (EntrySize)"},
        RefusedCase{"RecordAndWatcherBlock", CrashLog("{0: {Record: {Dwords: [1]}, WatcherCfgBlk: [1, 2]}}"),
                    5, 77, "Trelm.0.Capabilities.0x100.Entries.0.WatcherCfgBlk",
                    "a region holds a record or the watcher block, not both"},
        RefusedCase{"MoreDwordsThanTheRecordHolds",
                    CrashLog("{0: {SizeInDwords: 1, Record: {Dwords: [1, 2]}}}"), 5, 88,
                    "Trelm.0.Capabilities.0x100.Entries.0.Record.Dwords",
                    "2 DWORDs do not fit in a record of SizeInDwords 0x1"},
        RefusedCase{"EmptyRecord", CrashLog("{0: {Record: {Fill: 7}}}"), 5, 62,
                    "Trelm.0.Capabilities.0x100.Entries.0.Record",
                    "the record is empty: give SizeInDwords, Dwords or File"},
        RefusedCase{"TableBehindTheOtherBar", CrashLog("{0: {}}", "", ", BarIndicator: 1"), 5, 14,
                    "Trelm.0.Capabilities.0x100",
                    "the discovery table lies behind Bar1, which maps no window (WindowBar is 0)"},
        RefusedCase{"TableBehindNoBar", CrashLog("{0: {}}", "", ", BarIndicator: 5"), 5, 14,
                    "Trelm.0.Capabilities.0x100",
                    "BarIndicator 5 names no BAR, so its entries have no window to lie in"},
        RefusedCase{
            "WindowInsideMmcfg", "Trelm: {0: {Bar0: 0x8FFC0000, WindowSize: 0x40000}}\n", 1, 19,
            "Trelm.0.Bar0",
            "the Trelm window of socket 0 0x8FFC0000-0x8FFFFFFF would collide with the PCIe MMCFG region at "
            "0x80000000-0x8FFFFFFF, which answers first: place the window outside it"},
        RefusedCase{
            "WindowOverTheMovedMmcfg",
            "SystemInfo: {PcieMmcfgBase: 0xA0000000}\nTrelm: {3: {Bar1: 0xA0000000, WindowBar: 1}}\n", 2, 19,
            "Trelm.3.Bar1",
            "the Trelm window of socket 3 0xA0000000-0xA007FFFF would collide with the PCIe MMCFG region at "
            "0xA0000000-0xAFFFFFFF, which answers first: place the window outside it"},
        RefusedCase{"WindowInTheRam", "Trelm: {0: {Bar0: 0x43FFF000}}\n", 1, 19, "Trelm.0.Bar0",
                    "the Trelm window of socket 0 0x43F80000-0x43FFFFFF would collide with the RAM at "
                    "0x40000000-0x43FFFFFF, which answers first: place the window outside it"},
        RefusedCase{
            "WindowOverTheDriversData", "Trelm: {0: {Bar0: 0x44000000}}\n", 1, 19, "Trelm.0.Bar0",
            "the Trelm window of socket 0 0x44000000-0x4407FFFF would collide with the driver image's "
            "data at 0x44000000-0x44000FFF, which answers first: place the window outside it"},
        RefusedCase{
            "TrelmBarBaseOverTheMailbox",
            "Trelm: {1: {}}\nFerrinHostData: {Sockets: {1: {TrelmBarBase: 0xFE010000}}}\n", 2, 46,
            "FerrinHostData.Sockets.1.TrelmBarBase",
            "the Trelm window of socket 1 that the driver programs from it, 0xFE000000-0xFE07FFFF would "
            "collide with the PMC mailbox at 0xFE000000-0xFE000FFF, which answers first: place the window "
            "outside it"}));

// Windows clear of the fixed ranges load: next to them, at a moved MMCFG base's old place, or a
// TrelmBarBase the driver never uses because the BAR already holds an address.
TEST(TrelmKeys, WindowsBesideTheFixedRangesLoad) {
  // Both windows touch the MMCFG region at 0x80000000-0x8FFFFFFF without sharing a byte: one
  // starts at 0x90000000, the other ends at 0x7FFFFFFF. An off-by-one in the range comparison
  // would refuse one of them.
  EXPECT_NO_THROW(Load("Trelm: {0: {Bar0: 0x90000000}, 1: {Bar0: 0x7FF80000}}\n"));
  EXPECT_NO_THROW(Load("SystemInfo: {PcieMmcfgBase: 0xA0000000}\nTrelm: {0: {Bar0: 0x80000000}}\n"));
  // The TrelmBarBase lies inside MMCFG, but Bar0 already holds an address, so it is not checked as
  // a window. TrelmBarBaseOverTheMailbox is the opposite case: that socket's BARs are not given,
  // so its base counts and is refused.
  EXPECT_NO_THROW(
      Load("Trelm: {0: {Bar0: 0xC0000000}}\nFerrinHostData: {Sockets: {0: {TrelmBarBase: 0x80000000}}}\n"));
  EXPECT_NO_THROW(Load("FerrinHostData: {Sockets: {0: {TrelmBarBase: 0x80000000}}}\n"))
      << "no function, no window";
}

}  // namespace
}  // namespace tollvane::scenario
