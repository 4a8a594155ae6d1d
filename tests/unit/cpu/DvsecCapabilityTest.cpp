// DVSEC discovery in a socket's Trelm function: the exact configuration reads of the capability
// walk and its guard, the crash-log capability's entry cap, the 32-bit discovery-entry address,
// and the entry read through the function's window.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/machine/EmulatedMachine.h"

#include <Library/ArvexLib.h>
#include <Library/CpuCrashLogLib.h>
#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

// Runs the library's DVSEC and crash-log lookups against an emulated Trelm function and compares
// status, output, log text and the exact register reads. A test describes the function's
// configuration space as a TrelmConfig, starts the platform with it, calls one library function,
// then collects the trace and log of that run. The fixtures build on each other: DvsecTest
// supplies starting and reading back, the parameterized classes add case tables, and
// DiscoveryHeaderTest adds a memory window with known contents. Starting must come before the
// library call, because the call acts on the machine that the start sets up.
constexpr uint8_t kSocket = 2;
constexpr uint32_t kVendor = CRASHLOG_DVSEC_VENDOR_ID;
// A non-zero pattern put into outputs before a call, so that a value the library did not write can
// be told from a written zero.
constexpr uint32_t kFill = 0xA5A5A5A5;

/// A DVSEC header at some offset: capability ID 0x23, version 1, and the next offset.
uint32_t Header(uint32_t Next, uint32_t CapabilityId = 0x23) {
  // Next sits in bits 31:20, so it must fit in 12 bits. Header(0x180) gives 0x18010023.
  return (Next << 20) | (1U << 16) | CapabilityId;
}
/// DVSEC header 1 with revision and length bits set: only bits 15:0 are compared.
uint32_t Vendor(uint32_t Id = kVendor) { return 0x01010000U | Id; }
// Builds DWORD 2 of a DVSEC: entry size in DWORDs in bits 31:24, entry count in 23:16, DVSEC ID in
// 15:0. Shape(4) gives 0x04020004. A count above 255 would spill into the entry size.
uint32_t Shape(uint32_t DvsecId, uint32_t NumEntries = 2, uint32_t EntrySize = 4) {
  return (EntrySize << 24) | (NumEntries << 16) | DvsecId;
}

/// Places a four-DWORD DVSEC at Offset.
void Put(sim::TrelmConfig &T, uint32_t Offset, std::array<uint32_t, 4> Dwords) {
  for (uint32_t Index = 0; Index < 4; ++Index) {
    // The map is keyed by byte offset, hence the step of 4: Offset 0x100 fills 0x100, 0x104, 0x108
    // and 0x10C.
    T.extended[Offset + 4 * Index] = Dwords[Index];
  }
}

class DvsecTest : public FirmwareTest {
 protected:
  // Takes only the extended space and leaves the rest of the function at its defaults. It hides
  // the base class's Start, which is why StartWith has to name FirmwareTest::Start in full.
  void Start(const std::map<uint32_t, uint32_t> &Extended) {
    sim::TrelmConfig T;
    T.extended = Extended;
    StartWith(T);
  }
  void StartWith(const sim::TrelmConfig &T) {
    sim::PlatformConfig C;
    C.trelm[kSocket] = T;
    FirmwareTest::Start(C);
  }

  /// The configuration offsets the walk read, in order (the function's identification is 0).
  std::vector<uint32_t> ConfigReads() {
    std::vector<uint32_t> Out;
    for (const Access &A :
         ExpandTrace(Collect().trace, [](const std::string &K) { return K == "csr-read"; })) {
      // The upper half of a traced address is the socket, so a read that went to another socket's
      // function fails here, even if its offset is right.
      EXPECT_EQ(A.address >> 32, kSocket);
      // The lower half is the register base plus the configuration offset; taking the base off
      // leaves values that compare directly with the case tables.
      Out.push_back(static_cast<uint32_t>(A.address) - TRELM_CSR_BASE);
    }
    return Out;
  }
  std::vector<std::string> Log() { return LogTexts(Collect()); }
};

