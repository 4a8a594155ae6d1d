// Processor identification and the silicon workaround query: every gate and processor step
// answering both ways, the revision selectors at their boundaries, the revision rows, the chop
// sources, the shared record valid, invalid or absent, and the unsound inputs (a type beyond the
// lookup table, a chop socket beyond the host data, an out-of-place table entry).
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FirmwareFixture.h"

#include <Library/CpuAndRevisionLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>

namespace tollvane::test {
namespace {

using Record = sim::WorkaroundsConfig::Record;
using Place = sim::WorkaroundsConfig::Place;

constexpr const char *kFailed = "((BOOLEAN)(0==1))";
constexpr uint64_t kBusNumbers = 0x8000000000002A05ULL;  // valid; bus 0x05 and bus 0x2A
constexpr uint64_t kMmcfgBase = 0x80000000ULL;

/// A platform whose record holds Type and a revision already looked up (so no lookup runs).
sim::PlatformConfig WithRevision(uint8_t Type, uint16_t Revision) {
  sim::PlatformConfig C;
  C.workarounds.cpuType = Type;
  C.workarounds.revision = Revision;
  return C;
}

/// A platform whose record still needs its revision, with the host data giving Chop.
sim::PlatformConfig NeedingLookup(uint8_t Type, uint8_t Stepping, uint8_t Chop = 0) {
  sim::PlatformConfig C;
  C.workarounds.cpuType = Type;
  C.workarounds.steppingId = Stepping;
  C.ferrin.sockets[0].chopValid = 1;
  C.ferrin.sockets[0].chop = Chop;
  return C;
}

class CpuAndRevisionTest : public FirmwareTest {
 protected:
  /// Builds the platform and runs the start-up steps the query depends on.
  void Boot(const sim::PlatformConfig &Config) {
    Start(Config);
    ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
    if (Config.systemInfo.present) {
      ASSERT_EQ(InitSystemInfo(), EFI_SUCCESS);
    }
    ASSERT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  }

  static CPU_AND_REVISION_INFO *Slot() {
    return static_cast<CPU_AND_REVISION_INFO *>(GetCpuAndRevisionInfo());
  }

  std::vector<Access> Accesses(const std::string &Kind) const {
    return ExpandTrace(Collect().trace, [&Kind](const std::string &K) { return K == Kind; });
  }
  uint64_t Count(const std::string &Kind, uint64_t Address) const {
    uint64_t N = 0;
    for (const Access &A : Accesses(Kind)) {
      N += A.address == Address ? 1 : 0;
    }
    return N;
  }
  std::vector<std::string> Log() const { return LogTexts(Collect()); }
  /// The sizes of the pool blocks the driver asked for.
  std::vector<uint64_t> DriverPools() const {
    std::vector<uint64_t> Out;
    for (const sim::Allocation &A : Collect().allocations) {
      if (A.byDriver && A.pool) {
        Out.push_back(A.poolSize);
      }
    }
    return Out;
  }
  uint64_t LogCount(const std::string &Text) const {
    uint64_t N = 0;
    for (const std::string &Line : Log()) {
      N += Line == Text ? 1 : 0;
    }
    return N;
  }
};

// ---- name lists ----

TEST_F(CpuAndRevisionTest, NameListsMatchWholeNamesOnly) {
  Boot(sim::PlatformConfig{});
  const CHAR8 *const List[] = {"S22011038746", "S14010299479", nullptr};
  const CHAR8 *const Empty[] = {nullptr};
  struct Case {
    const char *name;
    bool found;
  } Cases[] = {
      {"S22011038746", true},   {"S14010299479", true},  {"S1401029947", false},
      {"S140102994790", false}, {"s14010299479", false}, {"", false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.name);
    EXPECT_EQ(IsStringInList(C.name, List), C.found);
    EXPECT_FALSE(IsStringInList(C.name, Empty));
  }
  EXPECT_TRUE(Collect().assertions.empty());
}

// The position counts in 8 bits: a 256th name is never reached.
TEST_F(CpuAndRevisionTest, NameListsEndAfter255Names) {
  Boot(sim::PlatformConfig{});
  std::vector<std::string> Names;
  for (int Index = 0; Index < 256; ++Index) {
    Names.push_back("N" + std::to_string(Index));
  }
  std::vector<const CHAR8 *> List;
  for (const std::string &Name : Names) {
    List.push_back(Name.c_str());
  }
  List.push_back(nullptr);
  EXPECT_TRUE(IsStringInList("N254", List.data()));
  EXPECT_FALSE(IsStringInList("N255", List.data()));
}

TEST_F(CpuAndRevisionTest, StringSizeCountsTheTerminatorAndRefusesOverlongStrings) {
  Boot(sim::PlatformConfig{});
  EXPECT_EQ(AsciiStrSize(nullptr), 0u);
  EXPECT_EQ(AsciiStrSize(""), 1u);
  EXPECT_EQ(AsciiStrSize("TV1001"), 7u);
  const std::string Longest(ASCII_STRING_MAX_LENGTH, 'x');
  EXPECT_EQ(AsciiStrSize(Longest.c_str()), ASCII_STRING_MAX_LENGTH + 1);
  const std::string Overlong(ASCII_STRING_MAX_LENGTH + 1, 'x');
  EXPECT_EQ(AsciiStrSize(Overlong.c_str()), 0u);

  const CHAR8 *const List[] = {"TV1001", nullptr};
  EXPECT_FALSE(IsStringInList(Overlong.c_str(), List));
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"AsciiStrSize (SecondString)"});
  const CHAR8 *const BadList[] = {Overlong.c_str(), nullptr};
  EXPECT_FALSE(IsStringInList("TV1001", BadList));
  EXPECT_EQ(Expressions(Collect()),
            (std::vector<std::string>{"AsciiStrSize (SecondString)", "AsciiStrSize (FirstString)"}));
}

