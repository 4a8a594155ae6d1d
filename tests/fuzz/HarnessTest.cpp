// The fuzz harness is the fuzzers' oracle: it must tell the tool's proper answers from broken
// ones, and stop the process on a broken one.

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Harness.h"

namespace tollvane::fuzz {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(FuzzHarness, OneLineMeansNoControlCharacterButTab) {
  struct Case {
    std::string message;
    std::optional<std::string> problem;  // a part of the problem's text
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"fuzz-input.yaml:1:1: Tpl: 'x' is not a number", std::nullopt},
      {"a\tb", std::nullopt},
      {"caf\xC3\xA9 \xFF", std::nullopt},  // bytes above 0x7F are no control characters
      {"a\nb", "control character 10 at offset 1"},
      {"a\r", "control character 13 at offset 1"},
      {"\x1B[31m", "control character 27 at offset 0"},
      {std::string("a\0b", 3), "control character 0 at offset 1"},
      {"ab\x7F", "control character 127 at offset 2"},
  };
  for (const auto &c : cases) {
    const auto problem = NotOneLine(c.message);
    if (c.problem) {
      ASSERT_TRUE(problem) << ::testing::PrintToString(c.message);
      EXPECT_THAT(*problem, HasSubstr(*c.problem));
    } else {
      EXPECT_EQ(problem, std::nullopt) << ::testing::PrintToString(c.message);
    }
  }
}

TEST(FuzzHarness, LineAboutTheInputNamesItOnOneLine) {
  EXPECT_EQ(NotALineAboutTheInput("fuzz-input.yaml:2:5: Tpl: 99 is out of range"), std::nullopt);
  EXPECT_EQ(NotALineAboutTheInput("fuzz-input.yaml:0:0: empty"), std::nullopt);
  EXPECT_THAT(NotALineAboutTheInput("other.yaml:2:5: Tpl: 99 is out of range").value_or(""),
              HasSubstr("does not start with the input's name"));
  EXPECT_THAT(NotALineAboutTheInput("fuzz-input.yaml").value_or(""),
              HasSubstr("does not start with the input's name"));
  EXPECT_THAT(NotALineAboutTheInput("fuzz-input.yaml.bak:1:1: x").value_or(""),
              HasSubstr("does not start with the input's name"));
  EXPECT_THAT(NotALineAboutTheInput("fuzz-input.yaml:1:1: a\nb").value_or(""), HasSubstr("not one line"));
}

TEST(FuzzHarness, AnswersAreTold) {
  using Kind = Outcome::Kind;
  const auto loaded = LoadOnly("Tpl: 4\n");
  EXPECT_EQ(loaded.kind, Kind::Loaded);

  const auto refused = LoadOnly("Tpl: 99\n");
  EXPECT_EQ(refused.kind, Kind::Refused);
  EXPECT_THAT(refused.detail, StartsWith("fuzz-input.yaml:1:"));
  EXPECT_THAT(refused.detail, HasSubstr("Tpl"));

  EXPECT_EQ(LoadRunCheckReport(",").kind, Kind::Refused);

  const auto healthy = LoadRunCheckReport("");
  EXPECT_EQ(healthy.kind, Kind::Ran);
  EXPECT_THAT(healthy.detail, HasSubstr("status EFI_SUCCESS"));
  EXPECT_THAT(healthy.detail, HasSubstr(" 0 unmet expectations"));

  const auto unmet = LoadRunCheckReport("Expect: {Status: EFI_NOT_FOUND, TplAtExit: 5}\n");
  EXPECT_EQ(unmet.kind, Kind::Ran);
  EXPECT_THAT(unmet.detail, HasSubstr(" 2 unmet expectations"));
}

// A lost record and a leaked allocation break the run; other findings are the run's own answer.
TEST(FuzzHarness, LostRecordsAndLeakedMemoryAreBrokenPromises) {
  struct Case {
    std::vector<sim::Finding> findings;
    std::optional<std::string> broken;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"record-copy", "differs"}, {"mmio-unclaimed", "read"}, {"record-region", "x"}}, std::nullopt},
      {{{"record-copy", "differs"}, {"record-lost", "socket 0 entry 1: cleared"}},
       "the run broke the driver's promise: record-lost: socket 0 entry 1: cleared"},
      {{{"allocation-leaked", "pool block of 31 bytes"}, {"record-lost", "chipset region 0"}},
       "the run broke the driver's promise: allocation-leaked: pool block of 31 bytes"},
  };
  for (const auto &c : cases) {
    sim::RunResult run;
    run.findings = c.findings;
    EXPECT_EQ(BrokenPromise(run), c.broken) << c.findings.size() << " findings";
  }
}

// The chipset table holds six regions: a seventh the driver announced it cut off and the clear
// then took is its stated limit; every other lost record, or one lost unannounced, stays a
// broken promise.
TEST(FuzzHarness, AChipsetRecordPastTheAnnouncedCutOffIsNoBrokenPromise) {
  const std::string cutOff =
      "DescriptorTable->NumOfRegions = 7 which is bigger than MAX_VEK_CRASHLOG_REGIONS 6! cutting off...\n";
  const auto region = [](uint32_t Region) {
    sim::PlantedRecordFate fate;
    fate.record = "chipset region " + std::to_string(Region);
    fate.cpu = false;
    fate.region = Region;
    fate.fate = "lost";
    return fate;
  };
  sim::PlantedRecordFate socket;
  socket.record = "socket 0 entry 7";
  socket.entry = 7;
  socket.fate = "lost";
  struct Case {
    const char *name;
    sim::PlantedRecordFate lost;
    bool announced;
    bool broken;
  };
  const Case cases[] = {
      {"region 6, announced", region(6), true, false},
      {"region 6, not announced", region(6), false, true},
      {"region 5, announced", region(5), true, true},
      {"a socket's record, announced", socket, true, true},
  };
  for (const auto &c : cases) {
    sim::RunResult run;
    run.plantedRecords = {c.lost};
    run.findings = {{"record-lost", c.lost.record + ": cleared in the hardware"}};
    if (c.announced) run.log.push_back(sim::LogLine{.text = cutOff});
    EXPECT_EQ(BrokenPromise(run).has_value(), c.broken) << c.name;
  }
  // The seventh region's finding is told from a record the table holds by the record it names.
  sim::RunResult run;
  run.plantedRecords = {region(6), region(0)};
  run.findings = {{"record-lost", "chipset region 6: cleared"}, {"record-lost", "chipset region 0: cleared"}};
  run.log.push_back(sim::LogLine{.text = cutOff});
  EXPECT_EQ(BrokenPromise(run), "the run broke the driver's promise: record-lost: chipset region 0: cleared");
}

TEST(FuzzHarnessDeathTest, ViolationSaysWhatAndAborts) {
  EXPECT_DEATH(Violation("the report is not JSON"), "^fuzz: the report is not JSON\n");
}

}  // namespace
}  // namespace tollvane::fuzz
