// CPU record discovery: where a discovery entry's region lies (32-bit sums), which access types
// are refused and how, what a record's first DWORD draws, and which entries reach the table.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/CrashLogFixture.h"

#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

using namespace crashlog;

// Exercises the CPU discovery code against a simulated platform in two layers. The RegionTest
// cases hand GetCpuCrashLogRegion a header built in the test and check the address, size, status
// and messages it gives. The DiscoveryTest cases instead place entries and records in the
// simulated window and run CpuCrashLogDiscovery over them, then compare the register table, the
// log and the access trace. In both, StartWith must run first, and log checks count the messages
// already present so that only later ones are compared. Socket 1 rather than 0 makes a result
// stored in the wrong row visible.
constexpr uint8_t kSocket = 1;

class RegionTest : public FirmwareTest {
 protected:
  /// The platform with the socket's BAR holding Bar and the table at TableOffset.
  void StartWith(uint32_t Bar, uint32_t TableOffset) {
    sim::TrelmConfig T = Function(kSocket, 1, 0, true);
    T.bars = {Bar, 0};
    T.windowSize = 16;  // every BAR bit above the attributes stays as given
    // The table offset is taken from this extended configuration DWORD, so each case moves the
    // table without touching the BAR.
    T.extended[0x10C] = TableOffset;
    sim::PlatformConfig C;
    AddSocket(C, kSocket, T);
    Start(C);
    Capability = {};
    // ASSERT_EQ can only be used in a function returning void, so StartWith hands its result over
    // through the Capability member.
    ASSERT_EQ(GetCpuCrashLogCapability(kSocket, &Capability), EFI_SUCCESS);
  }
  // Filled by StartWith and passed to each GetCpuCrashLogRegion call, so it holds nothing useful
  // before StartWith has run.
  CRASHLOG_DVSEC_CAPABILITY Capability;
};