// ---- gated lists ----

TEST_F(CpuAndRevisionTest, FunctionGateNeedsBit2AndAPresentFunction) {
  struct Case {
    std::optional<uint8_t> gate;
    bool applies;
  } Cases[] = {{0x04, true},  {0x07, true},  {0xFE, true},  {0xFB, false},
               {0x00, false}, {0xF8, false}, {0xFF, false}, {{}, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.gate ? static_cast<int>(*C.gate) : -1);
    sim::PlatformConfig Config;
    // The valid bit is not looked at: the first bus number is used as it is.
    Config.processor.msrs[MSR_CPUBUSNO] = kBusNumbers & ~CPUBUSNO_VALID;
    Config.workarounds.gateByte = C.gate;
    Boot(Config);
    EXPECT_EQ(QuerySiliconWorkaround("TV1001"), C.applies);
    const std::vector<Access> Reads = Accesses("pci-read8");
    ASSERT_EQ(Reads.size(), 1u);
    EXPECT_EQ(Reads[0].address, (0x05ULL << 20) | (1U << 12) | 0xF00);
    EXPECT_EQ(Reads[0].value, C.gate.value_or(0xFF));
    // The gate alone decides: no processor identification takes place.
    EXPECT_TRUE(Accesses("cpuid").empty());
  }
}

TEST_F(CpuAndRevisionTest, SettingsGatesCompareTheirByteWithTwo) {
  struct Case {
    Place place;
    std::vector<uint8_t> settings;
    bool second;  // TV2001, byte 1
    bool third;   // TV3001, byte 0
    size_t reports;
  } Cases[] = {
      {Place::Slot, {0, 2}, true, false, 0}, {Place::Slot, {2, 0}, false, true, 0},
      {Place::Slot, {2, 2}, true, true, 0},  {Place::Slot, {1, 3}, false, false, 0},
      {Place::Hob, {2, 2}, true, true, 2},   {Place::Absent, {2, 2}, false, false, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.settings) + " place " +
                 std::to_string(static_cast<int>(C.place)));
    sim::PlatformConfig Config;
    Config.workarounds.settingsPlace = C.place;
    Config.workarounds.settings = C.settings;
    Boot(Config);
    EXPECT_EQ(QuerySiliconWorkaround("TV2001"), C.second);
    EXPECT_EQ(QuerySiliconWorkaround("TV3001"), C.third);
    // The fallback HOB is reported on each use.
    EXPECT_EQ(Collect().assertions.size(), C.reports);
  }
}

/// A settings record of exactly Settings bytes in the fallback HOB (whole QWORDs, as HOBs are), right
/// in front of a HOB whose first byte, its type's low byte, is 2: the value that enables.
std::vector<std::vector<uint8_t>> ShortSettingsHob(const std::vector<uint8_t> &Settings) {
  std::vector<uint8_t> Hob(sizeof(EFI_HOB_GUID_TYPE));
  EFI_HOB_GUID_TYPE Header{};
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Header.Header.HobLength = static_cast<UINT16>(sizeof Header + Settings.size());
  Header.Name = gWorkaroundDataHobGuid;
  std::memcpy(Hob.data(), &Header, sizeof Header);
  Hob.insert(Hob.end(), Settings.begin(), Settings.end());
  const std::vector<uint8_t> Next = {EFI_HOB_TYPE_MEMORY_ALLOCATION, 0x00, 0x08, 0x00, 0, 0, 0, 0};
  return {Hob, Next};
}

// A settings byte beyond the record's length is absent: its list does not apply, whatever the
// memory after the record holds. The bytes the record has still decide. A HOB's length is whole
// QWORDs, so a record in one holds no byte or at least eight.
TEST_F(CpuAndRevisionTest, SettingsBeyondAShortRecordDoNotApply) {
  struct Case {
    std::vector<uint8_t> settings;
    bool second;  // TV2001, byte 1
    bool third;   // TV3001, byte 0
  } Cases[] = {{{}, false, false},
               {{2, 0, 0, 0, 0, 0, 0, 0}, false, true},
               {{0, 0, 0, 0, 0, 0, 0, 0}, false, false},
               {{0, 2, 0, 0, 0, 0, 0, 0}, true, false}};
  for (const Case &K : Cases) {
    SCOPED_TRACE(::testing::PrintToString(K.settings));
    sim::PlatformConfig C;
    C.workarounds.settingsPlace = Place::Absent;
    C.rawHobs = ShortSettingsHob(K.settings);
    Boot(C);
    EXPECT_EQ(QuerySiliconWorkaround("TV2001"), K.second);
    EXPECT_EQ(QuerySiliconWorkaround("TV3001"), K.third);
    EXPECT_EQ(Collect().assertions.size(), 2u) << "the fallback HOB, on each query";
  }
}

