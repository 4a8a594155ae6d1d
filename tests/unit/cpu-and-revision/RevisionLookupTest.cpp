// The revision lookup: each row's revision, position and flag, a type at or beyond the table's
// end, out-of-place table entries, and a revision looked up once unless it is undefined.
#include <cctype>

#include "tests/unit/cpu-and-revision/CpuAndRevisionFixture.h"

namespace tollvane::test {
namespace {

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

}  // namespace
}  // namespace tollvane::test
