// The processor steps: every step's list answering both ways for its type and revisions, the
// revision selectors at their boundaries, and the selectors that need no revision lookup.
#include "tests/unit/cpu-and-revision/CpuAndRevisionFixture.h"

namespace tollvane::test {
namespace {

// One question and its expected answer: whether the workaround called name applies when the shared
// record holds this type and revision.
struct StepCase {
  const char *name;
  uint8_t type;
  // Must not be 0, because a stored 0 means the revision is still to be looked up and the test
  // expects no lookup.
  uint16_t revision;
  bool applies;
};

// Adds the case parameter to the shared fixture, so each StepCase runs as a test of its own on a
// freshly booted platform.
class ProcessorStepTest : public CpuAndRevisionTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ProcessorStepTest, AppliesOnlyToItsTypeAndRevisions) {
  const StepCase &C = GetParam();
  Boot(WithRevision(C.type, C.revision));
  EXPECT_EQ(QuerySiliconWorkaround(C.name), C.applies);
  // A revision already known is not looked up again.
  EXPECT_TRUE(Accesses("msr").empty());
  // Refilling an invalid record or failing to find a revision would leave an assertion, so an
  // empty list shows the record was used as it stood.
  EXPECT_TRUE(Collect().assertions.empty());
}

// Most names come as a pair, one case that applies and one that doesn't, often with neighbouring
// revisions: TV4002 applies at 0x2111 but no longer at 0x2120. TV4999 and TV5999 change the type
// instead. Names repeat, so they can't serve as test names; the cases go by position, and
// inserting one renumbers those after it.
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

// A selector whose last hex digit is F matches every revision sharing its upper three digits:
// 0x211F takes 0x2110 and 0x211F, but not 0x2120 or 0x210F. The F counts only in the selector, so
// revision 0x210F gains nothing from its own, and only in the last digit, so 0x01FE doesn't match
// 0x01F3. Other selectors need an exact match.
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
    // The type has to match whatever the selector is, REVISION_ANY included.
    EXPECT_FALSE(MatchCpuAndRevision(CPU_TYPE_BRENT, C.selector));
    // Matching only reads the stored revision; the selector never ends up in the record.
    EXPECT_EQ(+Slot()->Revision, C.revision);
  }
}

// The any-revision selector and a foreign type never look the revision up.
TEST_F(CpuAndRevisionTest, AnySelectorAndForeignTypeMakeNoLookup) {
  // The record starts with revision 0, and the host data supplies chop 0, so a later lookup needs
  // no chop register.
  Boot(NeedingLookup(CPU_TYPE_ARDEN, 0));
  EXPECT_TRUE(MatchCpuAndRevision(CPU_TYPE_ARDEN, REVISION_ANY));
  EXPECT_FALSE(MatchCpuAndRevision(CPU_TYPE_BRENT, 0x3100));
  // These checks have to come before the specific selector below, which stores a revision. A
  // lookup also logs a message, so the empty log rules out one that ran without storing anything.
  EXPECT_EQ(+Slot()->Revision, 0u);
  EXPECT_TRUE(Log().empty());

  // The record's own type with a specific selector is the first query that needs the revision:
  // stepping 0 is found in row 0 as 0x2100, stored, and then compared.
  EXPECT_TRUE(MatchCpuAndRevision(CPU_TYPE_ARDEN, 0x2100));
  EXPECT_EQ(+Slot()->Revision, 0x2100u);
  EXPECT_EQ(Log(), std::vector<std::string>{"CpuType: 3, SteppingID: 0x0, Revision: 0x2100, Index: 0\n"});
}

}  // namespace
}  // namespace tollvane::test
