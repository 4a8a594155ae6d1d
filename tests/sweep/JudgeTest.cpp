// The verdict on one sweep run, from run results built here with each cause of a failure, and
// the line it prints.

#include <functional>

#include <gtest/gtest.h>

#include "sim/sweep/Judge.h"

namespace tollvane::sweep {
namespace {

// Builds run results by hand and checks what Judge concludes from them and how RunLine prints it,
// without running the driver. GoodRun gives a passing result and CleanBaseline the copies a clean
// run published; a test changes a fresh GoodRun and compares the full list of causes, where an
// empty list is a pass. BaselineOf and FoldMismatch are also tested directly, the latter on small
// lookup traces. The changes depend on the positions of GoodRun's vectors, so its layout and the
// cases must be edited together.
constexpr uint64_t kOutOfResources = 0x8000000000000009ULL;
constexpr uint64_t kNotFound = 0x800000000000000EULL;
// Page aligned, with the chipset's copy two pages below at 0x43FE8000. That allocation ends
// exactly where this one starts, so the two are adjacent but distinct.
constexpr uint64_t kCopyPage = 0x43FEA000;

sim::RecordRegionEntry Published(uint32_t Index, uint64_t Address, uint32_t Size, const char *Record) {
  sim::RecordRegionEntry e;
  e.index = Index;
  e.bufferAddress = Address;
  e.bufferSize = Size;
  e.record = Record;
  return e;
}

// A run that kept its promise: socket 0's record (CPU entry 1) and the chipset's region 2 are
// cleared from the hardware and published byte-exact, each in a page allocation of the
// driver's own; socket 1's record is still in the hardware and not published.
sim::RunResult GoodRun() {
  sim::RunResult run;
  run.status = 0;
  sim::TrelmSocketView s0;
  s0.socket = 0;
  s0.records = 1;
  s0.state.recordsPresent = false;
  sim::TrelmSocketView s1;
  s1.socket = 1;
  s1.records = 1;
  s1.state.recordsPresent = true;
  run.trelm = {s0, s1};
  run.vek.records = 1;
  run.vek.state.recordsPresent = false;
  sim::RecordRegionView cpu{"CpuCrashLogRecordRegion", true, "EFI_SUCCESS", 0x43FF0000, {}};
  // The empty entry at position 0 keeps each entry's position equal to its index; CpuEntry1 and
  // the cases that write entries[2] rely on this.
  cpu.entries = {sim::RecordRegionEntry{}, Published(1, kCopyPage, 0x1000, "matches")};
  sim::RecordRegionView vek{"VekCrashLogRecordRegion", true, "EFI_SUCCESS", 0x43FF1000, {}};
  vek.entries = {sim::RecordRegionEntry{}, sim::RecordRegionEntry{},
                 Published(2, kCopyPage - 0x2000, 0x1004, "matches")};
  run.recordRegions = {cpu, vek};
  // The CPU copy's allocation must stay last, because the cases change it through back() and
  // pop_back(). The chipset's copy has 0x1004 bytes, four more than a page, so its allocation is
  // two pages.
  run.allocations = {{kCopyPage - 0x2000, 2, 4, false, 0, true}, {kCopyPage, 1, 4, false, 0, true}};
  // A finding that does not fail a run, present from the start so that a pass is not mistaken for
  // a run without findings.
  run.findings = {{"mmio-unclaimed", "32-bit read of 0xFE000000"}};
  return run;
}

// The clean run published CPU entries 1 and 8 (socket 1, entry 0) and chipset region 2.
Baseline CleanBaseline() {
  // CPU indices run across sockets, eight to a socket: 8 is socket 1, entry 0. GoodRun does not
  // publish entry 8, yet it passes because socket 1 still holds its records.
  return Baseline{
      {{"CpuCrashLogRecordRegion", 1}, {"CpuCrashLogRecordRegion", 8}, {"VekCrashLogRecordRegion", 2}}};
}

// Returns a reference into Run, so assigning {} to it unpublishes the entry in place. It is valid
// only while the CPU region comes first and has its two entries.
sim::RecordRegionEntry &CpuEntry1(sim::RunResult &Run) { return Run.recordRegions[0].entries[1]; }

TEST(Judge, ARunThatKeptEveryRecordPasses) {
  const sim::RunResult run = GoodRun();
  const Verdict verdict = Judge(run, CleanBaseline(), FaultPoint{});
  EXPECT_TRUE(verdict.Passed()) << ::testing::PrintToString(verdict.causes);
  // The count is 2 because the empty placeholder entries are not counted as published.
  EXPECT_EQ(RunLine(FaultPoint{FaultKind::FailPageAllocation, 2, 2, 0, ""}, &run, verdict),
            "PASS FailPageAllocation 2: EFI_SUCCESS, 2 entries published, findings: mmio-unclaimed");
}

// Each cause of a failure, made from the good run by one change, and what it is called.
TEST(Judge, EachCauseFailsTheRunAndIsNamed) {
  struct Case {
    const char *what;
    std::function<void(sim::RunResult &)> change;
    // The complete list in order, compared for equality, so a case also fails when its change
    // triggers a cause it does not name.
    std::vector<std::string> causes;
  };
  const std::string lostEntry1 = "CpuCrashLogRecordRegion entry 1 (socket 0, entry 1)";
  const std::string lostSuffix =
      " (published by the clean run, cleared from the hardware, not published now)";
  const std::string outside = " is published but not inside one live page allocation of the driver";
  // The allocation cases work around the CPU copy's single page, 0x43FEA000 up to but not
  // including 0x43FEB000. A size of 0x1000 just fits, 0x1001 ends one byte outside, and a start at
  // 0x43FEB000 is already past the end.
  const Case cases[] = {
      {"a record-lost finding under an error status",
       [](sim::RunResult &R) {
         R.status = kOutOfResources;
         R.findings.push_back({"record-lost", "socket 1 entry 0"});
       },
       {"record-lost: socket 1 entry 0"}},
      {"a record-lost finding under EFI_SUCCESS",
       [](sim::RunResult &R) {
         // The status stays EFI_SUCCESS, so the same finding gives a second cause: the run
         // reported success although a record was lost.
         R.findings.push_back({"record-lost", "socket 1 entry 0"});
       },
       {"record-lost: socket 1 entry 0", "EFI_SUCCESS with a record lost"}},
      {"an allocation-leaked finding",
       [](sim::RunResult &R) {
         R.findings.push_back({"allocation-leaked", "1 page at 0x43FE0000"});
       },
       {"allocation-leaked: 1 page at 0x43FE0000"}},
      {"a copy in freed memory",
       [](sim::RunResult &R) { R.allocations.pop_back(); },
       {"CpuCrashLogRecordRegion entry 1 (socket 0, entry 1) at 0x43FEA000 (0x1000 bytes)" + outside}},
      {"a copy in a pool block",
       [](sim::RunResult &R) { R.allocations.back().pool = true; },
       {"CpuCrashLogRecordRegion entry 1 (socket 0, entry 1) at 0x43FEA000 (0x1000 bytes)" + outside}},
      {"a copy in the platform's pages",
       [](sim::RunResult &R) { R.allocations.back().byDriver = false; },
       {"CpuCrashLogRecordRegion entry 1 (socket 0, entry 1) at 0x43FEA000 (0x1000 bytes)" + outside}},
      {"a copy that runs one byte past its allocation",
       [](sim::RunResult &R) { CpuEntry1(R).bufferSize = 0x1001; },
       {"CpuCrashLogRecordRegion entry 1 (socket 0, entry 1) at 0x43FEA000 (0x1001 bytes)" + outside}},
      {"a copy that starts past its allocation",
       [](sim::RunResult &R) { CpuEntry1(R).bufferAddress += 0x1000; },
       {"CpuCrashLogRecordRegion entry 1 (socket 0, entry 1) at 0x43FEB000 (0x1000 bytes)" + outside}},
      {"a cleared record not published, under EFI_SUCCESS",
       [](sim::RunResult &R) { CpuEntry1(R) = {}; },
       {"EFI_SUCCESS with a record lost: " + lostEntry1 + lostSuffix}},
      {"a cleared record not published, under an error status",
       [](sim::RunResult &R) {
         // An error status does not excuse the loss; it only changes the wording from "EFI_SUCCESS
         // with a record lost" to "record lost".
         R.status = kNotFound;
         CpuEntry1(R) = {};
       },
       {"record lost: " + lostEntry1 + lostSuffix}},
      {"a cleared record published with other bytes",
       [](sim::RunResult &R) { CpuEntry1(R).record = "differs"; },
       {"EFI_SUCCESS with a record lost: " + lostEntry1 + lostSuffix}},
      {"the CPU protocol not installed",
       [](sim::RunResult &R) {
         R.recordRegions[0] = sim::RecordRegionView{"CpuCrashLogRecordRegion", false, "", 0, {}};
       },
       {"EFI_SUCCESS with a record lost: " + lostEntry1 + lostSuffix}},
      {"the chipset's cleared record not published",
       [](sim::RunResult &R) { R.recordRegions[1].entries[2] = {}; },
       {"EFI_SUCCESS with a record lost: VekCrashLogRecordRegion entry 2" + lostSuffix}},
      {"a cleared socket whose view is missing",
       [](sim::RunResult &R) {
         // Removes socket 1's view, so nothing shows its record still in the hardware and entry 8
         // counts as lost. Socket 0 is marked as still holding its records, though entry 1 stays
         // published either way.
         R.trelm.pop_back();
         R.trelm.front().state.recordsPresent = true;
       },
       {"EFI_SUCCESS with a record lost: CpuCrashLogRecordRegion entry 8 (socket 1, entry 0)" + lostSuffix}},
  };
  for (const Case &c : cases) {
    // Each case starts from a new GoodRun, so changes do not add up.
    sim::RunResult run = GoodRun();
    c.change(run);
    const Verdict verdict = Judge(run, CleanBaseline(), FaultPoint{});
    EXPECT_EQ(verdict.causes, c.causes) << c.what;
  }
}

// What is not a loss: a record still in the hardware need not be published; a record the
// clean run did not publish is not asked for; other findings do not fail a run.
TEST(Judge, ARecordStillInTheHardwareOrNeverPublishedIsNotLost) {
  sim::RunResult run = GoodRun();
  // Entry 1 is unpublished but its socket still holds the record, and the chipset's region gets
  // the same treatment below. The error status and the record-region finding add no cause either.
  CpuEntry1(run) = {};
  run.trelm[0].state.recordsPresent = true;
  run.recordRegions[1].installed = false;
  run.vek.state.recordsPresent = true;
  run.status = kOutOfResources;
  run.findings.push_back({"record-region", "entry 3 is not page aligned"});
  EXPECT_TRUE(Judge(run, CleanBaseline(), FaultPoint{}).Passed());
  // With an empty baseline there is no copy to ask for, so the cleared records cannot be reported
  // as lost.
  EXPECT_TRUE(Judge(GoodRun(), Baseline{}, FaultPoint{}).Passed());
}

TEST(Judge, TheBaselineIsWhatTheCleanRunPublishedByteExact) {
  sim::RunResult clean = GoodRun();
  // Entries 2 and 3 are published but not as "matches", and the chipset's region keeps a matching
  // entry while not installed. All three must stay out of the baseline, leaving only CPU entry 1.
  clean.recordRegions[0].entries.push_back(Published(2, 0x43FE0000, 16, "differs"));
  clean.recordRegions[0].entries.push_back(Published(3, 0x43FE1000, 16, ""));
  clean.recordRegions[1].installed = false;
  const Baseline baseline = BaselineOf(clean);
  ASSERT_EQ(baseline.copies.size(), 1u);
  EXPECT_EQ(baseline.copies[0].protocol, "CpuCrashLogRecordRegion");
  EXPECT_EQ(baseline.copies[0].index, 1u);
}

sim::TraceEntry ArvexLookup(bool Found) {
  sim::TraceEntry e;
  e.kind = "bs:LocateProtocol";
  e.detail = "Arvex";
  e.value = Found ? 0 : kNotFound;
  e.address = Found ? 0x43FF0000 : 0;
  return e;
}

// A folded appearance run must find the protocol first at the lookup it was folded for.
TEST(Judge, AFoldedRunThatFindsTheProtocolElsewhereFails) {
  sim::RunResult run = GoodRun();
  // Lookups are numbered from 1: the first misses and the second finds the protocol, so only a
  // point folded for lookup 2 agrees with this trace.
  run.trace = {ArvexLookup(false), ArvexLookup(true)};
  const FaultPoint second{FaultKind::ArvexAppearsAfter, 1, 7, 2, ""};
  EXPECT_TRUE(Judge(run, CleanBaseline(), second).Passed());
  const FaultPoint first{FaultKind::ArvexAppearsAfter, 0, 0, 1, ""};
  EXPECT_EQ(Judge(run, CleanBaseline(), first).causes,
            (std::vector<std::string>{
                "the counts 0-0 were folded as making lookup 1 of Arvex find it first, but lookup 2 did"}));
  // A first finding lookup of 0 means that no lookup should find the protocol, so a find at lookup
  // 2 is a mismatch.
  const FaultPoint none{FaultKind::ArvexAppearsAfter, 8, 120, 0, ""};
  EXPECT_EQ(*FoldMismatch(run, none),
            "the counts 8-120 were folded as making no lookup of Arvex find it first, but lookup 2 did");
  run.trace = {ArvexLookup(false)};
  EXPECT_EQ(*FoldMismatch(run, second),
            "the counts 1-7 were folded as making lookup 2 of Arvex find it first, but no lookup did");
  // For any other kind of fault the expected lookup is ignored: 2 is given here and the trace has
  // no find, yet there is no mismatch.
  EXPECT_EQ(FoldMismatch(run, FaultPoint{FaultKind::FailPageAllocation, 1, 1, 2, ""}), std::nullopt);
}

TEST(Judge, TheLineOfAFailedAndOfACrashedRun) {
  sim::RunResult run = GoodRun();
  run.status = kOutOfResources;
  CpuEntry1(run) = {};
  // The finding and the comparison with the baseline each report the loss, so the line carries two
  // causes. The second mmio-unclaimed finding below shows that a kind is listed once however often
  // it occurs.
  run.findings.push_back({"record-lost", "socket 0 entry 1"});
  run.findings.push_back({"mmio-unclaimed", "32-bit read of 0xFE000004"});
  EXPECT_EQ(
      RunLine(FaultPoint{FaultKind::FailInstall, 0, 0, 0, "CpuCrashLogRecordRegion"}, &run,
              Judge(run, CleanBaseline(), FaultPoint{})),
      "FAIL FailInstall CpuCrashLogRecordRegion: EFI_OUT_OF_RESOURCES, 1 entry published, findings: "
      "mmio-unclaimed, record-lost; record-lost: socket 0 entry 1; record lost: CpuCrashLogRecordRegion "
      "entry 1 (socket 0, entry 1) (published by the clean run, cleared from the hardware, not published "
      "now)");
  run.findings.clear();
  run.recordRegions.clear();
  // PASS follows from the verdict having no causes, even though the run's status is still an
  // error.
  EXPECT_EQ(RunLine(FaultPoint{FaultKind::ArvexAppearsAfter, 8, 120, 0, ""}, &run, Verdict{}),
            "PASS AppearAfterRegisterAccesses Arvex 8-120: EFI_OUT_OF_RESOURCES, 0 entries published, "
            "findings: none");
  // A run that threw has no result to pass. With a null run the line leaves out status, entry
  // count and findings and goes straight to the causes.
  EXPECT_EQ(RunLine(FaultPoint{FaultKind::FailPoolAllocation, 1, 1, 0, ""}, nullptr,
                    Verdict{{"the run threw: too many handles"}}),
            "FAIL FailPoolAllocation 1: the run threw: too many handles");
  EXPECT_EQ(RunLine(FaultPoint{}, nullptr, Verdict{{"the run threw: x"}}),
            "FAIL no added fault: the run threw: x");
}

}  // namespace
}  // namespace tollvane::sweep
