// Debug output: the level mask table and where the selector comes from, the lookup of the debug
// print protocol with its TPL guard, and the two call shapes of the protocol.
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/dxe/DxeEnvironment.h"

#include <Library/DebugLib.h>

namespace tollvane::test {
namespace {

struct SelectorCase {
  uint8_t selector;
  uint32_t mask;
};

class LevelMaskTest : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(LevelMaskTest, SelectorPicksItsMask) {
  EXPECT_EQ(DebugLevelMaskFromSelector(GetParam().selector), GetParam().mask)
      << "selector 0x" << std::hex << unsigned{GetParam().selector};
}

INSTANTIATE_TEST_SUITE_P(Table, LevelMaskTest,
                         ::testing::Values(SelectorCase{0x01, 0x20000100}, SelectorCase{0x31, 0x20000100},
                                           SelectorCase{0x12, 0x84000146}, SelectorCase{0x22, 0x8C000146},
                                           SelectorCase{0x32, 0x9C000146}, SelectorCase{0x02, 0x80000146},
                                           SelectorCase{0x42, 0x80000146}, SelectorCase{0xF2, 0x80000146},
                                           SelectorCase{0x03, 0x9C000546}, SelectorCase{0x23, 0x9C000546},
                                           SelectorCase{0xF3, 0x9C000546}, SelectorCase{0x00, 0x00800000},
                                           SelectorCase{0x04, 0x00800000}, SelectorCase{0x0F, 0x00800000},
                                           SelectorCase{0x20, 0x00800000}));

class DebugLibTest : public FirmwareTest {};

TEST_F(DebugLibTest, MaskComesFromTheSelectorOnceAndFiltersLevels) {
  sim::PlatformConfig C;
  C.pcd.debugLevelSelect = 0x03;
  Start(C);
  EXPECT_EQ(GetDebugLevelMask(), 0x9C000546u);
  DebugMessage(DEBUG_INIT, "init\n");
  DebugMessage(DEBUG_INFO, "info %d\n", 7);
  DebugMessage(DEBUG_ERROR, "error %a\n", "text");
  EXPECT_EQ(LogTexts(Collect()), (std::vector<std::string>{"info 7\n", "error text\n"}));

  C.pcd.debugLevelSelect = 0x01;
  Start(C);
  DebugMessage(DEBUG_INFO, "info\n");
  DebugMessage(DEBUG_ERROR, "error\n");
  ReportAssertion("File.cpp", 12, "Expression");
  EXPECT_TRUE(Collect().log.empty());
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{"Expression"}) << "reports are never filtered";
}

// Without a PCD protocol the mask of an unknown selector applies, and the missing protocol is
// reported once, after the mask is known: its status line is filtered by that mask, its
// assertion reports go out.
TEST_F(DebugLibTest, MissingPcdUsesTheUnknownSelectorMaskAndReportsOnce) {
  sim::PlatformConfig C;
  C.pcd.present = false;
  Start(C);
  EXPECT_EQ(GetDebugLevelMask(), 0x00800000u);
  EXPECT_TRUE(mDebugLevelMaskValid);
  EXPECT_EQ(GetDebugLevelMask(), 0x00800000u);
  DebugMessage(DEBUG_ERROR, "error\n");
  EXPECT_TRUE(Collect().log.empty());
  EXPECT_EQ(Expressions(Collect()),
            (std::vector<std::string>{"!(((INTN)(RETURN_STATUS)(Status)) < 0)", "mPcd != ((void *) 0)"}));

  // Forgetting the mask computes it again, with a fresh lookup and report.
  ResetDebugLevelMask();
  EXPECT_EQ(GetDebugLevelMask(), 0x00800000u);
  EXPECT_EQ(Collect().assertions.size(), 4u);
}

// Above TPL_NOTIFY the protocol is not looked for and a message is lost, without caching
// anything; once found, it is used at any TPL.
TEST_F(DebugLibTest, LookupOnlyAtNotifyOrBelowThenAtAnyTpl) {
  sim::PlatformConfig C;
  C.tplAtEntry = TPL_NOTIFY + 1;
  Start(C);
  DebugMessage(DEBUG_INFO, "lost\n");
  ReportAssertion("File.cpp", 1, "lost");
  EXPECT_EQ(mDebugPrintProtocol, nullptr);
  EXPECT_EQ(Platform().Environment().CurrentTpl(), TPL_NOTIFY + 1) << "the probe restores the TPL";

  Platform().Environment().RestoreTpl(TPL_NOTIFY);
  DebugMessage(DEBUG_INFO, "at notify\n");
  EXPECT_NE(mDebugPrintProtocol, nullptr);
  Platform().Environment().RaiseTpl(TPL_HIGH_LEVEL);
  DebugMessage(DEBUG_INFO, "at high level\n");
  Platform().Environment().RestoreTpl(TPL_NOTIFY + 1);
  EXPECT_EQ(LogTexts(Collect()), (std::vector<std::string>{"at notify\n", "at high level\n"}));
  EXPECT_TRUE(Collect().assertions.empty());
}

// A lookup that claims success but hands out no interface is no protocol: nothing is printed
// or reported, nothing is cached, and the next message looks again.
TEST_F(DebugLibTest, LookupWithoutInterfaceDropsAndLooksAgain) {
  sim::PlatformConfig C;
  C.faults.locateNullInterface.push_back("DebugPrint");
  Start(C);
  DebugMessage(DEBUG_ERROR, "dropped\n");
  ReportAssertion("File.cpp", 1, "dropped");
  EXPECT_EQ(mDebugPrintProtocol, nullptr);
  EXPECT_EQ(Lookups("DebugPrint"), 2u);
  EXPECT_TRUE(Collect().log.empty());
  EXPECT_TRUE(Collect().assertions.empty());
}

struct RevisionCase {
  uint64_t revision;
  const char *module;  ///< what the call shape carries: empty for the shapes without one
};

class RevisionTest : public FirmwareTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(RevisionTest, RevisionChoosesTheCallShape) {
  sim::PlatformConfig C;
  C.debugPrint.revision = GetParam().revision;
  Start(C);
  DebugMessage(DEBUG_INFO, "message\n");
  ReportAssertion("File.cpp", 3, "Expression");
  sim::RunResult R = Collect();
  ASSERT_EQ(R.log.size(), 1u);
  ASSERT_EQ(R.assertions.size(), 1u);
  EXPECT_EQ(R.log[0].module, GetParam().module);
  EXPECT_EQ(R.assertions[0].module, GetParam().module);
  EXPECT_EQ(R.assertions[0].file, "File.cpp");
  EXPECT_EQ(R.assertions[0].line, 3u);
}

INSTANTIATE_TEST_SUITE_P(Boundary, RevisionTest,
                         ::testing::Values(RevisionCase{0x0FFFF, ""}, RevisionCase{0x10000, ""},
                                           RevisionCase{0x10001, "Tollvane"}));

}  // namespace
}  // namespace tollvane::test
