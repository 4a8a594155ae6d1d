// The JSON report of a run and the all-or-nothing write that puts it on disk.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/run/Run.h"

namespace tollvane::scenario {
namespace {

// Opens in binary so the bytes compare exactly with what was written, with no newline translation.
// A file that cannot be opened yields an empty string rather than an error, so a caller must
// expect non-empty text to notice a missing file.
std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The run is filled in by hand and no driver runs, so a failure here points at ReportJson and not
// at the simulation. Most fields get values that differ from their neighbours, so a value reported
// under the wrong key shows.
TEST(Report, CarriesTheRunInItsDocumentedShape) {
  sim::RunResult run;
  // In UEFI status codes the top bit marks an error and the rest is its number, here 7 for a
  // device error. The report must give both the name and the full 64-bit value.
  run.status = 0x8000000000000007ULL;
  // The second line has no module and ends in a newline; the text must reach the report with that
  // newline kept.
  run.log = {{0x80000000, "ERROR: RAS RC config HOB does not exist!", "Tollvane"}, {0x40, "A\n", ""}};
  run.assertions = {{"Driver/Entry.c", 42, "Config != ((void *) 0)", "TollvaneBert"}};
  sim::PmcTransaction t;
  t.subCommand = 2;
  t.commandWord = 0x000420A6;
  t.statusReads = 3;
  t.lastStatus = 0x2;
  t.status = "EFI_DEVICE_ERROR";
  run.pmc = {t};
  // The first finding sets no range, so its JSON must lack the key. The second gives first
  // address, count and stride: 3 reads, 8 bytes apart from 0xC0080000.
  run.findings = {{"unclaimed-mmio", "read32 at 0xFFFF0000"},
                  {"mmio-unclaimed", "64-bit read of 0xC0080000 x3 at addresses 8 bytes apart",
                   sim::FindingRange{0xC0080000, 3, 8}}};
  run.installedProtocols = {{"FerrinHostData", "guid-text", 0x1000, 0x40001000, true}};
  run.accessCounts = {{"mmio-read32", 3}, {"tsc", 9}};
  run.modelledNanoseconds = 2700;
  run.tscTicks = 6480;
  run.tplAtExit = 4;
  sim::TraceEntry entry;
  entry.kind = "mmio-read32";
  entry.address = 0xFE000004;
  // The value has more bits than the entry's width of 32. The report is expected to print what is
  // stored, not cut it to the width.
  entry.value = 0xFFFFFFFFFFFFFFFFULL;
  entry.width = 32;
  entry.repeat = 3;
  // The copy keeps the address and value and changes only how the accesses repeat: 512 reads of 8
  // bytes, one after another, cover 0x1000 bytes. The first entry leaves stride at its default,
  // which stands for repeats at one address.
  sim::TraceEntry copy = entry;
  copy.kind = "mmio-read64";
  copy.width = 64;
  copy.repeat = 512;
  copy.stride = 8;
  run.trace = {entry, copy};

  const auto json = ReportJson(run, "s.yaml", "desc");
  EXPECT_EQ(json["scenario"], "s.yaml");
  EXPECT_EQ(json["description"], "desc");
  EXPECT_EQ(json["status"]["name"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(json["status"]["value"], "0x8000000000000007");
  ASSERT_EQ(json["log"].size(), 2U);
  EXPECT_EQ(json["log"][0]["level"], "0x80000000");
  EXPECT_EQ(json["log"][0]["levelName"], "DEBUG_ERROR");
  EXPECT_EQ(json["log"][0]["module"], "Tollvane");
  EXPECT_EQ(json["log"][0]["text"], "ERROR: RAS RC config HOB does not exist!");
  EXPECT_EQ(json["log"][1]["levelName"], "DEBUG_INFO");
  EXPECT_EQ(json["log"][1]["text"], "A\n");
  EXPECT_EQ(json["assertions"][0]["file"], "Driver/Entry.c");
  EXPECT_EQ(json["assertions"][0]["line"], 42);
  EXPECT_EQ(json["assertions"][0]["expression"], "Config != ((void *) 0)");
  EXPECT_EQ(json["assertions"][0]["module"], "TollvaneBert");
  EXPECT_EQ(json["pmc"][0]["subCommand"], 2);
  EXPECT_EQ(json["pmc"][0]["subCommandName"], "DISABLE");
  // Hex text carries no leading zeros: 0x000420A6 is written as 0x420A6.
  EXPECT_EQ(json["pmc"][0]["commandWord"], "0x420A6");
  EXPECT_EQ(json["pmc"][0]["statusReads"], 3);
  EXPECT_EQ(json["pmc"][0]["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(json["findings"][0]["kind"], "unclaimed-mmio");
  EXPECT_FALSE(json["findings"][0].contains("range")) << "a finding of one address has no range";
  // Addresses are hex text while counts and strides stay numbers. ordered_json compares objects in
  // key order, so this also fixes the order first, count, stride.
  EXPECT_EQ(json["findings"][1]["range"],
            nlohmann::ordered_json::parse(R"({"first": "0xC0080000", "count": 3, "stride": 8})"));
  EXPECT_EQ(json["installedProtocols"][0]["name"], "FerrinHostData");
  EXPECT_EQ(json["installedProtocols"][0]["byDriver"], true);
  EXPECT_EQ(json["accessCounts"]["mmio-read32"], 3);
  EXPECT_EQ(json["modelledTime"]["nanoseconds"], 2700);
  EXPECT_EQ(json["modelledTime"]["tscTicks"], 6480);
  EXPECT_EQ(json["tplAtExit"], 4);
  EXPECT_EQ(json["trace"][0]["kind"], "mmio-read32");
  EXPECT_EQ(json["trace"][0]["address"], "0xFE000004");
  EXPECT_EQ(json["trace"][0]["value"], "0xFFFFFFFFFFFFFFFF");  // as text: 64 bits survive any reader
  EXPECT_EQ(json["trace"][1]["width"], 64);
  EXPECT_EQ(json["trace"][0]["repeat"], 3);
  EXPECT_FALSE(json["trace"][0].contains("stride"));
  EXPECT_EQ(json["trace"][1]["repeat"], 512);
  EXPECT_EQ(json["trace"][1]["stride"], 8);
  // The document reads back as the same JSON.
  EXPECT_EQ(nlohmann::ordered_json::parse(json.dump(2)), json);
}

/// A CPU protocol with socket 1, entry 2 in use (entry 0 empty) and an unpublished chipset one.
sim::RunResult RunWithRecordRegions() {
  // Shared by the record region tests for both the JSON and the text summary, so a change to these
  // values must be carried into the expectations of each.
  sim::RunResult run;
  sim::RecordRegionView cpu;
  cpu.name = "CpuCrashLogRecordRegion";
  cpu.installed = true;
  cpu.locateStatus = "EFI_SUCCESS";
  cpu.interface = 0x1234560;
  cpu.entries.resize(64);
  // Socket and entry have no fields of their own here; the tests expect them to follow from the
  // index at 8 entries a socket. Index 10 is socket 1, entry 2 (1 * 8 + 2), and index 11 is socket
  // 1, entry 3.
  for (uint32_t i = 0; i < 64; ++i) cpu.entries[i].index = i;
  cpu.entries[10].bufferAddress = 0x43FF0000;
  cpu.entries[10].bufferSize = 20;
  cpu.entries[10].sha256 = "ab12";
  cpu.entries[10].record = "differs";
  // In use, but with neither a hash nor a comparison result, which is how an entry whose buffer
  // was not read looks. The size of 1 also makes the summary use the singular "1 byte".
  cpu.entries[11].bufferAddress = 0x43FE0000;
  cpu.entries[11].bufferSize = 1;
  // Neither installed nor entries is set, so this region must come out as not installed with an
  // empty list, and only the locate status says why.
  sim::RecordRegionView vek;
  vek.name = "VekCrashLogRecordRegion";
  vek.locateStatus = "EFI_NOT_FOUND";
  run.recordRegions = {cpu, vek};
  return run;
}

// Only the entries in use are listed, each with its place and its copy's hash.
// A socket whose region runs 64 KiB past the end of its window: the driver copies it whole with
// 64-bit reads, each one past the end unclaimed, and the report holds one finding for them all.
TEST(Report, ARegionReadPastItsWindowIsOneFinding) {
  // The window covers 0xC0000000 up to 0xC0010000. The single entry is 0x8000 DWORDs, which is
  // 0x20000 bytes, twice the whole window, so the copy must run past the end wherever it starts.
  const Scenario s = LoadScenarioText(R"(
SystemInfo: {SocketPresentBitmap: 0x1}
FerrinHostData: {Sockets: {0: {TrelmBarBase: 0xC0000000}}}
Trelm:
  0:
    WindowSize: 0x10000
    Capabilities: {0x100: {DiscoveryOffset: 0x1000, Entries: {0: {SizeInDwords: 0x8000}}}}
)",
                                      "t.yaml");
  const sim::RunResult run = sim::RunDriver(s.platform);
  std::vector<sim::Finding> unclaimed;
  // Other kinds of finding are set aside, so the count below concerns only the reads that nothing
  // claimed.
  for (const auto &f : run.findings) {
    if (f.kind == "mmio-unclaimed") unclaimed.push_back(f);
  }
  ASSERT_EQ(unclaimed.size(), 1u);
  // The region starts after the discovery entry at 0x1000, 16 bytes of it: 0x20000 bytes from
  // 0xC0001010, of which those from 0xC0010000 lie past the window.
  const uint64_t past = 0xC0001010 + 0x20000 - 0xC0010000;
  // The region ends at 0xC0021010, so 0x11010 bytes lie past the window and the 64-bit reads of
  // them number 8706. The part inside, 0xEFF0 bytes, is a multiple of 8, so a read starts exactly
  // at 0xC0010000 and none straddles the edge.
  EXPECT_EQ(unclaimed[0].detail,
            "64-bit read of 0xC0010000 x" + std::to_string(past / 8) + " at addresses 8 bytes apart");
  // Fatal on failure, because the next line dereferences the optional.
  ASSERT_TRUE(unclaimed[0].range);
  EXPECT_EQ(unclaimed[0].range->count, past / 8);
  const auto json = ReportJson(run, "t.yaml", "");
  // This indexes the report's full list and not the filtered one, so it also requires that the
  // unclaimed reads are the first finding of the run.
  EXPECT_EQ(json["findings"][0]["range"]["first"], "0xC0010000");
}

TEST(Report, RecordRegionsListTheEntriesInUse) {
  const auto json = ReportJson(RunWithRecordRegions(), "s.yaml", "");
  const auto &regions = json["recordRegions"];
  ASSERT_EQ(regions.size(), 2U);
  EXPECT_EQ(regions[0]["name"], "CpuCrashLogRecordRegion");
  EXPECT_EQ(regions[0]["installed"], true);
  EXPECT_EQ(regions[0]["locateStatus"], "EFI_SUCCESS");
  EXPECT_EQ(regions[0]["interface"], "0x1234560");
  // Of the 64 entries in the view only indexes 10 and 11 have a buffer; the others must be left
  // out, which is why list position and index differ.
  ASSERT_EQ(regions[0]["entries"].size(), 2U);
  const auto &entry = regions[0]["entries"][0];
  EXPECT_EQ(entry["index"], 10);
  EXPECT_EQ(entry["socket"], 1);
  EXPECT_EQ(entry["entry"], 2);
  EXPECT_EQ(entry["bufferAddress"], "0x43FF0000");
  EXPECT_EQ(entry["bufferSize"], 20);
  EXPECT_EQ(entry["sha256"], "ab12");
  EXPECT_EQ(entry["record"], "differs");
  EXPECT_EQ(regions[0]["entries"][1]["index"], 11);
  // An empty comparison result drops the key altogether, so a reader can tell "not compared" from
  // any real outcome.
  EXPECT_FALSE(regions[0]["entries"][1].contains("record")) << "not compared";
  EXPECT_EQ(regions[1]["installed"], false);
  EXPECT_EQ(regions[1]["locateStatus"], "EFI_NOT_FOUND");
  // The key has to be there even for a region that was not found: the JSON is const, and
  // operator[] on a const object cannot add a missing key.
  EXPECT_TRUE(regions[1]["entries"].empty());
}

// The whole text is compared, so spacing, line order and wording are all fixed. Entry 11 shows the
// two fallbacks: an empty hash becomes "not read", and an empty comparison result adds no phrase.
TEST(Report, RecordRegionSummaryShowsInstallationAndEachEntryInUse) {
  EXPECT_EQ(
      RecordRegionSummary(RunWithRecordRegions()),
      "Record regions, as a later boot component finds them:\n"
      "  CpuCrashLogRecordRegion: installed at 0x1234560, 2 of 64 entries in use\n"
      "    entry 10 (socket 1, entry 2): 0x43FF0000, 20 bytes, sha256 ab12, differs from the planted record\n"
      "    entry 11 (socket 1, entry 3): 0x43FE0000, 1 byte, sha256 not read (outside its allocation)\n"
      "  VekCrashLogRecordRegion: not installed (EFI_NOT_FOUND)\n");
}

/// Socket 0 with a watcher block, cleared and re-armed; socket 3 without one, untouched.
sim::RunResult RunWithTrelm() {
  sim::RunResult run;
  sim::TrelmSocketView s0;
  s0.socket = 0;
  // The values go in the order StatusCommand, Bar0, Bar1, CrashlogCtrl, CrashlogFlags. Before and
  // after differ only in the last, so the summary must show exactly one arrow on this socket's
  // register line.
  s0.before = {0x00100000, 0, 0, 0x2, 0};
  s0.after = {0x00100000, 0, 0, 0x2, 0x700};
  // Having an offset is what makes the report include the watcher block. Socket 3 leaves it unset
  // and must get neither the JSON key nor the summary line.
  s0.watcherOffset = 0x3010;
  // The pair holds Data64[0] and Data64[1]. Only bit 31 of the first changes, 0x600 to 0x80000600,
  // so the second must print as a single value without an arrow.
  s0.watcherBefore = {0x600, 0x5};
  s0.watcherAfter = {0x80000600, 0x5};
  s0.records = 2;
  // In order: records present, armed, number of clears, number of re-arms. One of each count here,
  // against 0 and 2 on socket 3, exercises both singular and plural wording.
  s0.state = {false, true, 1, 1};
  sim::TrelmSocketView s3;
  s3.socket = 3;
  s3.before = s3.after = {0x6, 0xC0000000, 0x1, 0xA, 0x3};
  s3.records = 1;
  s3.state = {true, false, 0, 2};
  run.trelm = {s0, s3};
  return run;
}

// Each way a copy can compare with its planted record reads as its own phrase.
TEST(Report, RecordRegionSummarySaysHowEachCopyCompares) {
  // The last pair stands for a copy that was not compared, which must add nothing after the hash.
  const std::pair<const char *, const char *> words[] = {
      {"matches", ", matches the planted record"},     {"differs", ", differs from the planted record"},
      {"short", ", shorter than the planted record"},  {"long", ", longer than the planted record"},
      {"unplanted", ", no record was planted for it"}, {"", ""}};
  for (const auto &[word, phrase] : words) {
    sim::RunResult run = RunWithRecordRegions();
    run.recordRegions[0].entries[10].record = word;
    const std::string text = RecordRegionSummary(run);
    // The newline closes the searched text so that the phrase must end the line. Without it the
    // empty phrase would match whatever followed the hash.
    EXPECT_NE(text.find("sha256 ab12" + std::string(phrase) + "\n"), std::string::npos) << word << "\n"
                                                                                        << text;
  }
}

TEST(Report, TrelmSocketsBeforeAndAfter) {
  const auto json = ReportJson(RunWithTrelm(), "s.yaml", "");
  ASSERT_EQ(json["trelm"].size(), 2U);
  const auto &s0 = json["trelm"][0];
  EXPECT_EQ(s0["socket"], 0);
  // Registers that are zero are still listed, as "0x0", and the comparison also fixes the order of
  // the keys.
  EXPECT_EQ(s0["before"], nlohmann::ordered_json({{"statusCommand", "0x100000"},
                                                  {"bar0", "0x0"},
                                                  {"bar1", "0x0"},
                                                  {"crashlogCtrl", "0x2"},
                                                  {"crashlogFlags", "0x0"}}));
  EXPECT_EQ(s0["after"]["crashlogFlags"], "0x700");
  EXPECT_EQ(s0["watcherCfgBlk"]["windowOffset"], "0x3010");
  // A list of plain strings builds a JSON array, so the two words are expected by position and not
  // by name.
  EXPECT_EQ(s0["watcherCfgBlk"]["before"], nlohmann::ordered_json({"0x600", "0x5"}));
  EXPECT_EQ(s0["watcherCfgBlk"]["after"], nlohmann::ordered_json({"0x80000600", "0x5"}));
  EXPECT_EQ(s0["records"], 2);
  EXPECT_EQ(s0["crashLog"], nlohmann::ordered_json(
                                {{"recordsPresent", false}, {"armed", true}, {"clears", 1}, {"reArms", 1}}));
  const auto &s3 = json["trelm"][1];
  EXPECT_EQ(s3["socket"], 3);
  EXPECT_EQ(s3["after"]["bar0"], "0xC0000000");
  EXPECT_EQ(s3["after"]["bar1"], "0x1");
  EXPECT_EQ(s3["after"]["statusCommand"], "0x6");
  EXPECT_EQ(s3["after"]["crashlogCtrl"], "0xA");
  EXPECT_EQ(s3["after"]["crashlogFlags"], "0x3");
  EXPECT_FALSE(s3.contains("watcherCfgBlk"));
  EXPECT_EQ(s3["crashLog"]["reArms"], 2);
  EXPECT_EQ(s3["crashLog"]["recordsPresent"], true);
}

TEST(Report, TrelmSummaryShowsWhatChanged) {
  EXPECT_EQ(
      TrelmSummary(RunWithTrelm()),
      "Trelm functions:\n"
      "  socket 0: StatusCommand 0x100000, Bar0 0x0, Bar1 0x0, CrashlogCtrl 0x2, CrashlogFlags 0x0 -> 0x700\n"
      "    WatcherCfgBlk at window offset 0x3010: Data64[0] 0x600 -> 0x80000600, Data64[1] 0x5\n"
      "    crash log: 2 records planted; after the run no records, armed (1 clear, 1 re-arm)\n"
      "  socket 3: StatusCommand 0x6, Bar0 0xC0000000, Bar1 0x1, CrashlogCtrl 0xA, CrashlogFlags 0x3\n"
      "    crash log: 1 record planted; after the run records present, not armed (0 clears, 2 re-arms)\n");
  // A run with no sockets still gives one line, so the reader sees that there were none instead of
  // finding the section gone.
  EXPECT_EQ(TrelmSummary(sim::RunResult{}), "Trelm functions: none\n");
}

sim::RunResult RunWithChipsetCrashLog() {
  sim::RunResult run;
  run.vek.functionPresent = true;
  // The JSON test expects this header to read as enabled, with re-arm supported and the descriptor
  // table at 0x100. Its leading zero is lost in the hex text, which becomes 0x100000000000081.
  run.vek.header = 0x0100000000000081ULL;
  // In order: VendorId, Command, Bar0Low, Bar0High. Afterwards Command has the PCI memory-space
  // bit, 0x2, and the low BAR holds base 0xFE600000 with its type bits, 0x4, still in place.
  run.vek.before = {0xFFFE, 0x0, 0x4, 0x0};
  run.vek.after = {0xFFFE, 0x2, 0xFE600004, 0x0};
  run.vek.records = 3;
  run.vek.state = {false, true, 1, 1};
  return run;
}

TEST(Report, ChipsetCrashLogBeforeAndAfter) {
  const auto json = ReportJson(RunWithChipsetCrashLog(), "s.yaml", "");
  const auto &vek = json["vek"];
  EXPECT_EQ(vek["header"], "0x100000000000081");
  EXPECT_EQ(vek["crashlogCapability"], true);
  EXPECT_EQ(vek["reArmSupported"], true);
  EXPECT_EQ(vek["crashLogDisabled"], false);
  EXPECT_EQ(vek["descriptorTableOffset"], "0x100");
  EXPECT_EQ(vek["ssramFunction"]["present"], true);
  EXPECT_EQ(vek["ssramFunction"]["before"],
            nlohmann::ordered_json(
                {{"vendorId", "0xFFFE"}, {"command", "0x0"}, {"bar0Low", "0x4"}, {"bar0High", "0x0"}}));
  EXPECT_EQ(vek["ssramFunction"]["after"]["bar0Low"], "0xFE600004");
  EXPECT_EQ(vek["records"], 3);
  EXPECT_EQ(vek["crashLog"], nlohmann::ordered_json(
                                 {{"recordsPresent", false}, {"armed", true}, {"clears", 1}, {"reArms", 1}}));
}

TEST(Report, VekSummaryShowsTheHeaderTheFunctionAndTheCrashLog) {
  EXPECT_EQ(
      VekSummary(RunWithChipsetCrashLog()),
      "Chipset crash log: discovery header 0x100000000000081 (enabled, re-arm supported, descriptor table "
      "at 0x100)\n"
      "  SSRAM function 0:20.2: VendorId 0xFFFE, Command 0x0 -> 0x2, Bar0Low 0x4 -> 0xFE600004, Bar0High "
      "0x0\n"
      "  crash log: 3 records planted; after the run no records, armed (1 clear, 1 re-arm)\n");
  sim::RunResult disabled = RunWithChipsetCrashLog();
  // Unlike the header of the shared run, this one has bit 31 set, bit 7 clear and nothing above
  // bit 31; the expected text changes to disabled, re-arm not supported and an offset of 0x0.
  disabled.vek.header = 0x80000001ULL;
  disabled.vek.functionPresent = false;
  const std::string text = VekSummary(disabled);
  EXPECT_NE(text.find("header 0x80000001 (disabled, re-arm not supported, descriptor table at 0x0)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("SSRAM function 0:20.2 (absent, or PciConfig DWORDs): "), std::string::npos) << text;
  // 62 is the length of the expected text, so the two must change together. The rest of the
  // summary for an empty run is not checked here.
  EXPECT_EQ(VekSummary(sim::RunResult{}).substr(0, 62),
            "Chipset crash log: discovery header 0x0 (no crash-log feature)");
}

// Place fills the socket for a CPU record and the region for a chipset one. The entry keeps its
// default, so a record at another entry must have it set afterwards. The fate is stored as given,
// not worked out from the three flags.
sim::PlantedRecordFate Fate(std::string Record, bool Cpu, uint32_t Place, bool Read, bool InHardware,
                            bool Published, std::string What) {
  sim::PlantedRecordFate f;
  f.record = std::move(Record);
  f.cpu = Cpu;
  (Cpu ? f.socket : f.region) = Place;
  f.read = Read;
  f.inHardware = InHardware;
  f.published = Published;
  f.fate = std::move(What);
  return f;
}

sim::RunResult RunWithPlantedRecords() {
  sim::RunResult run = RunWithTrelm();
  run.vek = RunWithChipsetCrashLog().vek;
  // The flags and fates cover three outcomes: read and published, never read and still in
  // hardware, and read but neither kept nor published, which is "lost".
  run.plantedRecords = {Fate("socket 0 entry 0", true, 0, true, false, true, "published"),
                        Fate("socket 3 entry 0", true, 3, false, true, false, "never-read"),
                        Fate("socket 3 entry 1", true, 3, true, false, false, "lost"),
                        Fate("chipset region 2", false, 2, false, true, false, "never-read")};
  // Fate does not take an entry number, so the record named "socket 3 entry 1" gets its number
  // here; the JSON test checks it.
  run.plantedRecords[2].entry = 1;
  return run;
}

TEST(Report, PlantedRecordsSayWhatBecameOfEach) {
  const auto json = ReportJson(RunWithPlantedRecords(), "s.yaml", "");
  ASSERT_EQ(json["plantedRecords"].size(), 4U);
  // A CPU record is placed by socket and entry, a chipset record by region alone; the keys of the
  // other kind must be absent, since whole objects are compared.
  EXPECT_EQ(json["plantedRecords"][2], nlohmann::ordered_json({{"record", "socket 3 entry 1"},
                                                               {"socket", 3},
                                                               {"entry", 1},
                                                               {"read", true},
                                                               {"inHardware", false},
                                                               {"published", false},
                                                               {"fate", "lost"}}));
  EXPECT_EQ(json["plantedRecords"][3], nlohmann::ordered_json({{"record", "chipset region 2"},
                                                               {"region", 2},
                                                               {"read", false},
                                                               {"inHardware", true},
                                                               {"published", false},
                                                               {"fate", "never-read"}}));
  EXPECT_EQ(json["plantedRecords"][0]["fate"], "published");
  // With nothing planted the key stays and holds an empty array, not null.
  EXPECT_EQ(ReportJson(sim::RunResult{}, "s.yaml", "")["plantedRecords"], nlohmann::ordered_json::array());
}

// Only a record the driver never read gets a line, under the device that still holds it.
TEST(Report, SummaryNamesEachRecordNeverRead) {
  const sim::RunResult run = RunWithPlantedRecords();
  // Socket 3 has two planted records in the list, but only entry 0 gets a line: entry 1 was read
  // and then lost, so it is no longer in the hardware.
  EXPECT_EQ(
      TrelmSummary(run),
      "Trelm functions:\n"
      "  socket 0: StatusCommand 0x100000, Bar0 0x0, Bar1 0x0, CrashlogCtrl 0x2, CrashlogFlags 0x0 -> 0x700\n"
      "    WatcherCfgBlk at window offset 0x3010: Data64[0] 0x600 -> 0x80000600, Data64[1] 0x5\n"
      "    crash log: 2 records planted; after the run no records, armed (1 clear, 1 re-arm)\n"
      "  socket 3: StatusCommand 0x6, Bar0 0xC0000000, Bar1 0x1, CrashlogCtrl 0xA, CrashlogFlags 0x3\n"
      "    crash log: 1 record planted; after the run records present, not armed (0 clears, 2 re-arms)\n"
      "    socket 3 entry 0: planted, never read: still in the hardware\n");
  const std::string vek = VekSummary(run);
  // The two leading spaces matter: the heading "Chipset crash log:" has only one space before
  // "crash", so the search skips it and finds the indented line.
  EXPECT_EQ(vek.substr(vek.find("  crash log:")),
            "  crash log: 3 records planted; after the run no records, armed (1 clear, 1 re-arm)\n"
            "  chipset region 2: planted, never read: still in the hardware\n");
}

TEST(Report, TextOfALogWithBytesThatAreNotUtf8) {
  sim::RunResult run;
  // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. By default nlohmann's dump throws on
  // such text, so ReportText has to handle it for a driver's raw log to be written at all.
  run.log = {{0x40, "name=\xff\xfe!\n", ""}};
  const std::string text = ReportText(ReportJson(run, "s.yaml", ""));
  ASSERT_EQ(text.back(), '\n');
  const auto parsed = nlohmann::json::parse(text);
  // Each bad byte becomes its own U+FFFD, EF BF BD in UTF-8, so two bytes give two marks, and the
  // text around them is unchanged.
  EXPECT_EQ(parsed["log"][0]["text"], "name=\xEF\xBF\xBD\xEF\xBF\xBD!\n");
}

// Gives each test an empty directory of its own, so that counting its entries shows whether a
// write left a temporary file behind.
class AtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture running at the same time do
    // not count or delete each other's files.
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("tollvane-report-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left; TearDown would not have run then, and
    // the leftovers would upset the counts.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Counts direct children only, without descending, so a directory with contents counts as one.
  // The empty braces are the default-constructed iterator that marks the end.
  size_t Entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

TEST_F(AtomicWrite, ReplacesTheFileWholeAndLeavesNoTemporary) {
  const auto path = dir_ / "report.json";
  // The unnamed stream closes at the end of this statement, so the old text is on disk before the
  // write. It is longer than the new text, so overwriting without truncating would leave a visible
  // tail.
  std::ofstream(path) << "old contents that are longer than the new";
  WriteFileAtomically(path, "new");
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(Entries(), 1U);
}

TEST_F(AtomicWrite, FailureLeavesTheOldFileAndNoTemporary) {
  // A directory in the report's place: the rename fails after the contents were written.
  const auto path = dir_ / "report.json";
  // A directory with something in it cannot be replaced by renaming a file onto it, which forces
  // the failure at the last step.
  std::filesystem::create_directories(path / "inside");
  EXPECT_THROW(WriteFileAtomically(path, "new"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  // The one entry is the directory itself; a second would be the temporary file, left after the
  // failed rename.
  EXPECT_EQ(Entries(), 1U);
}

TEST_F(AtomicWrite, MissingDirectoryIsAnErrorNamingThePath) {
  const auto path = dir_ / "no-such-dir" / "report.json";
  try {
    WriteFileAtomically(path, "x");
    // Reached only if no exception came, and it ends the test, so a silent success cannot pass.
    FAIL() << "written";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
  // The failed write must not have created the missing directory along with the report in it.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tollvane::scenario