// ---- processor steps ----

struct StepCase {
  const char *name;
  uint8_t type;
  uint16_t revision;
  bool applies;
};

class ProcessorStepTest : public CpuAndRevisionTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ProcessorStepTest, AppliesOnlyToItsTypeAndRevisions) {
  const StepCase &C = GetParam();
  Boot(WithRevision(C.type, C.revision));
  EXPECT_EQ(QuerySiliconWorkaround(C.name), C.applies);
  // A revision already known is not looked up again.
  EXPECT_TRUE(Accesses("msr").empty());
  EXPECT_TRUE(Collect().assertions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryStepBothWays, ProcessorStepTest,
    ::testing::Values(
        StepCase{"TV4001", CPU_TYPE_ARDEN, 0x2100, true}, StepCase{"TV4001", CPU_TYPE_ARDEN, 0x2101, false},
        StepCase{"TV4007", CPU_TYPE_ARDEN, 0x2101, true}, StepCase{"TV4007", CPU_TYPE_ARDEN, 0x2110, false},
        StepCase{"TV4003", CPU_TYPE_ARDEN, 0x2110, true}, StepCase{"TV4003", CPU_TYPE_ARDEN, 0x2111, false},
        StepCase{"TV4004", CPU_TYPE_ARDEN, 0x2111, true}, StepCase{"TV4004", CPU_TYPE_ARDEN, 0x2110, false},
        StepCase{"TV4002", CPU_TYPE_ARDEN, 0x2111, true}, StepCase{"TV4002", CPU_TYPE_ARDEN, 0x2120, false},
        StepCase{"TV4005", CPU_TYPE_ARDEN, 0x2121, true}, StepCase{"TV4005", CPU_TYPE_ARDEN, 0x2120, false},
        StepCase{"TV4006", CPU_TYPE_ARDEN, 0x2122, true}, StepCase{"TV4006", CPU_TYPE_ARDEN, 0x2111, false},
        StepCase{"TV4999", CPU_TYPE_ARDEN, 0x2100, true}, StepCase{"TV4999", CPU_TYPE_BRENT, 0x3100, false},
        StepCase{"TV5001", CPU_TYPE_BRENT, 0x3100, true}, StepCase{"TV5001", CPU_TYPE_BRENT, 0x3101, false},
        StepCase{"TV5008", CPU_TYPE_BRENT, 0x3101, true}, StepCase{"TV5008", CPU_TYPE_BRENT, 0x3100, false},
        StepCase{"TV5002", CPU_TYPE_BRENT, 0x3105, true}, StepCase{"TV5002", CPU_TYPE_BRENT, 0x3110, false},
        StepCase{"TV5003", CPU_TYPE_BRENT, 0x3110, true}, StepCase{"TV5003", CPU_TYPE_BRENT, 0x3111, false},
        StepCase{"TV5004", CPU_TYPE_BRENT, 0x3111, true}, StepCase{"TV5004", CPU_TYPE_BRENT, 0x3110, false},
        StepCase{"TV5005", CPU_TYPE_BRENT, 0x311A, true}, StepCase{"TV5005", CPU_TYPE_BRENT, 0x3120, false},
        StepCase{"TV5006", CPU_TYPE_BRENT, 0x3120, true}, StepCase{"TV5006", CPU_TYPE_BRENT, 0x3121, false},
        StepCase{"TV5007", CPU_TYPE_BRENT, 0x3121, true}, StepCase{"TV5007", CPU_TYPE_BRENT, 0x3111, false},
        StepCase{"TV5999", CPU_TYPE_BRENT, 0x3111, true}, StepCase{"TV5999", CPU_TYPE_ARDEN, 0x2111, false},
        // The two names the crash-log controls ask about.
        StepCase{"S22011038746", CPU_TYPE_ARDEN, 0x2100, true},
        StepCase{"S22011038746", CPU_TYPE_ARDEN, 0x2101, true},
        StepCase{"S22011038746", CPU_TYPE_ARDEN, 0x2111, true},
        StepCase{"S22011038746", CPU_TYPE_ARDEN, 0x2120, false},
        StepCase{"S22011038746", CPU_TYPE_BRENT, 0x3120, true},
        StepCase{"S22011038746", CPU_TYPE_CALDER, 0x4100, false},
        StepCase{"S14010299479", CPU_TYPE_ARDEN, 0x2120, true},
        StepCase{"S14010299479", CPU_TYPE_ARDEN, 0x2121, false},
        StepCase{"S14010299479", CPU_TYPE_BRENT, 0x3110, true},
        StepCase{"S14010299479", CPU_TYPE_BRENT, 0x3100, false},
        // The common list applies to every processor; unknown names to none.
        StepCase{"TV9001", CPU_TYPE_CALDER, 0x4100, true}, StepCase{"TV9001", CPU_TYPE_ARDEN, 0x2100, true},
        StepCase{"TV0000", CPU_TYPE_ARDEN, 0x2100, false}));

TEST_F(CpuAndRevisionTest, SelectorsMatchAtTheirBoundaries) {
  struct Case {
    uint16_t revision;
    uint16_t selector;
    bool matches;
  } Cases[] = {
      {0x2111, 0x2111, true},       {0x2111, 0x2110, false}, {0x2111, 0x2112, false},
      {0x2110, 0x211F, true},       {0x211F, 0x211F, true},  {0x2120, 0x211F, false},
      {0x210F, 0x211F, false},      {0x2111, 0x210F, false}, {0x2111, REVISION_ANY, true},
      {0x01F3, REVISION_ANY, true}, {0x01F3, 0x01FE, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << C.revision << " " << C.selector);
    Boot(WithRevision(CPU_TYPE_ARDEN, C.revision));
    EXPECT_EQ(MatchCpuAndRevision(CPU_TYPE_ARDEN, C.selector), C.matches);
    EXPECT_FALSE(MatchCpuAndRevision(CPU_TYPE_BRENT, C.selector));
    EXPECT_EQ(+Slot()->Revision, C.revision);
  }
}

// The any-revision selector and a foreign type never look the revision up.
TEST_F(CpuAndRevisionTest, AnySelectorAndForeignTypeMakeNoLookup) {
  Boot(NeedingLookup(CPU_TYPE_ARDEN, 0));
  EXPECT_TRUE(MatchCpuAndRevision(CPU_TYPE_ARDEN, REVISION_ANY));
  EXPECT_FALSE(MatchCpuAndRevision(CPU_TYPE_BRENT, 0x3100));
  EXPECT_EQ(+Slot()->Revision, 0u);
  EXPECT_TRUE(Log().empty());

  EXPECT_TRUE(MatchCpuAndRevision(CPU_TYPE_ARDEN, 0x2100));
  EXPECT_EQ(+Slot()->Revision, 0x2100u);
  EXPECT_EQ(Log(), std::vector<std::string>{"CpuType: 3, SteppingID: 0x0, Revision: 0x2100, Index: 0\n"});
}

// ---- revision lookup ----

struct LookupCase {
  const char *what;
  uint8_t type;
  uint8_t stepping;
  uint8_t chop;
  uint64_t platformIdMsr;
  uint16_t revision;
  uint8_t index;
  uint8_t flag;
};

class RevisionLookupTest : public CpuAndRevisionTest, public ::testing::WithParamInterface<LookupCase> {};

constexpr uint64_t PlatformId(uint64_t Id) { return Id << PLATFORM_ID_SHIFT; }

TEST_P(RevisionLookupTest, StoresRevisionPositionAndFlag) {
  const LookupCase &C = GetParam();
  sim::PlatformConfig Config = NeedingLookup(C.type, C.stepping, C.chop);
  Config.processor.msrs[MSR_PLATFORM_ID] = C.platformIdMsr;
  Config.workarounds.revisionIndex = 0x77;
  Config.workarounds.flag = 1;
  Boot(Config);
  UpdateCpuRevision(Slot());
  EXPECT_EQ(+Slot()->Revision, C.revision);
  EXPECT_EQ(Slot()->RevisionIndex, C.index);
  EXPECT_EQ(Slot()->Flag, C.flag);

  std::vector<std::string> Expected;
  if (C.revision == 0) {
    Expected.push_back("CPU Revision undefined. CpuType: 0x" +
                       (::testing::Message() << std::hex << +C.type).GetString() + ", Stepping: 0x" +
                       std::to_string(C.stepping) + ", Chop: " + std::to_string(C.chop) +
                       ", Flag: " + std::to_string(C.flag) + "\n");
  }
  Expected.push_back("CpuType: " + std::to_string(C.type) + ", SteppingID: 0x" + std::to_string(C.stepping) +
                     ", Revision: 0x" + (::testing::Message() << std::hex << C.revision).GetString() +
                     ", Index: " + std::to_string(C.index) + "\n");
  EXPECT_EQ(Log(), Expected);
  EXPECT_EQ(Expressions(Collect()),
            C.revision == 0 ? std::vector<std::string>{kFailed} : std::vector<std::string>{});
  // Only the flag rule's type and stepping read the platform ID.
  const bool RuleApplies = C.type == FLAG_RULE_CPU_TYPE && C.stepping == FLAG_RULE_STEPPING;
  EXPECT_EQ(Count("msr", MSR_PLATFORM_ID), RuleApplies ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RevisionLookupTest,
    ::testing::Values(
        LookupCase{"any chop", CPU_TYPE_ARDEN, 1, 3, 0, 0x2101, 1, 0},
        LookupCase{"chop 0", CPU_TYPE_ARDEN, 2, 0, 0, 0x2110, 2, 0},
        LookupCase{"chop 1", CPU_TYPE_ARDEN, 2, 1, 0, 0x2111, 3, 0},
        LookupCase{"no row for chop 2", CPU_TYPE_ARDEN, 2, 2, 0, 0, 7, 0},
        LookupCase{"platform ID 5 sets the flag", CPU_TYPE_ARDEN, 3, 0, PlatformId(5), 0x2121, 5, 1},
        LookupCase{"other platform ID", CPU_TYPE_ARDEN, 3, 0, PlatformId(4) | PlatformId(0x18), 0x2120, 4, 0},
        LookupCase{"bits beside the platform ID", CPU_TYPE_ARDEN, 3, 0,
                   PlatformId(5) | (1ULL << 49) | (1ULL << 53), 0x2121, 5, 1},
        LookupCase{"row with revision 0", CPU_TYPE_ARDEN, 4, 0, 0, 0, 6, 0},
        LookupCase{"flag rule is one type's", CPU_TYPE_BRENT, 3, 0, PlatformId(5), 0, 3, 0},
        LookupCase{"second chop row", CPU_TYPE_BRENT, 1, 3, 0, 0x3111, 2, 0},
        LookupCase{"no rows", CPU_TYPE_ELWICK, 0, 0, 0, 0, 0, 0},
        LookupCase{"type beyond the table", CPU_TYPE_COUNT, 0, 0, 0, 0, 0, 0},
        LookupCase{"calder", CPU_TYPE_CALDER, 0, 0, 0, 0x4100, 0, 0},
        LookupCase{"dunmore", CPU_TYPE_DUNMORE, 0, 0, 0, 0x5100, 0, 0},
        LookupCase{"last type", CPU_TYPE_FARROW, 0, 0, 0, 0x7100, 0, 0}),
    [](const ::testing::TestParamInfo<LookupCase> &Info) {
      std::string Name;
      for (const char *P = Info.param.what; *P != '\0'; ++P) {
        Name += std::isalnum(static_cast<unsigned char>(*P)) ? *P : '_';
      }
      return Name;
    });

// A type at or beyond the table's end finds no rows, even where memory after the table would
// hold some.
TEST_F(CpuAndRevisionTest, TypeBeyondTheTableReadsNothingPastIt) {
  Boot(sim::PlatformConfig{});
  const CPU_REVISION_ROW Rows[] = {{0, CPU_REVISION_ANY_CHOP, 0, 0x9900}};
  CPU_TYPE_LOOKUP_ENTRY Table[CPU_TYPE_COUNT + 1];
  std::memcpy(Table, CpuTypeLookup, sizeof(CpuTypeLookup));
  Table[CPU_TYPE_COUNT] = {CPU_TYPE_COUNT, Rows, 1};
  UINT8 Index = 0xEE;
  EXPECT_EQ(FindRevisionInTable(Table, CPU_TYPE_COUNT, 0, 0, &Index), 0u);
  EXPECT_EQ(Index, 0u);
}

TEST_F(CpuAndRevisionTest, OutOfPlaceTableEntriesAreReportedOnEveryLookup) {
  Boot(sim::PlatformConfig{});
  CPU_TYPE_LOOKUP_ENTRY Table[CPU_TYPE_COUNT];
  std::memcpy(Table, CpuTypeLookup, sizeof(Table));
  Table[0].CpuType = 1;
  Table[CPU_TYPE_COUNT - 1].CpuType = 0;
  UINT8 Index = 0xEE;
  EXPECT_EQ(FindRevisionInTable(Table, CPU_TYPE_ARDEN, 0, 0, &Index), 0x2100u);
  EXPECT_EQ(Index, 0u);
  FindRevisionInTable(Table, CPU_TYPE_ARDEN, 0, 0, &Index);
  EXPECT_EQ(LogCount("FindRevision: Invalid CpuTypeLookup - Index: 0\n"), 2u);
  EXPECT_EQ(LogCount("FindRevision: Invalid CpuTypeLookup - Index: 12\n"), 2u);
  EXPECT_EQ(Collect().assertions.size(), 4u);

  // The driver's own table is in place.
  Boot(sim::PlatformConfig{});
  FindRevision(CPU_TYPE_ARDEN, 0, 0, &Index);
  EXPECT_TRUE(Collect().assertions.empty());
}

// A revision found is stored and read from the record afterwards; an undefined one is looked up
// again by every query that needs it.
TEST_F(CpuAndRevisionTest, RevisionIsLookedUpOnceUnlessUndefined) {
  Boot(NeedingLookup(CPU_TYPE_ARDEN, 2, 1));
  EXPECT_TRUE(QuerySiliconWorkaround("TV4004"));
  EXPECT_TRUE(QuerySiliconWorkaround("S22011038746"));
  EXPECT_EQ(+Slot()->Revision, 0x2111u);
  EXPECT_EQ(Slot()->RevisionIndex, 3u);
  EXPECT_EQ(Log().size(), 1u);

  Boot(NeedingLookup(CPU_TYPE_ARDEN, 2, 2));
  EXPECT_FALSE(QuerySiliconWorkaround("TV4004"));
  EXPECT_FALSE(QuerySiliconWorkaround("TV4004"));
  // Once per query: the first specific step of the type triggers it, the rest find 0 stored
  // and try again.
  EXPECT_EQ(LogCount("CPU Revision undefined. CpuType: 0x3, Stepping: 0x2, Chop: 2, Flag: 0\n"), 20u);
  EXPECT_EQ(+Slot()->Revision, 0u);
}

// ---- chop ----

// The chop is read afresh for every row that reaches the chop test, and once more for the
// undefined message; rows for any chop read nothing.
TEST_F(CpuAndRevisionTest, LookupReadsTheChopPerRowThatNeedsIt) {
  struct Case {
    uint8_t stepping;
    uint32_t chopRegister;
    uint16_t revision;
    size_t reads;
  } Cases[] = {{0, 0x80, 0x2100, 0}, {2, 0x00, 0x2110, 1}, {2, 0x40, 0x2111, 2}, {2, 0x80, 0, 3}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::Message() << +C.stepping << " " << C.chopRegister);
    sim::PlatformConfig Config = NeedingLookup(CPU_TYPE_ARDEN, C.stepping);
    Config.ferrin.sockets[0].chopValid = 0;
    Config.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
    Config.pciConfig[(0x05U << 20) | (6U << 15) | CHOP_REGISTER_OFFSET] = C.chopRegister;
    Boot(Config);
    UpdateCpuRevision(Slot());
    EXPECT_EQ(+Slot()->Revision, C.revision);
    EXPECT_EQ(Accesses("mmio-read32").size(), C.reads);
    EXPECT_EQ(Count("msr", MSR_CPUBUSNO), C.reads);
  }
}

TEST_F(CpuAndRevisionTest, ChopFromHostDataTouchesNoRegister) {
  sim::PlatformConfig C;
  C.systemInfo.chopSocketIndex = 2;
  C.ferrin.sockets[0].chop = 1;
  C.ferrin.sockets[2].chopValid = 1;
  C.ferrin.sockets[2].chop = 2;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), 2u);
  EXPECT_TRUE(Accesses("msr").empty());
  EXPECT_TRUE(Accesses("mmio-read32").empty());

  C.ferrin.sockets[2].chopValid = 2;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), CHOP_INVALID);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kFailed});
  EXPECT_TRUE(Accesses("msr").empty());
}