// One list and the outcome expected of it. Rows that fail leave record empty, since it is compared
// only on success.
struct WalkCase {
  const char *name;
  std::map<uint32_t, uint32_t> extended;
  UINT16 dvsecId;
  EFI_STATUS status;
  std::vector<uint32_t> reads;
  std::array<uint32_t, 4> record;  ///< on success
};

void PrintTo(const WalkCase &Case, std::ostream *Out) { *Out << Case.name; }

// DvsecTest is already a test fixture, so the parameter comes in through WithParamInterface rather
// than through TestWithParam, which would add a second Test base.
class DvsecWalkTest : public DvsecTest, public ::testing::WithParamInterface<WalkCase> {};

// Each list: the status, every configuration read in order, and on success the record. A failed
// test of a capability reads no further DWORD of it.
TEST_P(DvsecWalkTest, ReadsExactlyTheDwordsTheWalkNeeds) {
  const WalkCase &Case = GetParam();
  Start(Case.extended);
  // Starts from the fill pattern so that the comparison below proves all four DWORDs were stored,
  // the header included.
  CRASHLOG_DVSEC_CAPABILITY Capability = {{kFill, kFill, kFill, kFill}};
  EXPECT_EQ(GetDvsecCapability(kSocket, Case.dvsecId, &Capability), Case.status);
  EXPECT_EQ(ConfigReads(), Case.reads);
  if (Case.status == EFI_SUCCESS) {
    EXPECT_EQ(std::vector<uint32_t>(Capability.Dword, Capability.Dword + 4),
              std::vector<uint32_t>(Case.record.begin(), Case.record.end()));
    // The text tells only IDs 3 and 4 apart; a row with another ID needs this expression and the
    // one in the failure branch extended.
    EXPECT_EQ(Log(), (std::vector<std::string>{"GetDvsecCapability - DVSEC ID 0x" +
                                               std::string(Case.dvsecId == 4 ? "4" : "3") +
                                               " capability found!\n"}));
  } else {
    EXPECT_EQ(Log(), (std::vector<std::string>{"GetDvsecCapability - DVSEC ID 0x" +
                                               std::string(Case.dvsecId == 4 ? "4" : "3") +
                                               " capability not found!\n"}));
  }
}

// The low three bits select the BAR and the rest is the table offset, so this means offset 0x1000
// behind BAR 0, and kDiscovery | 1 the same offset behind BAR 1.
const uint32_t kDiscovery = 0x00001000U;
/// A watcher DVSEC at 0x100, then a crash-log DVSEC at 0x180.
const std::map<uint32_t, uint32_t> kWatcherThenCrashLog = {
    {0x100, Header(0x180)}, {0x104, Vendor()}, {0x108, Shape(3)}, {0x10C, 0x2000},
    {0x180, Header(0)},     {0x184, Vendor()}, {0x188, Shape(4)}, {0x18C, kDiscovery}};
