// The fault points a sweep enumerates from a clean run: the calls it counts, the indices and
// protocols it derives, the appearance counts it folds, and that the fold is sound.

#include <gtest/gtest.h>

#include "sim/scenario/file/ScenarioFile.h"
#include "sim/run/Run.h"
#include "sim/sweep/FaultPoints.h"
#include "sim/sweep/Judge.h"

namespace tollvane::sweep {
namespace {

constexpr uint64_t kNotFound = 0x800000000000000EULL;

std::vector<std::string> Labels(const std::vector<FaultPoint> &Points) {
  std::vector<std::string> labels;
  for (const FaultPoint &p : Points) labels.push_back(p.Label());
  return labels;
}

scenario::Scenario Fixture() {
  return scenario::LoadScenarioFile(TOLLVANE_SOURCE_DIR "/tests/scenario/fixtures/sweep-one-record.yaml");
}

sim::TraceEntry Access(std::string Kind, uint64_t Repeat = 1, uint32_t Group = 1) {
  sim::TraceEntry e;
  e.kind = std::move(Kind);
  e.repeat = Repeat;
  e.group = Group;
  return e;
}

sim::TraceEntry ArvexLookup(uint64_t Status, uint64_t Repeat = 1, uint32_t Group = 1) {
  sim::TraceEntry e = Access("bs:LocateProtocol", Repeat, Group);
  e.detail = "Arvex";
  e.value = Status;
  e.address = Status == 0 ? 0x43FF0000 : 0;
  return e;
}

// The fixture's clean run: two AllocatePages calls (the host data, the one copy), no pool
// allocation, no FreePages, two protocols installed; every point of every kind follows.
TEST(FaultPoints, FromTheCleanRunOfASmallScenario) {
  const scenario::Scenario loaded = Fixture();
  const sim::RunResult clean = sim::RunDriver(loaded.platform);
  const CallCounts counts = CountCalls(clean);
  EXPECT_EQ(counts.pageAllocations, 2u);
  EXPECT_EQ(counts.poolAllocations, 0u);
  EXPECT_EQ(counts.freePages, 0u);
  EXPECT_EQ(counts.installed, (std::vector<std::string>{"FerrinHostData", "CpuCrashLogRecordRegion"}));
  EXPECT_EQ(counts.registerAccesses, 119u);

  ASSERT_FALSE(ArvexNotSwept(loaded.platform));
  sim::PlatformConfig never = loaded.platform;
  never.faults.appearAfterRegisterAccesses["Arvex"] = kNeverAppears;
  const std::vector<uint64_t> lookups = ArvexLookupCounts(sim::RunDriver(never).trace);
  EXPECT_EQ(lookups, (std::vector<uint64_t>{0, 7}));

  const Enumeration e = EnumerateFaultPoints(counts, loaded.platform, lookups);
  EXPECT_TRUE(e.skipped.empty());
  EXPECT_EQ(Labels(e.points), (std::vector<std::string>{
                                  "FailPageAllocation 1",
                                  "FailPageAllocation 2",
                                  "FailPageAllocation 3",
                                  "FailPoolAllocation 1",
                                  "FailFreePages 1",
                                  "FailInstall FerrinHostData",
                                  "FailInstall CpuCrashLogRecordRegion",
                                  "AppearAfterRegisterAccesses Arvex 0",
                                  "AppearAfterRegisterAccesses Arvex 1-7",
                                  "AppearAfterRegisterAccesses Arvex 8-120",
                              }));
  EXPECT_EQ(e.points[7].firstFindingLookup, 1u);
  EXPECT_EQ(e.points[8].firstFindingLookup, 2u);
  EXPECT_EQ(e.points[9].firstFindingLookup, 0u);
}

// Every appearance count of the fixture, run on its own, makes the same run as the count that
// stands for it: the fold loses nothing. It also checks the count of register accesses before
// each lookup against the machine's own, since a count off by one would show as the wrong
// lookup finding the protocol.
TEST(FaultPoints, EveryFoldedAppearanceCountMakesTheRunItsRepresentativeMakes) {
  const scenario::Scenario loaded = Fixture();
  const sim::RunResult clean = sim::RunDriver(loaded.platform);
  sim::PlatformConfig never = loaded.platform;
  never.faults.appearAfterRegisterAccesses["Arvex"] = kNeverAppears;
  const Enumeration e = EnumerateFaultPoints(CountCalls(clean), loaded.platform,
                                             ArvexLookupCounts(sim::RunDriver(never).trace));
  const auto traceText = [](const sim::RunResult &Run) {
    std::string text;
    for (const sim::TraceEntry &t : Run.trace) {
      text += t.kind + " " + sim::Hex(t.address) + " " + sim::Hex(t.value) + " x" + std::to_string(t.repeat) +
              " " + t.detail + "\n";
    }
    return text;
  };
  size_t classes = 0;
  for (const FaultPoint &point : e.points) {
    if (point.kind != FaultKind::ArvexAppearsAfter) continue;
    ++classes;
    sim::PlatformConfig config = loaded.platform;
    ApplyFaultPoint(point, config.faults);
    const sim::RunResult representative = sim::RunDriver(config);
    EXPECT_EQ(FoldMismatch(representative, point), std::nullopt) << point.Label();
    for (uint32_t count = point.index; count <= point.lastIndex; ++count) {
      FaultPoint single = point;
      single.index = single.lastIndex = count;
      config.faults.appearAfterRegisterAccesses["Arvex"] = count;
      const sim::RunResult run = sim::RunDriver(config);
      ASSERT_EQ(traceText(run), traceText(representative)) << "count " << count << " of " << point.Label();
      ASSERT_EQ(FoldMismatch(run, single), std::nullopt) << "count " << count;
    }
  }
  EXPECT_EQ(classes, 3u);
}

// The folded classes for lookups made after given counts; the last class ends one past the
// clean run's register accesses.
TEST(FaultPoints, AppearanceCountsFoldBetweenLookups) {
  struct Case {
    const char *what;
    std::vector<uint64_t> lookups;
    std::vector<std::string> labels;
    std::vector<uint32_t> firstFinding;
  };
  const Case cases[] = {
      {"no lookup: one run", {}, {"AppearAfterRegisterAccesses Arvex 0-21"}, {0}},
      {"three lookups",
       {0, 5, 9},
       {"AppearAfterRegisterAccesses Arvex 0", "AppearAfterRegisterAccesses Arvex 1-5",
        "AppearAfterRegisterAccesses Arvex 6-9", "AppearAfterRegisterAccesses Arvex 10-21"},
       {1, 2, 3, 0}},
      {"back-to-back lookups",
       {3, 4},
       {"AppearAfterRegisterAccesses Arvex 0-3", "AppearAfterRegisterAccesses Arvex 4",
        "AppearAfterRegisterAccesses Arvex 5-21"},
       {1, 2, 0}},
      {"a lookup at the last count", {21}, {"AppearAfterRegisterAccesses Arvex 0-21"}, {1}},
      {"a lookup past the clean run's count",
       {19, 40},
       {"AppearAfterRegisterAccesses Arvex 0-19", "AppearAfterRegisterAccesses Arvex 20-21"},
       {1, 2}},
  };
  CallCounts clean;
  clean.registerAccesses = 20;
  const sim::PlatformConfig platform;
  for (const Case &c : cases) {
    std::vector<FaultPoint> arvex;
    for (const FaultPoint &p : EnumerateFaultPoints(clean, platform, c.lookups).points) {
      if (p.kind == FaultKind::ArvexAppearsAfter) arvex.push_back(p);
    }
    EXPECT_EQ(Labels(arvex), c.labels) << c.what;
    std::vector<uint32_t> first;
    for (const FaultPoint &p : arvex) first.push_back(p.firstFindingLookup);
    EXPECT_EQ(first, c.firstFinding) << c.what;
  }
}

// The scenario's own faults: a kind it sets to one value is left out and said why; an
// installation failure is added on top of its own.
TEST(FaultPoints, TheScenariosOwnFaultsStayAndSingleValuedKindsAreLeftOut) {
  CallCounts clean;
  clean.pageAllocations = 1;
  clean.poolAllocations = 1;
  clean.freePages = 1;
  clean.installed = {"CpuCrashLogRecordRegion"};
  struct Case {
    const char *what;
    void (*set)(sim::PlatformConfig &);
    std::vector<std::string> skipped;
    size_t points;
  };
  const Case cases[] = {
      {"nothing set", [](sim::PlatformConfig &) {}, {}, 8},
      {"FailPageAllocation set",
       [](sim::PlatformConfig &P) { P.faults.failPageAllocation = 3; },
       {"FailPageAllocation: the scenario sets it to 3"},
       6},
      {"FailPoolAllocation set",
       [](sim::PlatformConfig &P) { P.faults.failPoolAllocation = 1; },
       {"FailPoolAllocation: the scenario sets it to 1"},
       6},
      {"FailFreePages set",
       [](sim::PlatformConfig &P) { P.faults.failFreePages = 2; },
       {"FailFreePages: the scenario sets it to 2"},
       6},
      {"Arvex late",
       [](sim::PlatformConfig &P) { P.faults.appearAfterRegisterAccesses["Arvex"] = 7; },
       {"AppearAfterRegisterAccesses Arvex: the scenario sets it to 7"},
       7},
      {"Arvex absent",
       [](sim::PlatformConfig &P) { P.arvex.present = false; },
       {"AppearAfterRegisterAccesses Arvex: the platform has no Arvex protocol"},
       7},
      {"Arvex lookups forced",
       [](sim::PlatformConfig &P) { P.faults.locateStatus["Arvex"] = kNotFound; },
       {"AppearAfterRegisterAccesses Arvex: the scenario forces what its lookups return"},
       7},
      {"Arvex null",
       [](sim::PlatformConfig &P) { P.faults.locateNullInterface = {"Arvex"}; },
       {"AppearAfterRegisterAccesses Arvex: the scenario forces what its lookups return"},
       7},
      {"another protocol late",
       [](sim::PlatformConfig &P) { P.faults.appearAfterRegisterAccesses["Pcd"] = 7; },
       {},
       8},
  };
  for (const Case &c : cases) {
    sim::PlatformConfig platform;
    c.set(platform);
    const Enumeration e = EnumerateFaultPoints(clean, platform, {});
    EXPECT_EQ(e.skipped, c.skipped) << c.what;
    EXPECT_EQ(e.points.size(), c.points) << c.what;
  }

  sim::FaultConfig faults;
  faults.failInstall = {"Pcd"};
  faults.failPageAllocation = 4;
  ApplyFaultPoint(FaultPoint{FaultKind::FailInstall, 0, 0, 0, "CpuCrashLogRecordRegion"}, faults);
  EXPECT_EQ(faults.failInstall, (std::vector<std::string>{"Pcd", "CpuCrashLogRecordRegion"}));
  EXPECT_EQ(faults.failPageAllocation, 4u);
}

// Each point sets its own key and no other.
TEST(FaultPoints, APointSetsItsKey) {
  sim::FaultConfig faults;
  ApplyFaultPoint(FaultPoint{FaultKind::FailPageAllocation, 2, 2, 0, ""}, faults);
  ApplyFaultPoint(FaultPoint{FaultKind::FailPoolAllocation, 3, 3, 0, ""}, faults);
  ApplyFaultPoint(FaultPoint{FaultKind::FailFreePages, 4, 4, 0, ""}, faults);
  ApplyFaultPoint(FaultPoint{FaultKind::ArvexAppearsAfter, 5, 9, 2, ""}, faults);
  ApplyFaultPoint(FaultPoint{}, faults);
  EXPECT_EQ(faults.failPageAllocation, 2u);
  EXPECT_EQ(faults.failPoolAllocation, 3u);
  EXPECT_EQ(faults.failFreePages, 4u);
  EXPECT_EQ(faults.appearAfterRegisterAccesses, (std::map<std::string, uint32_t>{{"Arvex", 5}}));
  EXPECT_TRUE(faults.failInstall.empty());
}

// Calls and register accesses are counted through the trace's folding: a repeated entry, a
// group's members, a ranged read; a lookup of Arvex counts only when it found nothing.
TEST(FaultPoints, CallsAndRegisterAccessesAreCountedThroughTheFolding) {
  sim::RunResult run;
  sim::TraceEntry ranged = Access("mmio-read32", 16);
  ranged.stride = 4;
  run.trace = {
      Access("bs:AllocatePages", 2),
      Access("mmio-read32", 3, 2),  // a group of two, three times over
      Access("msr", 3, 0),
      ArvexLookup(kNotFound),
      Access("bs:AllocatePool"),
      ranged,
      Access("pci-write16"),
      Access("csr-read"),
      Access("register-access-rejected"),
      ArvexLookup(0),
      Access("bs:FreePages"),
      Access("mmio-write64"),
      Access("cpuid"),
      Access("bs:LocateProtocol"),
  };
  run.installedProtocols = {{"Pcd", "", 1, 2, false}, {"FerrinHostData", "", 3, 4, true}};
  const CallCounts counts = CountCalls(run);
  EXPECT_EQ(counts.pageAllocations, 2u);
  EXPECT_EQ(counts.poolAllocations, 1u);
  EXPECT_EQ(counts.freePages, 1u);
  EXPECT_EQ(counts.installed, (std::vector<std::string>{"FerrinHostData"}));
  EXPECT_EQ(counts.registerAccesses, 3u + 1 + 16 + 1 + 1 + 1 + 1);
  EXPECT_EQ(ArvexLookupCounts(run.trace), (std::vector<uint64_t>{3, 3 + 1 + 16 + 3}));
}

// A lookup inside a folded group is seen at its place in every round of the group.
TEST(FaultPoints, LookupsInsideAGroupAreCountedRoundByRound) {
  const std::vector<sim::TraceEntry> trace = {ArvexLookup(kNotFound, 3, 2), Access("mmio-read32", 3, 0)};
  EXPECT_EQ(ArvexLookupCounts(trace), (std::vector<uint64_t>{0, 2, 4}));
}

}  // namespace
}  // namespace tollvane::sweep