TEST_F(CpuAndRevisionTest, ChopRegisterOfEachGroup) {
  struct Case {
    uint8_t type;
    uint32_t function;  // bus << 20 | device << 15 | function << 12
  } Cases[] = {
      {CPU_TYPE_ARDEN, (0x05U << 20) | (6U << 15)},
      {CPU_TYPE_CALDER, (0x05U << 20) | (6U << 15)},
      {CPU_TYPE_BRENT, (0x05U << 20) | (5U << 15)},
      {CPU_TYPE_DUNMORE, (0x2AU << 20) | (30U << 15) | (3U << 12)},
      {CPU_TYPE_COUNT, (0x2AU << 20) | (30U << 15) | (3U << 12)},
  };
  for (const Case &C : Cases) {
    for (uint32_t Value : {0xFFFFFF3FU, 0x00000040U, 0x000000C0U, 0x00000080U}) {
      SCOPED_TRACE(::testing::Message() << +C.type << " " << std::hex << Value);
      sim::PlatformConfig Config;
      Config.ferrin.sockets[0].chopValid = 0;
      Config.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
      Config.pciConfig[C.function | CHOP_REGISTER_OFFSET] = Value;
      Boot(Config);
      EXPECT_EQ(GetChop(C.type), (Value >> 6) & 3);
      EXPECT_EQ(
          Accesses("mmio-read32"),
          (std::vector<Access>{{"mmio-read32", kMmcfgBase | C.function | CHOP_REGISTER_OFFSET, Value, {}}}));
      EXPECT_TRUE(Collect().findings.empty());
    }
  }
}