// The reads column follows from the order of the tests: offset 0 once, then for each capability
// its header, the vendor DWORD only if the capability ID is 0x23, the DVSEC ID only if the vendor
// matches, and the last DWORD only if that ID matches too. In WatcherSkippedByTheCrashLogLookup
// the watcher at 0x100 therefore costs three reads, and the match at 0x180 four. Changing a row's
// list means tracing its reads again.
INSTANTIATE_TEST_SUITE_P(
    Lists, DvsecWalkTest,
    ::testing::Values(
        WalkCase{"FirstCapabilityMatches",
                 {{0x100, Header(0)}, {0x104, Vendor()}, {0x108, Shape(4)}, {0x10C, kDiscovery}},
                 4,
                 EFI_SUCCESS,
                 {0x000, 0x100, 0x104, 0x108, 0x10C},
                 {Header(0), Vendor(), Shape(4), kDiscovery}},
        WalkCase{"OtherVendorSkippedAfterTwoReads",
                 {{0x100, Header(0x140)},
                  {0x104, Vendor(0x1234)},
                  {0x108, Shape(4)},
                  {0x140, Header(0)},
                  {0x144, Vendor()},
                  {0x148, Shape(4)},
                  {0x14C, kDiscovery | 1}},
                 4,
                 EFI_SUCCESS,
                 {0x000, 0x100, 0x104, 0x140, 0x144, 0x148, 0x14C},
                 {Header(0), Vendor(), Shape(4), kDiscovery | 1}},
        WalkCase{"OtherCapabilityIdSkippedAfterItsHeader",
                 {{0x100, Header(0x200, 0x0001)},
                  {0x104, Vendor()},
                  {0x200, Header(0)},
                  {0x204, Vendor()},
                  {0x208, Shape(4)},
                  {0x20C, kDiscovery}},
                 4,
                 EFI_SUCCESS,
                 {0x000, 0x100, 0x200, 0x204, 0x208, 0x20C},
                 {Header(0), Vendor(), Shape(4), kDiscovery}},
        WalkCase{"WatcherSkippedByTheCrashLogLookup",
                 kWatcherThenCrashLog,
                 4,
                 EFI_SUCCESS,
                 {0x000, 0x100, 0x104, 0x108, 0x180, 0x184, 0x188, 0x18C},
                 {Header(0), Vendor(), Shape(4), kDiscovery}},
        WalkCase{"WatcherFoundByItsOwnLookup",
                 kWatcherThenCrashLog,
                 3,
                 EFI_SUCCESS,
                 {0x000, 0x100, 0x104, 0x108, 0x10C},
                 {Header(0x180), Vendor(), Shape(3), 0x2000}},
        WalkCase{"DvsecIdComparedOnBits15To0",
                 {{0x100, Header(0)}, {0x104, Vendor()}, {0x108, 0xFFFF0004U}, {0x10C, kDiscovery}},
                 4,
                 EFI_SUCCESS,
                 {0x000, 0x100, 0x104, 0x108, 0x10C},
                 {Header(0), Vendor(), 0xFFFF0004U, kDiscovery}},
        WalkCase{"NextOffsetZeroEndsTheList",
                 {{0x100, Header(0)}, {0x104, Vendor()}, {0x108, Shape(3)}},
                 4,
                 EFI_UNSUPPORTED,
                 {0x000, 0x100, 0x104, 0x108},
                 {}},
        WalkCase{"NextOffsetAllOnesEndsTheList",
                 {{0x100, Header(0xFFF, 0x0001)}},
                 4,
                 EFI_UNSUPPORTED,
                 {0x000, 0x100},
                 {}},
        WalkCase{
            "HeaderOfAllOnesEndsTheList", {{0x100, 0xFFFFFFFFU}}, 4, EFI_UNSUPPORTED, {0x000, 0x100}, {}},
        WalkCase{"EmptyListEndsAtOnce", {}, 4, EFI_UNSUPPORTED, {0x000, 0x100}, {}}));

// An absent function: the error message, and no read of the capability list.
TEST_F(DvsecTest, AbsentFunctionIsUnsupportedWithoutReadingTheList) {
  sim::TrelmConfig T;
  T.present = false;
  StartWith(T);
  CRASHLOG_DVSEC_CAPABILITY Capability = {};
  EXPECT_EQ(GetDvsecCapability(kSocket, CPU_CRASHLOG_DVSEC_ID, &Capability), EFI_UNSUPPORTED);
  // The single read is the identification at offset 0, which is enough to tell that the function
  // is absent.
  EXPECT_EQ(ConfigReads(), (std::vector<uint32_t>{0x000}));
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"GetDvsecCapability - The specificed PCI device is disabled\n"}));
  // Log() drops the levels, so the severity is checked on the collected entries.
  EXPECT_EQ(Collect().log.at(0).level, DEBUG_ERROR);
}

// Count offsets spaced Step apart, beginning at From; a Count of zero gives an empty list.
std::vector<uint32_t> Offsets(uint32_t From, uint32_t Count, uint32_t Step) {
  std::vector<uint32_t> Out;
  for (uint32_t Index = 0; Index < Count; ++Index) {
    Out.push_back(From + Index * Step);
  }
  return Out;
}

