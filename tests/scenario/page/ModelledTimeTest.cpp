// What a run's modelled time was spent on, when each trace entry and log line happened, and the
// timeline built from them.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/devices/trelm/TrelmFunction.h"
#include "sim/run/Run.h"
#include "sim/scenario/page/Page.h"
#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/output/TimeReport.h"
#include "sim/scenario/page/Timeline.h"

namespace tollvane::scenario {
namespace {

struct Sample {
  Scenario scenario;
  sim::RunResult run;
};

Sample RunSample(const std::string &Name) {
  Sample s{LoadScenarioFile(std::string(TOLLVANE_SOURCE_DIR) + "/scenarios/" + Name), {}};
  s.run = sim::RunDriver(s.scenario.platform);
  return s;
}

uint64_t Count(const sim::RunResult &Run, const std::string &Kind) {
  const auto it = Run.accessCounts.find(Kind);
  return it == Run.accessCounts.end() ? 0 : it->second;
}

uint64_t CountPrefix(const sim::RunResult &Run, const std::string &Prefix) {
  uint64_t n = 0;
  for (const auto &[kind, count] : Run.accessCounts) {
    if (kind.rfind(Prefix, 0) == 0) n += count;
  }
  return n;
}

// Each category is exactly what its accesses cost, and together they are the modelled time:
// a cost booked under the wrong category, or not booked, shows here.
TEST(ModelledTime, EachCategoryIsWhatItsAccessesCost) {
  for (const char *name : {"default.yaml", "pmc-timeout.yaml", "cpu-crash-watcher.yaml", "no-pmc.yaml"}) {
    SCOPED_TRACE(name);
    const sim::RunResult run = RunSample(name).run;
    const sim::TimeBreakdown &t = run.time;
    EXPECT_EQ(t.Modelled() / 1000, run.modelledNanoseconds);
    EXPECT_EQ(t.configuration,
              (CountPrefix(run, "csr-") + CountPrefix(run, "pci-") + Count(run, "register-access-rejected")) *
                  1'000'000);
    EXPECT_EQ(t.processor, Count(run, "cpuid") * 40'000 + Count(run, "msr") * 50'000);
    EXPECT_EQ(t.bootServices, Count(run, "bs") * 200'000);
    EXPECT_EQ(t.waits, Count(run, "pause") * 58'000 + Count(run, "tsc") * 10'000);
    // MMIO: a device read 400 ns, a device write 100 ns, RAM 5 ns; every MMIO access is one.
    EXPECT_EQ(t.mmioReads % 400'000, 0u);
    EXPECT_EQ(t.mmioWrites % 100'000, 0u);
    EXPECT_EQ(t.mmioReads / 400'000 + t.mmioWrites / 100'000 + t.ramAccesses / 5'000,
              CountPrefix(run, "mmio-"));
    EXPECT_GE(t.mmioReads / 400'000, CountPrefix(run, "mmio-read") - t.ramAccesses / 5'000);
  }
  // The report carries the same figures, after the two it always had.
  const sim::RunResult run = RunSample("default.yaml").run;
  const auto time = ReportJson(run, "default.yaml", "").at("modelledTime");
  EXPECT_EQ(time.at("nanoseconds"), run.modelledNanoseconds);
  EXPECT_EQ(time.begin().key(), "nanoseconds");
  uint64_t sum = 0;
  for (const TimeShare &share : TimeShares(run.time)) {
    EXPECT_EQ(time.at("picosecondsByCategory").at(share.key), share.picoseconds) << share.key;
    sum += share.picoseconds;
  }
  EXPECT_EQ(sum, run.time.Modelled());
  EXPECT_EQ(time.at("console").at("bytes"), run.time.consoleBytes);
  EXPECT_EQ(time.at("console").at("picoseconds"), run.time.console);
  // A mailbox that never answers spends its time waiting; a healthy run does not wait at all.
  const sim::TimeBreakdown timeout = RunSample("pmc-timeout.yaml").run.time;
  EXPECT_GT(timeout.waits, timeout.Modelled() / 2);
  EXPECT_EQ(RunSample("default.yaml").run.time.waits, 0u);
}

// The console prices each byte of the log at ten bits at the scenario's baud; the modelled clock,
// and so what the driver sees of time, stays the same whatever the console.
TEST(ModelledTime, ConsoleCostsTenBitsAByteAtTheScenariosBaud) {
  EXPECT_EQ(sim::ConsolePicoseconds(1, 115200), 86'805'555u);  // about 87 us a byte
  EXPECT_EQ(sim::ConsolePicoseconds(1000, 0), 0u);
  EXPECT_EQ(sim::ConsolePicoseconds(16'000'000, 1'000'000),
            160'000'000'000'000u);  // 160 s, past 64-bit products
  struct Case {
    const char *text;
    uint32_t baud;
  };
  const Case cases[] = {{"Description: default console", 115200},
                        {"DebugPrint: {ConsoleBaud: 9600}", 9600},
                        {"DebugPrint: {ConsoleBaud: 0}", 0}};
  std::vector<uint64_t> modelled;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const Scenario s = LoadScenarioText(c.text, "console.yaml");
    const sim::RunResult run = sim::RunDriver(s.platform);
    uint64_t bytes = 0;
    for (const auto &line : run.log) bytes += line.text.size();
    ASSERT_GT(bytes, 0u);
    EXPECT_EQ(run.time.consoleBaud, c.baud);
    EXPECT_EQ(run.time.consoleBytes, bytes);
    EXPECT_EQ(run.time.console, c.baud == 0 ? 0 : bytes * 10'000'000'000'000ULL / c.baud);
    modelled.push_back(run.modelledNanoseconds);
  }
  EXPECT_EQ(std::count(modelled.begin(), modelled.end(), modelled.front()), 3);
  EXPECT_NE(TimeSummary(RunSample("default.yaml").run.time).find("at 115200 baud"), std::string::npos);
  EXPECT_NE(TimeSummary(sim::TimeBreakdown{.consoleBaud = 0}).find("no serial console"), std::string::npos);
}

// Trace entries and log lines carry the time they happened: in order, within the run, and a
// folded poll keeps the time of its first read, so the entry after it is later by all its reads.
TEST(ModelledTime, TraceEntriesAndLogLinesAreTimeStamped) {
  for (const char *name : {"default.yaml", "pmc-timeout.yaml"}) {
    SCOPED_TRACE(name);
    const sim::RunResult run = RunSample(name).run;
    const uint64_t end = run.time.Modelled();
    ASSERT_GT(run.trace.size(), 2u);
    EXPECT_LT(run.trace.front().picoseconds, run.trace.back().picoseconds);
    for (size_t i = 1; i < run.trace.size(); ++i) {
      ASSERT_LE(run.trace[i - 1].picoseconds, run.trace[i].picoseconds) << "entry " << i;
    }
    EXPECT_LE(run.trace.back().picoseconds, end);
    for (size_t i = 1; i < run.log.size(); ++i) ASSERT_LE(run.log[i - 1].picoseconds, run.log[i].picoseconds);
    EXPECT_GT(run.log.back().picoseconds, run.log.front().picoseconds);
    // The longest fold: the entries after it come once all its accesses were made.
    size_t longest = 0;
    for (size_t i = 0; i + 1 < run.trace.size(); ++i) {
      if (run.trace[i].repeat > run.trace[longest].repeat) longest = i;
    }
    const auto &e = run.trace[longest];
    size_t next = longest + std::max<uint32_t>(e.group, 1);
    ASSERT_LT(next, run.trace.size());
    EXPECT_GE(run.trace[next].picoseconds - e.picoseconds, (e.repeat - 1) * 100'000) << e.kind;
  }
  // The message that closes the CPU harvest comes after the last CPU copy.
  const sim::RunResult run = RunSample("default.yaml").run;
  uint64_t lastCpuCopy = 0;
  for (const auto &e : run.trace) {
    if (e.stride != 0 && e.address >= 0xC0000000 && e.address < 0xC0200000) lastCpuCopy = e.picoseconds;
  }
  const auto end = std::find_if(run.log.begin(), run.log.end(), [](const sim::LogLine &L) {
    return L.text.find("CpuCrashLogCollectDataFromTrelmSRAM - end") != std::string::npos;
  });
  ASSERT_NE(end, run.log.end());
  EXPECT_GT(end->picoseconds, lastCpuCopy);
}

std::vector<const TimelineSpan *> SpansOf(const Timeline &T, const std::string &Category) {
  std::vector<const TimelineSpan *> out;
  for (const auto &s : T.spans) {
    if (s.category == Category) out.push_back(&s);
  }
  return out;
}

// The default run's timeline: start-up first, spans in time order and apart on each track, every
// PMC command with its status, each copy with its size, the clears, re-arms and publications.
TEST(Timeline, ShowsEveryPhaseOfTheDefaultRunInOrder) {
  const Sample s = RunSample("default.yaml");
  const Timeline t = BuildTimeline(s.run, s.scenario.platform);
  ASSERT_FALSE(t.spans.empty());
  EXPECT_EQ(t.spans.front().name, "start-up");
  EXPECT_EQ(t.spans.front().startPs, 0u);
  EXPECT_GT(t.spans.front().endPs, 0u);
  EXPECT_EQ(t.endPs, s.run.time.Modelled());
  std::map<std::string, uint64_t> trackEnd;
  for (size_t i = 1; i < t.spans.size(); ++i) {
    const auto &span = t.spans[i];
    EXPECT_LE(t.spans[i - 1].startPs, span.startPs) << span.name;
    EXPECT_LE(span.startPs, span.endPs) << span.name;
    EXPECT_LE(trackEnd[span.track], span.startPs) << span.track << ": " << span.name;
    trackEnd[span.track] = span.endPs;
  }
  std::vector<std::string> pmc;
  std::vector<std::string> expected;
  for (const auto &p : s.run.pmc) expected.push_back("PMC " + *PmcSubCommandName(p.subCommand));
  for (const auto &span : t.spans) {
    if (span.track == "PMC mailbox") {
      pmc.push_back(span.name);
      EXPECT_EQ(span.detail, "EFI_SUCCESS, 1 status read");
    }
  }
  EXPECT_EQ(pmc, expected);
  std::vector<std::string> copies;
  for (const auto *span : SpansOf(t, "copy")) copies.push_back(span->track + ": " + span->name);
  EXPECT_EQ(copies, (std::vector<std::string>{"socket 0: copy of 0x100 bytes at offset 0x1020",
                                              "socket 0: copy of 0x1008 bytes at offset 0x1120",
                                              "socket 1: copy of 0x200 bytes at offset 0x1010",
                                              "chipset SSRAM: copy of 0x100 bytes at offset 0x110",
                                              "chipset SSRAM: copy of 0x800 bytes at offset 0x210"}));
  EXPECT_EQ(SpansOf(t, "copy")[1]->accesses, 513u);
  std::vector<std::string> clearAndReArm;
  for (const auto &span : t.spans) {
    if (span.category == "clear" || span.category == "re-arm")
      clearAndReArm.push_back(span.track + ": " + span.name);
  }
  EXPECT_EQ(clearAndReArm, (std::vector<std::string>{"socket 0: clear through the watcher block",
                                                     "socket 0: re-arm through the watcher block",
                                                     "socket 1: re-arm through CrashlogCtrl",
                                                     "PMC mailbox: PMC CLEAR", "PMC mailbox: PMC REARM"}));
  const auto published = SpansOf(t, "publication");
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0]->name, "publish CpuCrashLogRecordRegion");
  EXPECT_LT(published[0]->startPs, SpansOf(t, "copy")[3]->startPs);  // before the chipset's copies
  EXPECT_EQ(t.marks.size(), s.run.log.size());
  EXPECT_EQ(t.marks.front().name, "TollvaneEntryPoint");
}

// What the driver read and copied in each window, found through the BAR it placed (the scenario
// leaves every BAR at 0), and where it placed the windows.
TEST(Timeline, WindowAccessesFollowTheBarsTheDriverPlaced) {
  const Sample s = RunSample("default.yaml");
  const Timeline t = BuildTimeline(s.run, s.scenario.platform);
  std::vector<std::string> copies;
  bool watcherWritten = false;
  for (const auto &a : t.windowAccesses) {
    if (a.kind == "copy") copies.push_back(a.window + " " + sim::Hex(a.offset) + " " + sim::Hex(a.bytes));
    watcherWritten = watcherWritten || (a.window == "socket 0" && a.kind == "write" && a.offset == 0x3010);
  }
  EXPECT_EQ(copies, (std::vector<std::string>{"socket 0 0x1020 0x100", "socket 0 0x1120 0x1008",
                                              "socket 1 0x1010 0x200", "chipset SSRAM 0x110 0x100",
                                              "chipset SSRAM 0x210 0x800"}));
  EXPECT_TRUE(watcherWritten);
  std::vector<std::string> placements;
  for (const auto &p : t.placements) {
    if (p.window == "socket 1" || p.window == "chipset SSRAM")
      placements.push_back(p.window + " " + sim::Hex(p.base));
  }
  EXPECT_EQ(placements, (std::vector<std::string>{
                            "socket 1 0xC0100000", "socket 1 0x0", "socket 1 0xC0100000", "socket 1 0x0",
                            "chipset SSRAM 0xFE600000", "chipset SSRAM 0xFE600000", "chipset SSRAM 0x0"}));
}

// The trace-event form: a thread per track, a complete event per span in microseconds, an
// instant event per log line.
TEST(Timeline, TraceEventsCarryEverySpanInMicroseconds) {
  const Sample s = RunSample("default.yaml");
  const Timeline t = BuildTimeline(s.run, s.scenario.platform);
  const auto json = TimelineTraceEvents(t);
  std::map<int64_t, std::string> threads;
  std::vector<const nlohmann::ordered_json *> complete;
  size_t instants = 0;
  for (const auto &e : json.at("traceEvents")) {
    if (e.at("ph") == "M" && e.at("name") == "thread_name") threads[e.at("tid")] = e.at("args").at("name");
    if (e.at("ph") == "X") complete.push_back(&e);
    if (e.at("ph") == "i") ++instants;
  }
  ASSERT_EQ(complete.size(), t.spans.size());
  EXPECT_EQ(instants, s.run.log.size());
  EXPECT_EQ(threads.size(), t.tracks.size());
  for (size_t i = 0; i < t.spans.size(); ++i) {
    const auto &e = *complete[i];
    EXPECT_EQ(e.at("name"), t.spans[i].name);
    EXPECT_EQ(threads.at(e.at("tid")), t.spans[i].track);
    EXPECT_DOUBLE_EQ(e.at("ts").get<double>(), t.spans[i].startPs / 1e6);
    EXPECT_DOUBLE_EQ(e.at("dur").get<double>(), (t.spans[i].endPs - t.spans[i].startPs) / 1e6);
  }
}

// Each access is read against the windows as they are at that moment: a read of the watcher block
// is no re-arm whatever it reads, a write is a clear; once the driver takes the BAR away, nothing it
// reaches is the window's, not even an address below the window's size.
TEST(Timeline, AnAccessIsTheWindowsOnlyWhileTheBarPlacesIt) {
  sim::PlatformConfig platform;
  platform.trelm[0].watcherBlock = 0x3010;
  const auto entry = [](const char *Kind, uint64_t Address, uint64_t Value, uint64_t Ps) {
    sim::TraceEntry e;
    e.kind = Kind;
    e.address = Address;
    e.value = Value;
    e.width = 64;
    e.picoseconds = Ps;
    return e;
  };
  sim::RunResult run;
  run.trace = {entry("csr-write", sim::TrelmFunction::kBar0, 0xC0000000, 0),
               entry("mmio-read64", 0xC0003010, sim::TrelmFunction::kWatcherReArm | 0x600, 1000),
               entry("mmio-write64", 0xC0003010, sim::TrelmFunction::kWatcherClear | 0x600, 2000),
               entry("csr-write", sim::TrelmFunction::kBar0, 0, 3000),
               entry("mmio-read64", 0x1000, 0, 4000),
               entry("mmio-read64", 0xC0003010, 0, 5000)};
  run.time.mmioReads = 6000;
  const Timeline t = BuildTimeline(run, platform);
  std::vector<std::string> spans;
  for (const auto &s : t.spans) spans.push_back(s.track + ": " + s.name);
  EXPECT_EQ(spans,
            (std::vector<std::string>{"driver: start-up", "socket 0: configuration and discovery",
                                      "socket 0: clear through the watcher block",
                                      "socket 0: configuration and discovery", "other MMIO: MMIO reads"}));
  std::vector<std::string> accesses;
  for (const auto &a : t.windowAccesses)
    accesses.push_back(a.window + " " + a.kind + " " + sim::Hex(a.offset));
  EXPECT_EQ(accesses, (std::vector<std::string>{"socket 0 read 0x3010", "socket 0 write 0x3010"}));
  EXPECT_EQ(t.spans.back().endPs, 6000u);
}

TEST(Page, HtmlEscapeLeavesNoMarkup) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text 0x1F", "plain text 0x1F"},
      {"<script>a && b</script>", "&lt;script&gt;a &amp;&amp; b&lt;/script&gt;"},
      {"\"double\" 'single'", "&quot;double&quot; &#39;single&#39;"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"line\n\ttab", "line\n\ttab"},
  };
  for (const auto &[text, escaped] : cases) EXPECT_EQ(HtmlEscape(text), escaped) << text;
}

}  // namespace
}  // namespace tollvane::scenario