// A socket index beyond the host data's records reads as "not filled in": the registers decide.
TEST_F(CpuAndRevisionTest, ChopSocketBeyondTheHostDataUsesTheRegister) {
  sim::PlatformConfig C;
  C.systemInfo.chopSocketIndex = 8;
  C.ferrin.sockets[7].chopValid = 1;
  C.ferrin.sockets[7].chop = 1;
  C.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
  C.pciConfig[(0x05U << 20) | (6U << 15) | CHOP_REGISTER_OFFSET] = 0x80;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), 2u);
  EXPECT_EQ(Count("msr", MSR_CPUBUSNO), 1u);
}

TEST_F(CpuAndRevisionTest, InvalidBusNumbersGiveChop3WithAReport) {
  sim::PlatformConfig C;
  C.ferrin.sockets[0].chopValid = 0;
  C.processor.msrs[MSR_CPUBUSNO] = kBusNumbers & ~CPUBUSNO_VALID;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), CHOP_BUS_INVALID);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"BusNumber.Bits.Valid == 1"});
  EXPECT_EQ(Log(), std::vector<std::string>{"GetChop: Error: CPUBUSNO invalid.\n"});
  EXPECT_TRUE(Accesses("mmio-read32").empty());
}

// Without a base from the system information, the low half of the platform setting serves.
TEST_F(CpuAndRevisionTest, MmcfgBaseFallsBackToTheSettingsLowHalf) {
  sim::PlatformConfig C;
  C.ferrin.sockets[0].chopValid = 0;
  C.processor.msrs[MSR_CPUBUSNO] = kBusNumbers;
  C.systemInfo.pcieMmcfgBase = 0;
  C.pcd.pcieMmcfgBase = 0x1C0000000ULL;
  C.pciConfig[(0x05U << 20) | (6U << 15) | CHOP_REGISTER_OFFSET] = 0x40;
  Boot(C);
  EXPECT_EQ(GetChop(CPU_TYPE_ARDEN), 1u);
  EXPECT_EQ(Accesses("mmio-read32").at(0).address, 0xC0000000ULL | (0x05U << 20) | (6U << 15) | 0x94);
}