// A list whose next offset leads back to an earlier capability stops after as many visits as
// extended configuration space holds headers, and ends as not found with a message.
TEST_F(DvsecTest, LoopingListStopsAfterTheMostCapabilitiesTheSpaceHolds) {
  // The two headers point at each other. Their capability ID is 1, not 0x23, so each visit costs
  // exactly one read and the reads count the visits.
  Start({{0x100, Header(0x104, 1)}, {0x104, Header(0x100, 1)}});
  CRASHLOG_DVSEC_CAPABILITY Capability = {};
  EXPECT_EQ(GetDvsecCapability(kSocket, CPU_CRASHLOG_DVSEC_ID, &Capability), EFI_UNSUPPORTED);
  std::vector<uint32_t> Reads = ConfigReads();
  // One identification read plus 960 headers; 960 is (0x1000 - 0x100) / 4, the DWORDs of extended
  // configuration space.
  EXPECT_EQ(Collect().accessCounts["csr-read"], 961u);
  // Fatal on a mismatch, because the indexing and back() below need the elements to exist.
  ASSERT_EQ(Reads.size(), 1u + 960u);
  EXPECT_EQ(Reads[1], 0x100u);
  EXPECT_EQ(Reads[2], 0x104u);
  // Odd visits land on 0x100 and even ones on 0x104, so visit 960 is at 0x104. Its next offset,
  // 0x100, is the one the message names.
  EXPECT_EQ(Reads.back(), 0x104u);
  EXPECT_EQ(Log(),
            (std::vector<std::string>{
                "GetDvsecCapability - capability list longer than 960 entries (next offset 0x100), stopped\n",
                "GetDvsecCapability - DVSEC ID 0x4 capability not found!\n"}));
  EXPECT_EQ(Collect().log.at(0).level, DEBUG_ERROR);
}

// A list with a header in every DWORD from 0x100 to 0xFFC is the longest a function can hold: the
// guard lets all of it be walked to its end mark.
TEST_F(DvsecTest, FullListIsWalkedToItsEnd) {
  sim::TrelmConfig T;
  // Stops one DWORD short, because the last header at 0xFFC must carry next offset 0 instead of
  // pointing past the space.
  for (uint32_t Offset = 0x100; Offset < 0xFFC; Offset += 4) {
    T.extended[Offset] = Header(Offset + 4, 1);
  }
  T.extended[0xFFC] = Header(0, 1);
  // The same value the loop stores at 0x158: next offset 0x15C, so the chain continues through
  // this register.
  T.crashlogCtrl = Header(0x15C, 1);  // CrashlogCtrl's DWORD is part of the list here
  StartWith(T);
  CRASHLOG_DVSEC_CAPABILITY Capability = {};
  EXPECT_EQ(GetDvsecCapability(kSocket, CPU_CRASHLOG_DVSEC_ID, &Capability), EFI_UNSUPPORTED);
  std::vector<uint32_t> Expected = {0x000};
  for (uint32_t Offset : Offsets(0x100, 960, 4)) {
    Expected.push_back(Offset);
  }
  EXPECT_EQ(ConfigReads(), Expected);
  // No guard message may appear after exactly 960 visits. With the looping test this fixes the
  // limit from both sides: a smaller one fails here, a larger one fails there.
  EXPECT_EQ(Log(), (std::vector<std::string>{"GetDvsecCapability - DVSEC ID 0x4 capability not found!\n"}));
}

// cut must be true exactly when numEntries is above 8; it selects both the expected count and the
// extra log line.
struct CapCase {
  const char *name;
  uint32_t numEntries;
  bool cut;
};

void PrintTo(const CapCase &Case, std::ostream *Out) { *Out << Case.name; }

class CrashLogCapabilityTest : public DvsecTest, public ::testing::WithParamInterface<CapCase> {};

