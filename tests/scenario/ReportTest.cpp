// The JSON report of a run and the all-or-nothing write that puts it on disk.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tollvane/scenario/Report.h"

namespace tollvane::scenario {
namespace {

// Checks how a finished run is reported, as JSON and as a readable summary of its record regions,
// and how a file is put on disk. The report tests fill a RunResult by hand, so no driver has to
// run, and compare what ReportJson, ReportText and RecordRegionSummary make of it. The AtomicWrite
// tests work in a directory of their own: they call WriteFileAtomically and then look at both the
// target and the number of directory entries, which exposes a temporary left behind.
std::string ReadFile(const std::filesystem::path &Path) {
  std::ifstream in(Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Report, CarriesTheRunInItsDocumentedShape) {
  sim::RunResult run;
  // Only the number is set, not statusName, so the name expected below has to come from the value:
  // the high bit marks an error and 7 is EFI_DEVICE_ERROR.
  run.status = 0x8000000000000007ULL;
  run.log = {{0x80000000, "ERROR: RAS RC config HOB does not exist!", "Tollvane"}, {0x40, "A\n", ""}};
  run.assertions = {{"Driver/Entry.c", 42, "Config != ((void *) 0)", ""}};
  sim::PmcTransaction t;
  t.subCommand = 2;
  // Hexadecimal text carries no leading zeros, so this is expected back as 0x420A6.
  t.commandWord = 0x000420A6;
  t.statusReads = 3;
  t.lastStatus = 0x2;
  t.status = "EFI_DEVICE_ERROR";
  run.pmc = {t};
  run.findings = {{"unclaimed-mmio", "read32 at 0xFFFF0000"}};
  run.installedProtocols = {{"FerrinHostData", "guid-text", 0x1000, 0x40001000, true}};
  run.accessCounts = {{"mmio-read32", 3}, {"tsc", 9}};
  run.modelledNanoseconds = 2700;
  run.tscTicks = 6480;
  run.tplAtExit = 4;
  sim::TraceEntry entry;
  entry.kind = "mmio-read32";
  entry.address = 0xFE000004;
  entry.value = 0xFFFFFFFFFFFFFFFFULL;
  entry.width = 32;
  entry.repeat = 3;
  // The first entry keeps its default stride, for which the report must leave the key out; the
  // copy sets one, so the key is seen both absent and present.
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
  EXPECT_EQ(json["pmc"][0]["subCommand"], 2);
  EXPECT_EQ(json["pmc"][0]["subCommandName"], "DISABLE");
  EXPECT_EQ(json["pmc"][0]["commandWord"], "0x420A6");
  EXPECT_EQ(json["pmc"][0]["statusReads"], 3);
  EXPECT_EQ(json["pmc"][0]["status"], "EFI_DEVICE_ERROR");
  EXPECT_EQ(json["findings"][0]["kind"], "unclaimed-mmio");
  EXPECT_EQ(json["installedProtocols"][0]["name"], "FerrinHostData");
  EXPECT_EQ(json["installedProtocols"][0]["byDriver"], true);
  EXPECT_EQ(json["accessCounts"]["mmio-read32"], 3);
  EXPECT_EQ(json["modelledTime"]["nanoseconds"], 2700);
  EXPECT_EQ(json["modelledTime"]["tscTicks"], 6480);
  EXPECT_EQ(json["tplAtExit"], 4);
  EXPECT_EQ(json["trace"][0]["value"], "0xFFFFFFFFFFFFFFFF");  // as text: 64 bits survive any reader
  EXPECT_EQ(json["trace"][0]["repeat"], 3);
  EXPECT_FALSE(json["trace"][0].contains("stride"));
  EXPECT_EQ(json["trace"][1]["repeat"], 512);
  EXPECT_EQ(json["trace"][1]["stride"], 8);
  // The document reads back as the same JSON.
  EXPECT_EQ(nlohmann::ordered_json::parse(json.dump(2)), json);
}

/// A CPU protocol with socket 1, entry 2 in use (entry 0 empty) and an unpublished chipset one.
sim::RunResult RunWithRecordRegions() {
  sim::RunResult run;
  sim::RecordRegionView cpu;
  cpu.name = "CpuCrashLogRecordRegion";
  cpu.installed = true;
  cpu.locateStatus = "EFI_SUCCESS";
  cpu.interface = 0x1234560;
  cpu.entries.resize(64);
  // The report prints this index and splits it into socket and entry, eight to a socket: 10 is
  // socket 1, entry 2, because 10 = 1 * 8 + 2.
  for (uint32_t i = 0; i < 64; ++i) cpu.entries[i].index = i;
  cpu.entries[10].bufferAddress = 0x43FF0000;
  cpu.entries[10].bufferSize = 20;
  cpu.entries[10].sha256 = "ab12";
  // No hash is set here, which the summary shows as a copy that was not read. The size of 1 also
  // brings out the singular "1 byte".
  cpu.entries[11].bufferAddress = 0x43FE0000;
  cpu.entries[11].bufferSize = 1;
  sim::RecordRegionView vek;
  vek.name = "VekCrashLogRecordRegion";
  // The installed flag and the entries keep their defaults, so this region must come out as not
  // installed and with an empty list.
  vek.locateStatus = "EFI_NOT_FOUND";
  run.recordRegions = {cpu, vek};
  return run;
}

// Only the entries in use are listed, each with its place and its copy's hash.
TEST(Report, RecordRegionsListTheEntriesInUse) {
  const auto json = ReportJson(RunWithRecordRegions(), "s.yaml", "");
  const auto &regions = json["recordRegions"];
  ASSERT_EQ(regions.size(), 2U);
  EXPECT_EQ(regions[0]["name"], "CpuCrashLogRecordRegion");
  EXPECT_EQ(regions[0]["installed"], true);
  EXPECT_EQ(regions[0]["locateStatus"], "EFI_SUCCESS");
  EXPECT_EQ(regions[0]["interface"], "0x1234560");
  ASSERT_EQ(regions[0]["entries"].size(), 2U);
  const auto &entry = regions[0]["entries"][0];
  EXPECT_EQ(entry["index"], 10);
  EXPECT_EQ(entry["socket"], 1);
  EXPECT_EQ(entry["entry"], 2);
  EXPECT_EQ(entry["bufferAddress"], "0x43FF0000");
  EXPECT_EQ(entry["bufferSize"], 20);
  EXPECT_EQ(entry["sha256"], "ab12");
  EXPECT_EQ(regions[0]["entries"][1]["index"], 11);
  EXPECT_EQ(regions[1]["installed"], false);
  EXPECT_EQ(regions[1]["locateStatus"], "EFI_NOT_FOUND");
  EXPECT_TRUE(regions[1]["entries"].empty());
}

TEST(Report, RecordRegionSummaryShowsInstallationAndEachEntryInUse) {
  EXPECT_EQ(RecordRegionSummary(RunWithRecordRegions()),
            "Record regions, as a later boot component finds them:\n"
            "  CpuCrashLogRecordRegion: installed at 0x1234560, 2 of 64 entries in use\n"
            "    entry 10 (socket 1, entry 2): 0x43FF0000, 20 bytes, sha256 ab12\n"
            "    entry 11 (socket 1, entry 3): 0x43FE0000, 1 byte, sha256 not read (outside its allocation)\n"
            "  VekCrashLogRecordRegion: not installed (EFI_NOT_FOUND)\n");
}

TEST(Report, TextOfALogWithBytesThatAreNotUtf8) {
  sim::RunResult run;
  // The bytes 0xFF and 0xFE never occur in valid UTF-8. Each is replaced by U+FFFD, which is EF BF
  // BD in UTF-8, so two bad bytes give two replacements and the text around them stays.
  run.log = {{0x40, "name=\xff\xfe!\n", ""}};
  const std::string text = ReportText(ReportJson(run, "s.yaml", ""));
  ASSERT_EQ(text.back(), '\n');
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["log"][0]["text"], "name=\xEF\xBF\xBD\xEF\xBF\xBD!\n");
}

class AtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture do not share a directory even
    // when they run side by side. Clearing it first removes what an interrupted run left.
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("tollvane-report-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  size_t Entries() const {
    // A default-constructed iterator is the end of the range. The count covers one level only, so
    // the contents of a subdirectory do not add to it.
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

TEST_F(AtomicWrite, ReplacesTheFileWholeAndLeavesNoTemporary) {
  const auto path = dir_ / "report.json";
  // The unnamed stream is destroyed at the end of this statement, so the old contents are flushed
  // and closed before the write. Being longer than "new", they would leave a tail if the file were
  // overwritten without being cut.
  std::ofstream(path) << "old contents that are longer than the new";
  WriteFileAtomically(path, "new");
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(Entries(), 1U);
}

TEST_F(AtomicWrite, FailureLeavesTheOldFileAndNoTemporary) {
  // A directory in the report's place: the rename fails after the contents were written.
  const auto path = dir_ / "report.json";
  // The inner directory keeps the target from being empty, so it can't be replaced by a rename. It
  // is not counted by Entries, which must find report.json alone; a temporary left behind would
  // make it 2.
  std::filesystem::create_directories(path / "inside");
  EXPECT_THROW(WriteFileAtomically(path, "new"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  EXPECT_EQ(Entries(), 1U);
}

TEST_F(AtomicWrite, MissingDirectoryIsAnErrorNamingThePath) {
  const auto path = dir_ / "no-such-dir" / "report.json";
  try {
    WriteFileAtomically(path, "x");
    FAIL() << "written";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tollvane::scenario