// ---- the shared record ----

TEST_F(CpuAndRevisionTest, ValidRecordIsUsedAsItIs) {
  sim::PlatformConfig C = WithRevision(CPU_TYPE_BRENT, 0x3110);
  C.workarounds.steppingId = 9;
  Boot(C);
  CPU_AND_REVISION_INFO Before = *Slot();
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Slot());
  EXPECT_EQ(std::memcmp(&Before, Slot(), sizeof(Before)), 0);
  EXPECT_TRUE(Accesses("cpuid").empty());
  EXPECT_TRUE(DriverPools().empty());
}

TEST_F(CpuAndRevisionTest, InvalidRecordIsFilledAfreshInPlace) {
  sim::PlatformConfig C;
  C.processor.cpuidSignature = 0x0FFC1A25;  // family code 0xC1A2, stepping 5; bits 27:20 ignored
  C.workarounds.record = Record::Invalid;
  C.workarounds.reserved0 = 0xBEEF;
  C.workarounds.cpuType = 9;
  C.workarounds.revision = 0x1234;
  C.workarounds.revisionIndex = 7;
  C.workarounds.flag = 1;
  Boot(C);
  CPU_AND_REVISION_INFO *Info = Slot();
  std::memset(&Info->RecordGuid, 0, sizeof(Info->RecordGuid));
  Info->RecordSize = 0;
  Info->Reserved1 = 0x5A;
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Info);
  EXPECT_EQ(std::memcmp(&Info->RecordGuid, &gCpuAndRevisionInfoGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(+Info->RecordSize, 31u);
  EXPECT_EQ(+Info->Reserved0, 0xBEEFu);
  EXPECT_EQ(Info->CpuType, CPU_TYPE_BRENT);
  EXPECT_EQ(Info->SteppingId, 5u);
  EXPECT_EQ(+Info->Revision, 0u);
  EXPECT_EQ(Info->RevisionIndex, 0u);
  EXPECT_EQ(Info->Flag, 0u);
  EXPECT_EQ(Info->Reserved1, 0u);
  EXPECT_EQ(+Info->Signature, CPU_AND_REVISION_SIGNATURE);
  // The driver's own record is offered to the table, which keeps its slot; the own record stays
  // unused.
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kFailed});
  EXPECT_TRUE(DriverPools().empty());
  EXPECT_EQ(Slot(), Info);
  EXPECT_EQ(+mOwnCpuAndRevisionInfo.Signature, 0u);
}