// The count as read is logged; above 8 it is cut to 8 in the record, the rest of DWORD 2 kept.
TEST_P(CrashLogCapabilityTest, EntryCountCappedInPlace) {
  const CapCase &Case = GetParam();
  sim::TrelmConfig T;
  // Entry size 5 differs from Shape's default, so losing the neighbouring bits during the cap
  // would show. The low three bits of 0x00012347 are dropped for the logged offset, 0x12340; BAR
  // indicator 7 is not rejected at this stage, only when an address is computed.
  Put(T, 0x100, {Header(0), Vendor(), Shape(4, Case.numEntries, 5), 0x00012347});
  StartWith(T);
  CRASHLOG_DVSEC_CAPABILITY Capability = {};
  EXPECT_EQ(GetCpuCrashLogCapability(kSocket, &Capability), EFI_SUCCESS);
  const uint32_t Kept = Case.cut ? 8 : Case.numEntries;
  // For nine entries, 0x05090004 as read becomes 0x05080004 in the record.
  EXPECT_EQ(Capability.Dword[2], Shape(4, Kept, 5));
  std::vector<std::string> Expected = {
      "GetDvsecCapability - DVSEC ID 0x4 capability found!\n",
      "GetCpuCrashLogCapability - Discovery Buffer offset = 0x12340\n",
      "GetCpuCrashLogCapability - NumEntries = " + std::to_string(Case.numEntries) + "\n"};
  if (Case.cut) {
    Expected.push_back("GetCpuCrashLogCapability - NumEntries = " + std::to_string(Case.numEntries) +
                       " > MAX_CPU_CRASHLOG_REGIONS cutting off\n");
  }
  EXPECT_EQ(Log(), Expected);
}

// Eight and nine sit on either side of the cap, and 255 is the largest count the 8-bit field can
// hold.
INSTANTIATE_TEST_SUITE_P(Counts, CrashLogCapabilityTest,
                         ::testing::Values(CapCase{"Zero", 0, false}, CapCase{"Eight", 8, false},
                                           CapCase{"Nine", 9, true}, CapCase{"AllOnes", 255, true}));

TEST_F(DvsecTest, CrashLogLookupWithoutDvsecAddsItsError) {
  // The list holds only a DVSEC with ID 3, so the walk runs to its end without a match for ID 4.
  Start({{0x100, Header(0)}, {0x104, Vendor()}, {0x108, Shape(3)}});
  CRASHLOG_DVSEC_CAPABILITY Capability = {};
  EXPECT_EQ(GetCpuCrashLogCapability(kSocket, &Capability), EFI_UNSUPPORTED);
  sim::RunResult R = Collect();
  EXPECT_EQ(LogTexts(R),
            (std::vector<std::string>{"GetDvsecCapability - DVSEC ID 0x4 capability not found!\n",
                                      "GetCpuCrashLogCapability - Crashlog DVSEC not found!\n"}));
  // The general lookup reports a miss as information only; it is the crash-log lookup that raises
  // it to an error.
  EXPECT_EQ(R.log.at(0).level, DEBUG_INFO);
  EXPECT_EQ(R.log.at(1).level, DEBUG_ERROR);
}

// For rows that fail, address is unused, and reads shows how far the function got: empty if the
// indicator was rejected, one BAR offset if the BAR's value was.
struct AddressCase {
  const char *name;
  std::array<uint32_t, 2> bars;
  uint32_t dword3;
  uint32_t entrySize;
  uint8_t entry;
  EFI_STATUS status;
  std::vector<uint32_t> reads;  ///< configuration offsets
  uint32_t address;
};

void PrintTo(const AddressCase &Case, std::ostream *Out) { *Out << Case.name; }

class DiscoveryAddressTest : public DvsecTest, public ::testing::WithParamInterface<AddressCase> {};

// The BAR the indicator names, its attribute bits dropped, plus the table offset and the entry's
// place, all in 32 bits. On failure neither result is written and nothing is logged.
TEST_P(DiscoveryAddressTest, AddressAndEntrySize) {
  const AddressCase &Case = GetParam();
  sim::TrelmConfig T;
  T.bars = Case.bars;
  T.windowSize = 16;  // every BAR bit above the attributes stays as given
  StartWith(T);
  // The capability is handed over ready-made instead of being walked for, so the BAR is the only
  // configuration read that can be expected.
  CRASHLOG_DVSEC_CAPABILITY Capability = {{Header(0), Vendor(), Shape(4, 8, Case.entrySize), Case.dword3}};
  UINT32 Address = kFill;
  UINT32 Size = kFill;
  EXPECT_EQ(GetCrashLogDiscoveryHeaderAddress(kSocket, Case.entry, &Capability, &Address, &Size),
            Case.status);
  EXPECT_EQ(ConfigReads(), Case.reads);
  if (Case.status == EFI_SUCCESS) {
    EXPECT_EQ(Address, Case.address);
    // The size comes back in DWORDs, as it stands in the capability, not in bytes.
    EXPECT_EQ(Size, Case.entrySize);
    char Line[96];
    // The address is printed with upper-case hex digits and the size with lower-case ones, so 255
    // appears as 0xff.
    std::snprintf(Line, sizeof Line, "CrashLogDiscorveryHeader Address 0x%X, SizeInDwords 0x%x .\n",
                  Case.address, Case.entrySize);
    EXPECT_EQ(Log(), (std::vector<std::string>{Line}));
  } else {
    EXPECT_EQ(Address, kFill);
    EXPECT_EQ(Size, kFill);
    EXPECT_TRUE(Log().empty());
  }
}

