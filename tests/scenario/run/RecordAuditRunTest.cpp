// The record audit on whole runs of the driver: on the sample platform every record is
// published, and a record the driver never reached stays in the hardware without a finding.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/scenario/file/Scenario.h"
#include "sim/run/Run.h"

namespace tollvane::scenario {
namespace {

std::vector<std::string> Fates(const sim::RunResult &Run) {
  std::vector<std::string> fates;
  for (const auto &p : Run.plantedRecords) fates.push_back(p.record + ": " + p.fate);
  return fates;
}

std::vector<std::string> AuditFindings(const sim::RunResult &Run) {
  std::vector<std::string> found;
  for (const auto &f : Run.findings) {
    if (f.kind == "record-lost" || f.kind == "allocation-leaked") found.push_back(f.kind + ": " + f.detail);
  }
  return found;
}

TEST(RecordAuditRun, TheSamplePlatformPublishesEveryRecordAndLeaksNothing) {
  const Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/default.yaml");
  const sim::RunResult run = sim::RunDriver(s.platform);
  EXPECT_EQ(Fates(run),
            (std::vector<std::string>{"socket 0 entry 0: published", "socket 0 entry 1: published",
                                      "socket 1 entry 0: published", "chipset region 0: published",
                                      "chipset region 1: published"}));
  EXPECT_TRUE(AuditFindings(run).empty()) << AuditFindings(run)[0];
  for (const auto &p : run.plantedRecords) EXPECT_TRUE(p.read) << p.record;
  // Socket 0 and the chipset were cleared; socket 1, without a watcher block, still holds its record.
  EXPECT_FALSE(run.plantedRecords[0].inHardware);
  EXPECT_TRUE(run.plantedRecords[2].inHardware);
  EXPECT_FALSE(run.plantedRecords[3].inHardware);
}

// A lookup that hides one record-region protocol from the consumer hides it from nobody else:
// the audit reads the hidden protocol as installed, and judges the other by the consumer's view,
// which the result still holds whole afterwards.
TEST(RecordAuditRun, AProtocolHiddenFromTheConsumerIsStillAuditedAsPublished) {
  for (const char *hidden : {"CpuCrashLogRecordRegion", "VekCrashLogRecordRegion"}) {
    Scenario s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/default.yaml");
    s.platform.faults.locateNullInterface.push_back(hidden);
    const sim::RunResult run = sim::RunDriver(s.platform);
    EXPECT_EQ(Fates(run),
              (std::vector<std::string>{"socket 0 entry 0: published", "socket 0 entry 1: published",
                                        "socket 1 entry 0: published", "chipset region 0: published",
                                        "chipset region 1: published"}))
        << hidden;
    EXPECT_TRUE(AuditFindings(run).empty()) << hidden;
    ASSERT_EQ(run.recordRegions.size(), 2u);
    for (const sim::RecordRegionView &view : run.recordRegions) {
      EXPECT_EQ(view.installed, view.name != hidden) << view.name;
      if (!view.installed) {
        EXPECT_TRUE(view.entries.empty()) << view.name;
        continue;
      }
      size_t copies = 0;
      for (const sim::RecordRegionEntry &e : view.entries) copies += e.bytes.empty() ? 0 : 1;
      EXPECT_EQ(copies, view.name == std::string("CpuCrashLogRecordRegion") ? 3u : 2u) << view.name;
    }
  }
}

// A socket outside the present bitmap is never opened, a disabled chipset crash log never
// read: their records are still in the hardware. Records that hold nothing to lose (an empty
// header, a consumed one) are not audited.
TEST(RecordAuditRun, RecordsTheDriverNeverReachedStayInTheHardware) {
  const Scenario s = LoadScenarioText(R"(
SystemInfo: {SocketPresentBitmap: 0x1}
FerrinHostData: {Sockets: {0: {TrelmBarBase: 0xC0000000}, 1: {TrelmBarBase: 0xC0100000}}}
Trelm:
  0:
    Capabilities:
      0x100:
        DiscoveryOffset: 0x1000
        Entries:
          0: {SizeInDwords: 0x10, Record: {Dwords: [0x00000301]}}
          1: {SizeInDwords: 0x10, Record: {Dwords: [0x80000301]}}
  1:
    Capabilities:
      0x100: {DiscoveryOffset: 0x1000, Entries: {2: {SizeInDwords: 0x10, Record: {Dwords: [0x00000401]}}}}
Vek:
  Header: {DescriptorTableOffset: 0x100}
  Regions:
    0: {SizeInDwords: 0x10, Record: {Dwords: [0x00000301]}}
    1: {SizeInDwords: 0x10, Record: {Dwords: [0]}}
Policy: {VekCrashLogEnable: 0}
)",
                                      "t.yaml");
  const sim::RunResult run = sim::RunDriver(s.platform);
  EXPECT_EQ(Fates(run),
            (std::vector<std::string>{"socket 0 entry 0: published", "socket 1 entry 2: never-read",
                                      "chipset region 0: never-read"}));
  EXPECT_TRUE(AuditFindings(run).empty()) << AuditFindings(run)[0];
}

}  // namespace
}  // namespace tollvane::scenario