TEST_F(CpuAndRevisionTest, EverySignatureNamesItsType) {
  struct Case {
    uint32_t signature;
    uint8_t type;
  } Cases[] = {{0xC1A10, CPU_TYPE_ARDEN},   {0xC1A2F, CPU_TYPE_BRENT},  {0xC1B10, CPU_TYPE_CALDER},
               {0xC1B21, CPU_TYPE_DUNMORE}, {0xC1C12, CPU_TYPE_ELWICK}, {0xC1D13, CPU_TYPE_FARROW}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.signature);
    sim::PlatformConfig Config;
    Config.processor.cpuidSignature = C.signature;
    Config.workarounds.record = Record::Invalid;
    Boot(Config);
    ASSERT_NE(GetCpuAndRevisionInfoPointer(), nullptr);
    EXPECT_EQ(Slot()->CpuType, C.type);
    EXPECT_EQ(Slot()->SteppingId, C.signature & 0xF);
  }
}

TEST_F(CpuAndRevisionTest, UnknownProcessorLeavesTheRecordAndIsNotRetried) {
  sim::PlatformConfig C;
  C.processor.cpuidSignature = 0x000C1A31;
  C.workarounds.record = Record::Invalid;
  C.workarounds.cpuType = CPU_TYPE_ARDEN;
  C.workarounds.revision = 0x2100;
  Boot(C);
  CPU_AND_REVISION_INFO Before = *Slot();
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Slot());
  EXPECT_EQ(std::memcmp(&Before, Slot(), sizeof(Before)), 0);
  const std::vector<std::string> Once = {
      "Unknown CPU family 0xc1a3\n",
      "GetCpuAndRevisionInfoPointer: Unable to locate CPU type, EFI_DEVICE_ERROR\n"};
  EXPECT_EQ(Log(), Once);
  // The offer to the table, the unknown family, the failed identification.
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kFailed, kFailed, kFailed}));
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Slot());
  EXPECT_EQ(std::memcmp(&Before, Slot(), sizeof(Before)), 0);
  EXPECT_EQ(Log(), Once);
  EXPECT_EQ(Collect().assertions.size(), 3u);
  EXPECT_EQ(Accesses("cpuid").size(), 1u);
}