// The address is (BAR & ~0xF) + table offset + entry * entry size * 4. Bar0Entry2 gives 0xC0000000
// + 0x1000 + 2 * 4 * 4 = 0xC0001020. In SumWrapsIn32Bits the BAR and offset add up to 2^32, which
// leaves 0, and 255 * 255 * 4 = 0x3F804 remains. Indicators 2 and 7 fail before any BAR is read; a
// BAR that is zero without its attribute bits fails after its read.
INSTANTIATE_TEST_SUITE_P(
    Bars, DiscoveryAddressTest,
    ::testing::Values(
        AddressCase{"Bar0Entry2", {0xC0000004, 0xD0000000}, 0x1000, 4, 2, EFI_SUCCESS, {0x10}, 0xC0001020},
        AddressCase{"Bar1", {0xC0000000, 0xD000000C}, 0x1001, 4, 1, EFI_SUCCESS, {0x14}, 0xD0001010},
        AddressCase{"OddEntrySize", {0xC0000000, 0}, 0x1000, 5, 3, EFI_SUCCESS, {0x10}, 0xC000103C},
        AddressCase{
            "SumWrapsIn32Bits", {0xFFF00000, 0}, 0x00100000, 255, 255, EFI_SUCCESS, {0x10}, 0x0003F804},
        AddressCase{"Indicator2", {0xC0000000, 0xD0000000}, 0x1002, 4, 0, EFI_DEVICE_ERROR, {}, 0},
        AddressCase{"Indicator7", {0xC0000000, 0xD0000000}, 0x1007, 4, 0, EFI_DEVICE_ERROR, {}, 0},
        AddressCase{"BarOfAttributesOnly", {0x0000000F, 0}, 0x1000, 4, 0, EFI_DEVICE_ERROR, {0x10}, 0},
        AddressCase{"Bar1Empty", {0xC0000000, 0}, 0x1001, 4, 0, EFI_DEVICE_ERROR, {0x14}, 0}));

class DiscoveryHeaderTest : public DvsecTest {
 protected:
  static constexpr uint32_t kBar = 0xC0000000;

  /// A function with its window open at kBar and the entry table at 0x1000 holding QWORDs
  /// 0x1111..., 0x2222..., in turn.
  void Open() {
    sim::TrelmConfig T;
    T.bars = {kBar, 0};
    // Bit 1 of the PCI command register enables memory space decoding, without which the function
    // would not answer reads through its BAR.
    T.statusCommand = 0x2;
    StartWith(T);
    // Taken only after StartWith, since the window belongs to the machine that the start creates.
    sim::DeviceMemory &Window = Platform().Machine().Trelm(kSocket)->Contents();
    for (uint32_t Index = 0; Index < 64; ++Index) {
      // The factor runs from 1 to 15, so the product fits in 64 bits and every hex digit equals
      // the factor. The pattern repeats after 15 QWORDs.
      const uint64_t Value = 0x1111111111111111ULL * (Index % 15 + 1);
      std::memcpy(Window.data() + 0x1000 + 8 * Index, &Value, 8);
    }
  }
  std::vector<Access> MmioReads() {
    // Matches any access kind that begins with "mmio-", so an access of another width or a write
    // would also turn up and break the exact comparison.
    return ExpandTrace(Collect().trace, [](const std::string &K) { return K.rfind("mmio-", 0) == 0; });
  }
};