struct RegionCase {
  const char *name;
  uint32_t bar;
  uint32_t tableOffset;
  uint64_t data1;
  uint64_t address;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct's bytes.
void PrintTo(const RegionCase &Case, std::ostream *Out) { *Out << Case.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one RegionTest already has.
class RegionArithmeticTest : public RegionTest, public ::testing::WithParamInterface<RegionCase> {};

// The region lies at entry address + entry size * 4 + region offset, summed in 32 bits and
// zero-extended; the size is Data64[1] bits 63:32.
TEST_P(RegionArithmeticTest, AddressAndSize) {
  const RegionCase &Case = GetParam();
  StartWith(Case.bar, Case.tableOffset);
  CPU_CRASHLOG_DISCOVERY_HEADER Header = {{EntryFlags(), Case.data1}};
  UINT64 Address = 0;
  UINT32 Size = 0;
  ASSERT_EQ(GetCpuCrashLogRegion(kSocket, 0, &Capability, &Header, &Address, &Size), EFI_SUCCESS);
  EXPECT_EQ(Address, Case.address);
  EXPECT_EQ(Size, static_cast<UINT32>(Case.data1 >> 32));
  char Line[128];
  std::snprintf(Line, sizeof Line, "CrashLog Region Address 0x%llX, SizeInDwords 0x%x .\n",
                static_cast<unsigned long long>(Case.address), Size);
  // The address line has to be the last message, so a successful lookup logs nothing after it.
  EXPECT_EQ(LogTexts(Collect()).back(), Line);
}

// Entry 0 adds 4 * 4 = 0x10 bytes. First case: 0xC0000000 + 0x1020 + 0x10 + 0x100 = 0xC0001130,
// size 0x40. Second: 0xFFF80000 + 0x1000 + 0x10 + 0x80000000 = 0x17FF81010, which loses its carry
// and becomes 0x7FF81010. Third: offset 0 with size 0xFFFFFFFF gives 0xC0000010, so the size bits
// do not leak into the address.
INSTANTIATE_TEST_SUITE_P(
    Discovery, RegionArithmeticTest,
    ::testing::Values(
        RegionCase{"EntrySizeAndOffsetAdded", 0xC0000000, 0x1020, 0x0000004000000100ULL, 0xC0001130},
        RegionCase{"SumWrapsIn32Bits", 0xFFF80000, 0x1000, 0x0000000880000000ULL, 0x7FF81010},
        RegionCase{"OffsetBits63To32AreTheSizeOnly", 0xC0000000, 0x0, 0xFFFFFFFF00000000ULL, 0xC0000010}),
    [](const ::testing::TestParamInfo<RegionCase> &Info) { return std::string(Info.param.name); });

struct AccessTypeCase {
  uint32_t accessType;
  EFI_STATUS status;
  std::vector<std::string> log;
};

class AccessTypeTest : public RegionTest, public ::testing::WithParamInterface<AccessTypeCase> {};

// Only access type 3 locates a region; 1 and 2 are refused quietly, the others by name. Neither
// result is written on failure.
TEST_P(AccessTypeTest, RefusedWithItsMessages) {
  const AccessTypeCase &Case = GetParam();
  StartWith(0xC0000000, 0x1000);
  // Counted after StartWith, whose capability lookup may already have logged; Collect returns the
  // log from the start of the run.
  const size_t Before = LogTexts(Collect()).size();
  // The second quadword is the one that succeeds in the region cases (size 0x40, offset 0x100),
  // which leaves the access type as the sole reason for refusal.
  CPU_CRASHLOG_DISCOVERY_HEADER Header = {{EntryFlags(Case.accessType), 0x0000004000000100ULL}};
  // Non-zero markers tell an output left alone from one that was set to zero.
  UINT64 Address = 0xAAAA;
  UINT32 Size = 0xBBBB;
  EXPECT_EQ(GetCpuCrashLogRegion(kSocket, 0, &Capability, &Header, &Address, &Size), Case.status);
  EXPECT_EQ(Address, 0xAAAAu);
  EXPECT_EQ(Size, 0xBBBBu);
  sim::RunResult R = Collect();
  std::vector<std::string> Log = LogTexts(R);
  EXPECT_EQ(std::vector<std::string>(Log.begin() + Before, Log.end()), Case.log);
  // Before counts texts but indexes R.log here, which relies on LogTexts giving one text per log
  // record in the same order.
  for (size_t Index = Before; Index < R.log.size(); ++Index) {
    EXPECT_EQ(R.log[Index].level, DEBUG_ERROR);
  }
}

// The unknown type is printed in lower-case hex, so 0xF appears as "f". Types 1 and 2 draw just
// the closing message that the unknown types draw second.
INSTANTIATE_TEST_SUITE_P(
    Discovery, AccessTypeTest,
    ::testing::Values(
        AccessTypeCase{0,
                       EFI_UNSUPPORTED,
                       {"Unknown AccessType = 0 !\n", "can't get CPU CrashLog Region Address and size !\n"}},
        AccessTypeCase{1, EFI_UNSUPPORTED, {"can't get CPU CrashLog Region Address and size !\n"}},
        AccessTypeCase{2, EFI_UNSUPPORTED, {"can't get CPU CrashLog Region Address and size !\n"}},
        AccessTypeCase{0xF,
                       EFI_UNSUPPORTED,
                       {"Unknown AccessType = f !\n", "can't get CPU CrashLog Region Address and size !\n"}}),
    [](const ::testing::TestParamInfo<AccessTypeCase> &Info) {
      return "AccessType" + std::to_string(Info.param.accessType);
    });

// 0x0000000C has only BAR attribute bits set (64-bit, prefetchable), so the base is 0 once they
// are masked off. The access type is the valid one, which pins the device error on the BAR.
TEST_F(RegionTest, EmptyBarIsADeviceError) {
  StartWith(0x0000000C, 0x1000);
  CPU_CRASHLOG_DISCOVERY_HEADER Header = {{EntryFlags(), 0x0000004000000100ULL}};
  UINT64 Address = 0;
  UINT32 Size = 0;
  EXPECT_EQ(GetCpuCrashLogRegion(kSocket, 0, &Capability, &Header, &Address, &Size), EFI_DEVICE_ERROR);
  EXPECT_EQ(LogTexts(Collect()).back(), "can't get CPU CrashLog Region Address and size !\n");
}

class DiscoveryTest : public FirmwareTest {
 protected:
  void StartWith(uint32_t NumEntries) {
    sim::PlatformConfig C;
    AddSocket(C, kSocket, Function(kSocket, NumEntries, 0, true));
    Start(C);
    // The window is built on the running platform, so it can only be created after Start.
    window_ = std::make_unique<Window>(Platform(), kSocket);
  }
  // Valid only after this class's StartWith; a test that calls Start itself has no window and must
  // not use it.
  Window &W() { return *window_; }
  /// The driver's messages from the first one the discovery wrote.
  std::vector<std::string> DiscoveryLog(size_t Before) {
    std::vector<std::string> Log = LogTexts(Collect());
    return std::vector<std::string>(Log.begin() + Before, Log.end());
  }
  std::unique_ptr<Window> window_;
  // Starts zeroed so that rows and entries discovery leaves alone can be compared with zero.
  CPU_CRASHLOG_RECORD_REGS Regs = {};
};

// Builds an expected message from a printf format taking two ints and then an unsigned value, in
// that order. Callers pass socket, entry and the hex value; text beyond 159 characters would be
// cut.
std::string Line(const char *Format, int A, int B, unsigned C = 0) {
  char Out[160];
  std::snprintf(Out, sizeof Out, Format, A, B, C);
  return Out;
}

struct HeaderCase {
  const char *name;
  uint32_t first;
  std::vector<std::string> messages;  ///< after the first-DWORD line
};
void PrintTo(const HeaderCase &Case, std::ostream *Out) { *Out << Case.name; }

class RecordHeaderTest : public DiscoveryTest, public ::testing::WithParamInterface<HeaderCase> {};

// Three independent tests on the record's first DWORD; whatever they find, the region is
// entered.
TEST_P(RecordHeaderTest, ReportedAndEnteredAllTheSame) {
  const HeaderCase &Case = GetParam();
  StartWith(1);
  W().Entry(0, EntryFlags(), 0x40, RecordOffset(0));
  W().Record(RecordOffset(0), 0x40, Case.first);
  const size_t Before = LogTexts(Collect()).size();
  EXPECT_EQ(CpuCrashLogDiscovery(kSocket, &Regs), EFI_SUCCESS);
  EXPECT_EQ(Regs.RegionInfo[kSocket][0].Fields.Address, WindowBase(kSocket) + RecordOffset(0));
  EXPECT_EQ(Regs.RegionInfo[kSocket][0].Fields.SizeInDword, 0x40u);

  std::vector<std::string> Log = DiscoveryLog(Before);
  const std::string FirstLine = Line(
      "CpuCrashLogDiscovery - Socket %d entry %d - first DWORD of Record 0x%x\n", kSocket, 0, Case.first);
  auto At = std::find(Log.begin(), Log.end(), FirstLine);
  // Must be fatal, because At + 1 below would step past the end if the line were missing.
  ASSERT_NE(At, Log.end());
  std::vector<std::string> Expected = Case.messages;
  Expected.push_back(Line("CpuCrashLogRecRegs->RegionInfo[0x%X][%d].Fields.Address = 0x%X\n", kSocket, 0,
                          WindowBase(kSocket) + RecordOffset(0)));
  Expected.push_back(
      Line("CpuCrashLogRecRegs->RegionInfo[0x%X][%d].Fields.SizeInDword = 0x%X\n", kSocket, 0, 0x40));
  // Comparing everything up to the end of the log also catches a message the case does not list.
  EXPECT_EQ(std::vector<std::string>(At + 1, Log.end()), Expected);
}

// Bit 31 marks a consumed record and the head type starts at bit 8, so 0x80000300 is consumed with
// the supported type 3 and draws one message. 0x80000000 is not zero as a whole, so it draws the
// consumed and head type messages but not the zero one; a plain 0 draws the zero and head type
// messages.
INSTANTIATE_TEST_SUITE_P(
    Discovery, RecordHeaderTest,
    ::testing::Values(HeaderCase{"Supported", 0x00000300, {}},
                      HeaderCase{"ZeroDrawsZeroAndHeadType",
                                 0,
                                 {"CpuCrashLogDiscovery - Socket 1 entry 0 - first DWORD of Record is Zero\n",
                                  "Socket 1 entry 0 Crash Record HeadType 0 of record is not supported!\n"}},
                      HeaderCase{
                          "Consumed", 0x80000300, {"Socket 1 entry 0 -Crash Record Already consumed!\n"}},
                      HeaderCase{"HeadTypeSix",
                                 0x00000600,
                                 {"Socket 1 entry 0 Crash Record HeadType 6 of record is not supported!\n"}},
                      HeaderCase{"HeadTypeFiveIsSupported", 0x00000500, {}},
                      HeaderCase{"ConsumedOfTypeZero",
                                 0x80000000,
                                 {"Socket 1 entry 0 -Crash Record Already consumed!\n",
                                  "Socket 1 entry 0 Crash Record HeadType 0 of record is not supported!\n"}}),
    [](const ::testing::TestParamInfo<HeaderCase> &Info) { return std::string(Info.param.name); });

// Only an incomplete dump or an unlocatable region keeps an entry out; entries keep their index.
TEST_F(DiscoveryTest, SkippedEntriesStayZeroAndOthersKeepTheirIndex) {
  // Entry 0 is incomplete, 1 and 3 have refused access types, and 2 is good. The good one sits
  // between skipped ones, so packing the table would move it to index 0 and fail the comparison.
  StartWith(4);
  W().Entry(0, EntryFlags(3, false), 0x40, RecordOffset(0));
  W().Entry(1, EntryFlags(1), 0x40, RecordOffset(1));
  W().Entry(2, EntryFlags(), 0x20, RecordOffset(2));
  W().Entry(3, EntryFlags(0), 0x40, RecordOffset(3));
  W().Record(RecordOffset(2), 0x20, 0x300);
  const size_t Before = LogTexts(Collect()).size();
  EXPECT_EQ(CpuCrashLogDiscovery(kSocket, &Regs), EFI_SUCCESS);
  CPU_CRASHLOG_RECORD_REGS Expected = {};
  Expected.RegionInfo[kSocket][2].Fields.Address = WindowBase(kSocket) + RecordOffset(2);
  Expected.RegionInfo[kSocket][2].Fields.SizeInDword = 0x20;
  // Comparing the whole table catches stray writes to any other row or entry, not just a wrong
  // value in this one.
  EXPECT_EQ(std::memcmp(&Regs, &Expected, sizeof Regs), 0) << "only row 1, entry 2 is written";

  std::vector<std::string> Log = DiscoveryLog(Before);
  auto Has = [&](const std::string &Text) { return std::find(Log.begin(), Log.end(), Text) != Log.end(); };
  EXPECT_TRUE(Has("Socket 1 entry 0 CrashDump_Complete is not set in CPU CrashLog Discovery Header!\n"));
  EXPECT_TRUE(Has("CpuCrashLogDiscovery - Socket 1 entry 1 -fail to get crash log region EFI_UNSUPPORTED\n"));
  EXPECT_TRUE(Has("CpuCrashLogDiscovery - Socket 1 entry 3 -fail to get crash log region EFI_UNSUPPORTED\n"));
  EXPECT_TRUE(Has("Unknown AccessType = 0 !\n"));
  // The record header is read once, of the one entry entered.
  uint32_t Reads32 = 0;
  // The filter covers the whole run, so a 32-bit MMIO read anywhere else, such as at a skipped
  // entry's record, fails the address check or the count.
  for (const Access &A :
       ExpandTrace(Collect().trace, [](const std::string &K) { return K == "mmio-read32"; })) {
    EXPECT_EQ(A.address, WindowBase(kSocket) + RecordOffset(2));
    ++Reads32;
  }
  EXPECT_EQ(Reads32, 1u);
}

// Uses both reasons for skipping, an incomplete dump and a refused access type, so the status does
// not depend on which one applied.
TEST_F(DiscoveryTest, NothingEnteredIsUnsupportedWithTheTableUntouched) {
  StartWith(2);
  W().Entry(0, EntryFlags(3, false), 0x40, RecordOffset(0));
  W().Entry(1, EntryFlags(2), 0x40, RecordOffset(1));
  EXPECT_EQ(CpuCrashLogDiscovery(kSocket, &Regs), EFI_UNSUPPORTED);
  CPU_CRASHLOG_RECORD_REGS Zero = {};
  EXPECT_EQ(std::memcmp(&Regs, &Zero, sizeof Regs), 0);
}

TEST_F(DiscoveryTest, NoEntriesIsUnsupportedWithoutAMessage) {
  StartWith(0);
  const size_t Before = LogTexts(Collect()).size();
  EXPECT_EQ(CpuCrashLogDiscovery(kSocket, &Regs), EFI_UNSUPPORTED);
  std::vector<std::string> Log = DiscoveryLog(Before);
  // Only the capability lookup's own lines.
  for (const std::string &Text : Log) {
    // rfind with position 0 matches only at the start of the text, making this a prefix test.
    EXPECT_TRUE(Text.rfind("GetDvsecCapability", 0) == 0 || Text.rfind("GetCpuCrashLogCapability", 0) == 0)
        << Text;
  }
}

TEST_F(DiscoveryTest, WithoutTheDvsecNoMmioAndTheLookupsStatus) {
  sim::PlatformConfig C;
  // Otherwise set up like a working socket with one entry; replacing the DVSEC ID is the only
  // change.
  sim::TrelmConfig T = Function(kSocket, 1, 0, true);
  T.extended[0x108] = (4U << 24) | (1U << 16) | 7;  // another DVSEC ID
  AddSocket(C, kSocket, T);
  Start(C);
  EXPECT_EQ(CpuCrashLogDiscovery(kSocket, &Regs), EFI_UNSUPPORTED);
  sim::RunResult R = Collect();
  EXPECT_EQ(LogTexts(R).back(), "CPU CrashLog feature is not supported\n");
  EXPECT_EQ(R.log.back().level, DEBUG_ERROR);
  for (const auto &E : R.trace) {
    // The trace covers the whole run, so no access whose kind begins with "mmio" may occur,
    // neither during start-up nor in discovery.
    EXPECT_EQ(E.kind.rfind("mmio", 0), std::string::npos) << E.kind;
  }
}

}  // namespace
}  // namespace tollvane::test