// However many queries need the record, an unknown processor costs one identification: one
// CPUID, one set of reports, no pool, and every query answers as the first one did. With an empty
// slot the driver's zeroed record of no type takes part; an invalid one in the slot keeps the
// type its creator left, whose revision is looked up (and stored) once.
TEST_F(CpuAndRevisionTest, UnknownProcessorIsIdentifiedOncePerRun) {
  struct Case {
    Record record;
    bool ardenAny;  // TV4999
    bool ardenC0;   // S14010299479, of revision 0x2120
    uint16_t revision;
  } Cases[] = {{Record::Absent, false, false, 0}, {Record::Invalid, true, true, 0x2120}};
  for (const Case &K : Cases) {
    SCOPED_TRACE(static_cast<int>(K.record));
    sim::PlatformConfig C;
    C.processor.cpuidSignature = 0x000C1A31;
    C.workarounds.record = K.record;
    C.workarounds.cpuType = CPU_TYPE_ARDEN;
    C.workarounds.steppingId = 3;
    C.ferrin.sockets[0].chopValid = 1;
    Boot(C);
    for (int Query = 0; Query < 4; ++Query) {
      SCOPED_TRACE(Query);
      EXPECT_EQ(QuerySiliconWorkaround("TV4999"), K.ardenAny);
      EXPECT_EQ(QuerySiliconWorkaround("S14010299479"), K.ardenC0);
      EXPECT_TRUE(QuerySiliconWorkaround("TV9001"));
    }
    EXPECT_EQ(+GetCpuAndRevisionInfoPointer()->Revision, K.revision);
    EXPECT_NE(+GetCpuAndRevisionInfoPointer()->Signature, CPU_AND_REVISION_SIGNATURE);
    EXPECT_EQ(Accesses("cpuid").size(), 1u);
    EXPECT_TRUE(DriverPools().empty());
    EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kFailed, kFailed, kFailed}));
    EXPECT_EQ(LogCount("Unknown CPU family 0xc1a3\n"), 1u);
    EXPECT_EQ(LogCount("GetCpuAndRevisionInfoPointer: Unable to locate CPU type, EFI_DEVICE_ERROR\n"), 1u);
    EXPECT_EQ(Log().size(), K.revision != 0 ? 3u : 2u) << "and the one revision lookup's message";
  }
}

// Without a record in the table the driver fills one of its own, once, instead of writing
// through the empty slot; no pool is asked for, so none can fail.
TEST_F(CpuAndRevisionTest, EmptySlotGetsTheDriversOwnRecord) {
  sim::PlatformConfig C;
  C.workarounds.record = Record::Absent;
  C.ferrin.sockets[0].chop = 1;
  C.faults.failPoolAllocation = 1;
  Boot(C);
  ASSERT_EQ(Slot(), nullptr);
  CPU_AND_REVISION_INFO *Info = GetCpuAndRevisionInfoPointer();
  EXPECT_EQ(Info, &mOwnCpuAndRevisionInfo);
  EXPECT_EQ(std::memcmp(&Info->RecordGuid, &gCpuAndRevisionInfoGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(Info->CpuType, CPU_TYPE_ARDEN);
  EXPECT_EQ(Info->SteppingId, 3u);
  EXPECT_EQ(+Info->Signature, CPU_AND_REVISION_SIGNATURE);
  EXPECT_EQ(Slot(), nullptr);
  EXPECT_EQ(GetCpuAndRevisionInfoPointer(), Info);
  EXPECT_TRUE(DriverPools().empty());
  // The offer of the record to the read-only table, once.
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kFailed});
  EXPECT_TRUE(QuerySiliconWorkaround("S14010299479"));
  EXPECT_EQ(+Info->Revision, 0x2120u);
  EXPECT_EQ(Accesses("cpuid").size(), 1u);
}

// The driver's own record and its one identification belong to one run: a new platform starts
// with a zeroed record (bytes 18 and 19, which the fill leaves alone, included) and identifies
// its processor afresh, after a run that identified one and after one that could not.
TEST_F(CpuAndRevisionTest, OwnRecordIsForgottenBeforeTheNextRun) {
  sim::PlatformConfig Known;
  Known.workarounds.record = Record::Absent;
  sim::PlatformConfig Unknown = Known;
  Unknown.processor.cpuidSignature = 0x000C1A31;

  Boot(Known);
  ASSERT_EQ(+GetCpuAndRevisionInfoPointer()->Signature, CPU_AND_REVISION_SIGNATURE);
  mOwnCpuAndRevisionInfo.Reserved0 = 0xBEEF;

  Boot(Unknown);
  CPU_AND_REVISION_INFO *Info = GetCpuAndRevisionInfoPointer();
  EXPECT_EQ(+Info->Signature, 0u);
  EXPECT_EQ(+Info->Reserved0, 0u);
  EXPECT_EQ(Info->CpuType, 0u);
  EXPECT_EQ(LogCount("Unknown CPU family 0xc1a3\n"), 1u);

  Boot(Known);
  Info = GetCpuAndRevisionInfoPointer();
  EXPECT_EQ(+Info->Signature, CPU_AND_REVISION_SIGNATURE);
  EXPECT_EQ(+Info->Reserved0, 0u);
}

}  // namespace
}  // namespace tollvane::test