// Whole QWORDs of the entry, at most two, each a 64-bit read in order; the rest of the header zero.
TEST_F(DiscoveryHeaderTest, ReadsTheEntrysWholeQwordsUpToTwo) {
  struct Case {
    uint32_t entrySize;
    uint8_t entry;
    std::vector<uint64_t> values;
  };
  // An entry starts at QWORD entry * entrySize / 2 of the table. Entry 2 of size 3 starts at byte
  // 2 * 3 * 4 = 24, which is QWORD 3, or 0x4444...; its third DWORD is no whole QWORD and is not
  // read. Size 6 holds three QWORDs, of which the first two are read.
  for (const Case &C : std::vector<Case>{{0, 3, {}},
                                         {1, 3, {}},
                                         {2, 3, {0x4444444444444444ULL}},
                                         {3, 2, {0x4444444444444444ULL}},
                                         {4, 1, {0x3333333333333333ULL, 0x4444444444444444ULL}},
                                         {6, 1, {0x4444444444444444ULL, 0x5555555555555555ULL}}}) {
    SCOPED_TRACE("entry size " + std::to_string(C.entrySize));
    // Opened anew for each case, because the expected accesses and log lines are those of one call
    // alone.
    Open();
    CRASHLOG_DVSEC_CAPABILITY Capability = {{Header(0), Vendor(), Shape(4, 8, C.entrySize), 0x1000}};
    // All ones beforehand, so the zeros expected for unread QWORDs must have been written by the
    // call. From here on the variable hides the Header() function, so the capability has to be
    // built first.
    CPU_CRASHLOG_DISCOVERY_HEADER Header = {{~0ULL, ~0ULL}};
    EXPECT_EQ(GetCpuCrashLogDiscoveryHeader(kSocket, C.entry, &Capability, &Header), EFI_SUCCESS);
    const uint32_t Address = kBar + 0x1000 + C.entry * C.entrySize * 4;
    std::vector<Access> Expected;
    std::vector<std::string> Lines;
    for (size_t Index = 0; Index < C.values.size(); ++Index) {
      Expected.push_back({"mmio-read64", Address + 8 * Index, C.values[Index], {}});
      char Line[96];
      std::snprintf(Line, sizeof Line, "CPU 2 CrashLogDiscHdr->Data64[0x%zx] = 0x%llx!\n", Index,
                    static_cast<unsigned long long>(C.values[Index]));
      Lines.push_back(Line);
    }
    EXPECT_EQ(MmioReads(), Expected);
    EXPECT_EQ(Header.Data64[0], C.values.size() > 0 ? C.values[0] : 0);
    EXPECT_EQ(Header.Data64[1], C.values.size() > 1 ? C.values[1] : 0);
    // The local variable is already in scope in its own initializer, hence this-> to reach the
    // fixture's method.
    std::vector<std::string> Log = this->Log();
    // The one extra line is the address message from GetCrashLogDiscoveryHeaderAddress, skipped
    // below. The check is fatal because begin() + 1 needs at least one element.
    ASSERT_EQ(Log.size(), 1 + Lines.size());
    EXPECT_EQ(std::vector<std::string>(Log.begin() + 1, Log.end()), Lines);
    EXPECT_TRUE(Collect().findings.empty());
  }
}

TEST_F(DiscoveryHeaderTest, FailedAddressLeavesTheHeaderAndSaysSo) {
  Open();
  // The low bits of 0x1003 name BAR indicator 3, which the address calculation rejects.
  CRASHLOG_DVSEC_CAPABILITY Capability = {{Header(0), Vendor(), Shape(4, 8, 4), 0x1003}};
  CPU_CRASHLOG_DISCOVERY_HEADER Header = {{1, 2}};
  EXPECT_EQ(GetCpuCrashLogDiscoveryHeader(kSocket, 0, &Capability, &Header), EFI_DEVICE_ERROR);
  EXPECT_EQ(Header.Data64[0], 1u);
  EXPECT_EQ(Header.Data64[1], 2u);
  EXPECT_TRUE(MmioReads().empty());
  // The address function logs nothing when it fails, so this single line comes from the caller.
  EXPECT_EQ(Log(), (std::vector<std::string>{"Fail to get CPU CrashLog Header!\n"}));
}

}  // namespace
}  // namespace tollvane::test
