// The companion's keys, its BERT expectations met and unmet with what an unmet one says, and the
// BERT in the report and the summary.

#include <array>

#include <gtest/gtest.h>

#include "sim/scenario/check/Check.h"
#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/consumers/Bert.h"

namespace tollvane::scenario {
namespace {

// A run whose companion installed a BERT of one block with two sections.
sim::RunResult SampleRun() {
  sim::RunResult run;
  sim::BertView bert;
  bert.status = 0;
  bert.statusName = "EFI_SUCCESS";
  bert.installed = true;
  bert.tableRevision = 1;
  bert.checksumValid = true;
  bert.regionAddress = 0x43FE6000;
  // A 20-byte block header, two section entries of 72 bytes each and the first section's 12 bytes
  // of data: 176 bytes, the size the summary test looks for. The second section has no data.
  bert.regionLength = 20 + 2 * 72 + 12;
  // The summary shows type 0 as EfiReservedMemoryType.
  bert.regionMemoryType = 0;
  sim::BertRegion region;
  region.length = bert.regionLength;
  sim::BertBlock block;
  // Bits 0 and 2 are uncorrectable and multiple uncorrectable, and the entry count starts at bit
  // 4: 0x25 >> 4 is 2, which has to agree with the two sections below.
  block.blockStatus = 0x25;
  // Counts what follows the block header, so it is 20 less than the region's length: 156.
  block.dataLength = 2 * 72 + 12;
  // Severity 1 is what the expectations and the report call fatal.
  block.errorSeverity = 1;
  sim::BertSection cpu;
  // The first entry starts right after the 20-byte block header.
  cpu.offset = 20;
  cpu.type = "068F5B63-FC1C-4796-BEC1-CD2CA237CE28";
  cpu.typeName = "CpuCrashLog";
  cpu.severity = 1;
  cpu.revision = 0x300;
  cpu.validationBits = 2;
  cpu.fruText = "Socket 1 Entry 0";
  cpu.length = 12;
  cpu.sha256 = std::string(64, 'a');
  // Starts as a copy, so severity, revision and validation bits are the same in both sections; a
  // change to them above reaches this one too.
  sim::BertSection vek = cpu;
  // Past the block header, the first entry and its 12 bytes of data: 104. With its own 72 bytes
  // and no data, this entry ends at 176, the end of the region.
  vek.offset = 20 + 72 + 12;
  vek.type = "74C97B7B-1F5C-4A1D-AEE7-820FB187960C";
  vek.typeName = "VekCrashLog";
  vek.fruText = "Chipset Region 2";
  vek.length = 0;
  vek.flags = 0x80;
  // A different digest from the first section's, so a message or report that mixes up the two
  // sections shows.
  vek.sha256 = std::string(64, 'b');
  block.sections = {cpu, vek};
  region.blocks = {block};
  bert.region = region;
  run.bert = bert;
  run.acpiTables = {{1, "BERT", std::vector<uint8_t>(48, 0), true}};
  return run;
}

std::vector<std::string> Unmet(const std::string &Expect, const sim::RunResult &Run = SampleRun()) {
  const Scenario s = LoadScenarioText("Bert: {Run: true}\nExpect:\n" + Expect, "t.yaml");
  std::vector<std::string> texts;
  for (const auto &u : CheckExpectations(*s.expect, Run)) texts.push_back(u.Text("t.yaml"));
  return texts;
}

TEST(BertExpect, ARunThatMeetsEveryKeyHasNothingUnmet) {
  // The digest is written in upper case and the second GUID in lower case, while the run holds the
  // opposite, so both must match regardless of case. The second section gives no Severity, FruText
  // or Sha256: a key left out is not checked.
  EXPECT_EQ(
      Unmet("  Bert:\n"
            "    Status: EFI_SUCCESS\n"
            "    Installed: true\n"
            "    BlockStatus: 0x25\n"
            "    Severity: fatal\n"
            "    Sections:\n"
            "      - {Type: CpuCrashLog, Severity: fatal, FruText: Socket 1 Entry 0, Length: 12, Flags: 0,\n"
            "         Sha256: " +
            std::string(64, 'A') +
            "}\n"
            "      - {Type: 74c97b7b-1f5c-4a1d-aee7-820fb187960c, Length: 0, Flags: 0x80}\n"),
      std::vector<std::string>{});
}

TEST(BertExpect, EachUnmetKeySaysWhatWasExpectedAndSeen) {
  struct Case {
    std::string expect;
    std::vector<std::string> unmet;
  };
  // An unmet value is reported at the value's own position: in "  Bert: {Status: EFI_NOT_FOUND}"
  // the value starts at column 18. Differences within one section are joined into one message at
  // that list item, while a section nobody expected is reported at the list itself. Lengths are
  // shown in hexadecimal, so 12 against 16 reads 0xC instead of 0x10.
  const Case cases[] = {
      {"  Bert: {Status: EFI_NOT_FOUND}\n",
       {"t.yaml:3:18: Expect.Bert.Status: expected the companion to return EFI_NOT_FOUND, it returned "
        "EFI_SUCCESS"}},
      {"  Bert: {Installed: false}\n",
       {"t.yaml:3:21: Expect.Bert.Installed: expected no BERT, one was installed with its region at "
        "0x43FE6000"}},
      {"  Bert: {BlockStatus: 0x15, Severity: corrected}\n",
       {"t.yaml:3:23: Expect.Bert.BlockStatus: expected Block Status 0x15, the block has 0x25",
        "t.yaml:3:39: Expect.Bert.Severity: expected the block's severity corrected, it is fatal"}},
      {"  Bert:\n    Sections:\n      - {Type: VekCrashLog, FruText: Socket 1 Entry 1, Length: 16}\n",
       {"t.yaml:5:9: Expect.Bert.Sections[0]: section 0: type CpuCrashLog instead of VekCrashLog; FRU text "
        "\"Socket 1 Entry 0\" instead of \"Socket 1 Entry 1\"; length 0xC instead of 0x10",
        "t.yaml:5:7: Expect.Bert.Sections: unexpected section 1: VekCrashLog, \"Chipset Region 2\", 0x0 "
        "bytes"}},
      {"  Bert:\n    Sections:\n      - {Sha256: " + std::string(64, 'c') +
           "}\n      - {Flags: 0}\n      - {Severity: fatal}\n",
       {"t.yaml:5:9: Expect.Bert.Sections[0]: section 0: SHA-256 " + std::string(64, 'a') + " instead of " +
            std::string(64, 'c'),
        "t.yaml:6:9: Expect.Bert.Sections[1]: section 1: flags 0x80 instead of 0x0",
        "t.yaml:7:9: Expect.Bert.Sections[2]: expected section 2, the block has only 2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expect);
    // Comparing whole lists also catches a surplus message and a changed order.
    EXPECT_EQ(Unmet(c.expect), c.unmet);
  }
}

TEST(BertExpect, ARegionWithoutRecordsOrACompanionThatDidNotRunIsUnmet) {
  sim::RunResult none = SampleRun();
  none.bert->installed = false;
  none.bert->region.reset();
  // The error bit with code 14, EFI_NOT_FOUND. statusName still says EFI_SUCCESS here, so the
  // expected message shows that the name is worked out from the number.
  none.bert->status = 0x800000000000000EULL;
  // Two messages, because Installed is judged by itself while Sections needs a decoded record.
  // "Sections: none" is therefore not met by the absence of a BERT.
  EXPECT_EQ(
      Unmet("  Bert: {Installed: true, Sections: none}\n", none),
      (std::vector<std::string>{
          "t.yaml:3:21: Expect.Bert.Installed: expected a BERT, none was installed (the companion returned "
          "EFI_NOT_FOUND)",
          "t.yaml:3:9: Expect.Bert: expected the BERT's error records, but no BERT was installed"}));
  // Installed, but with a decoding error in place of a region; the error's text ends the message.
  sim::RunResult refused = SampleRun();
  refused.bert->region.reset();
  refused.bert->error = "offset 0xC: Data Length 0x64 runs past the end of the region";
  EXPECT_EQ(Unmet("  Bert: {BlockStatus: 0x25}\n", refused),
            std::vector<std::string>{
                "t.yaml:3:9: Expect.Bert: expected the BERT's error records, but its region "
                "cannot be decoded: offset 0xC: Data Length 0x64 runs past the end of the region"});
  // No region and no error either: the message then says that the region does not lie inside one
  // allocation.
  sim::RunResult outside = SampleRun();
  outside.bert->region.reset();
  EXPECT_EQ(
      Unmet("  Bert: {Severity: fatal}\n", outside),
      std::vector<std::string>{"t.yaml:3:9: Expect.Bert: expected the BERT's error records, but its region "
                               "does not lie inside one allocation"});
  // The region is decoded but has no blocks. "Sections: none" asks for a record without sections,
  // so it stays unmet here as well.
  sim::RunResult empty = SampleRun();
  empty.bert->region->blocks.clear();
  EXPECT_EQ(Unmet("  Bert: {Sections: none}\n", empty),
            std::vector<std::string>{"t.yaml:3:9: Expect.Bert: expected the BERT's error records, but its "
                                     "region holds no error record"});
  // "Installed: false" is about a companion that ran and installed nothing, so a run without a
  // companion does not meet it.
  sim::RunResult notRun = SampleRun();
  notRun.bert.reset();
  EXPECT_EQ(
      Unmet("  Bert: {Installed: false}\n", notRun),
      std::vector<std::string>{"t.yaml:3:9: Expect.Bert: expected the companion's BERT, but the companion "
                               "did not run (Bert.Run is false)"});
}

TEST(BertKeys, RefusalsNameTheKeyAndWhatIsWrong) {
  struct Case {
    const char *text;
    const char *where;
  };
  // A key that has no effect is reported where the key starts, a bad value where the value starts:
  // column 20 is the InstallStatus key in the second case, column 34 its value in the third. The
  // first case leaves Run out, which counts as false.
  const Case cases[] = {
      {"Bert: {AcpiTableProtocol: false}\n",
       "t.yaml:1:8: Bert.AcpiTableProtocol: has no effect unless Run is true: the companion does not run"},
      {"Bert: {Run: false, InstallStatus: EFI_OUT_OF_RESOURCES}\n",
       "t.yaml:1:20: Bert.InstallStatus: has no effect unless Run is true: the companion does not run"},
      {"Bert: {Run: true, InstallStatus: EFI_WARN_STALE_DATA}\n",
       "t.yaml:1:34: Bert.InstallStatus: expected EFI_SUCCESS or an error status (a warning would install "
       "the "
       "table)"},
      {"Bert: {Run: true}\nExpect: {Bert: {Sections: [{Type: Cpu}]}}\n",
       "t.yaml:2:35: Expect.Bert.Sections[0].Type: expected CpuCrashLog, VekCrashLog or a GUID "
       "(01234567-89AB-CDEF-0123-456789ABCDEF), found 'Cpu'"},
      {"Bert: {Run: true}\nExpect: {Bert: {Sections: [{Sha256: abc}]}}\n",
       "t.yaml:2:37: Expect.Bert.Sections[0].Sha256: expected a SHA-256 of 64 hex digits, found 'abc'"},
      {"Bert: {Run: true}\nExpect: {Bert: {Severity: grave}}\n", "t.yaml:2:27: Expect.Bert.Severity: ..."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      LoadScenarioText(c.text, "t.yaml");
      // Reached only if the loader accepted a text it has to refuse.
      ADD_FAILURE() << "loaded";
    } catch (const ScenarioError &error) {
      std::string want = c.where;
      // A trailing "..." means that only the text before it is compared, as for the unknown
      // severity, whose message goes on after the key path. The size check comes first because
      // size() - 3 would wrap around on a shorter string.
      if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
        want.resize(want.size() - 3);
        EXPECT_EQ(std::string(error.what()).substr(0, want.size()), want);
      } else {
        EXPECT_EQ(std::string(error.what()), want);
      }
    }
  }
}

TEST(BertReport, TheReportAndTheSummaryShowEverySection) {
  const sim::RunResult run = SampleRun();
  // Lengths are JSON numbers, while addresses and flags are strings in hexadecimal.
  const auto json = BertJson(run);
  EXPECT_EQ(json["status"]["name"], "EFI_SUCCESS");
  EXPECT_EQ(json["installed"], true);
  EXPECT_EQ(json["regionAddress"], "0x43FE6000");
  EXPECT_EQ(json["acpiTables"][0]["signature"], "BERT");
  const auto &sections = json["region"]["blocks"][0]["sections"];
  // An assertion, since the checks below index both sections.
  ASSERT_EQ(sections.size(), 2U);
  EXPECT_EQ(sections[0]["typeName"], "CpuCrashLog");
  EXPECT_EQ(sections[0]["severityName"], "fatal");
  EXPECT_EQ(sections[0]["fruText"], "Socket 1 Entry 0");
  EXPECT_EQ(sections[0]["length"], 12);
  EXPECT_EQ(sections[1]["flags"], "0x80");
  EXPECT_EQ(sections[1]["sha256"], std::string(64, 'b'));
  // The full report embeds the same object, so the checks above hold for its "bert" member too.
  EXPECT_EQ(ReportJson(run, "s", "")["bert"], json);
  const auto plain = ReportJson(sim::RunResult{}, "s", "");
  EXPECT_FALSE(plain.contains("bert")) << "no member when the companion did not run";

  const std::string summary = BertSummary(run);
  // The 176 bytes and the memory type come from regionLength and regionMemoryType in SampleRun.
  EXPECT_NE(summary.find(
                "installed, checksum valid, region at 0x43FE6000, 176 bytes in EfiReservedMemoryType pages"),
            std::string::npos)
      << summary;
  // The words in parentheses are decoded from 0x25, and 156 is the block's data length without its
  // header.
  EXPECT_NE(
      summary.find("block 0 at 0x0: Block Status 0x25 (uncorrectable, multiple uncorrectable, 2 entries), "
                   "severity fatal, 156 bytes of error data"),
      std::string::npos)
      << summary;
  EXPECT_NE(
      summary.find("section 1: VekCrashLog (74C97B7B-1F5C-4A1D-AEE7-820FB187960C), fatal, revision 0x300, "
                   "flags 0x80, FRU \"Chipset Region 2\", 0 bytes, sha256 " +
                   std::string(64, 'b')),
      std::string::npos)
      << summary;
  // Without a companion the summary is empty, not a line saying that it did not run.
  EXPECT_EQ(BertSummary(sim::RunResult{}), "");
}

TEST(BertReport, RawDataFruIdAndTimestampAreShownWhenPresent) {
  // A copy, because SampleRun() returns a temporary that is gone after this statement. The fields
  // set below are ones SampleRun leaves alone.
  sim::BertRegion region = *SampleRun().bert->region;
  region.blocks[0].offset = 0x40;
  region.blocks[0].rawDataOffset = 0xB0;
  region.blocks[0].rawDataLength = 8;
  // The first and last bytes differ so that the order shows: the id is printed byte by byte as
  // stored, ab first and 01 last, without the regrouping of a GUID.
  region.blocks[0].sections[0].fruId =
      std::array<uint8_t, 16>{0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  region.blocks[0].sections[0].timestamp = 0x1234;
  const std::string text = BertRegionText(region, "");
  EXPECT_NE(
      text.find("block 0 at 0x40: Block Status 0x25 (uncorrectable, multiple uncorrectable, 2 entries), "
                "severity fatal, 156 bytes of error data, 8 bytes of raw data at 0xB0\n"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          ", FRU \"Socket 1 Entry 0\", FRU id ab000000000000000000000000000001, timestamp 0x1234, 12 bytes"),
      std::string::npos)
      << text;
  // The search starts at the first line break, just after the block's line, so the mention on that
  // line does not count.
  EXPECT_EQ(text.find("raw data", text.find('\n')), std::string::npos)
      << "only the block with raw data says so";
  const auto json = BertRegionJson(region);
  EXPECT_EQ(json["blocks"][0]["offset"], "0x40");
  EXPECT_EQ(json["blocks"][0]["rawDataOffset"], "0xB0");
  EXPECT_EQ(json["blocks"][0]["sections"][0]["fruId"], "ab000000000000000000000000000001");
  EXPECT_EQ(json["blocks"][0]["sections"][0]["timestamp"], "0x1234");
  // The second section has no FRU id, and the member is left out rather than written empty.
  EXPECT_FALSE(json["blocks"][0]["sections"][1].contains("fruId"));
  // A block an operating system has read: its status zeroed, its sections shown as they stand.
  region.blocks[0].blockStatus = 0;
  // Set together with the zero status, to which the text then adds the note. Severity and data
  // length are still shown from the block.
  region.blocks[0].cleared = true;
  EXPECT_NE(BertRegionText(region, "")
                .find("Block Status 0x0 (cleared: read by an operating system), severity "
                      "fatal, 156 bytes of error data"),
            std::string::npos);
  sim::BertRegion none;
  // With no blocks, the text is one line saying so and one for the unused bytes. The second
  // argument indents each of them.
  none.unusedBytes = 20;
  EXPECT_EQ(BertRegionText(none, "  "),
            "  no error records\n  20 bytes after the last block hold no block\n");
}

// A region past the decoder's listing bounds says what it left out, in the text and in JSON; one
// within them carries no such member or line.
TEST(BertReport, BlocksAndSectionsNotListedAreCounted) {
  sim::BertRegion region = *SampleRun().bert->region;
  // Nothing is cut yet, so neither the text nor the JSON may mention omissions.
  const std::string whole = BertRegionText(region, "");
  EXPECT_EQ(whole.find("not listed"), std::string::npos) << whole;
  EXPECT_FALSE(BertRegionJson(region).contains("notListed"));
  EXPECT_FALSE(BertRegionJson(region)["blocks"][0].contains("sectionsNotListed"));

  // 7 sections are missing from this listed block. The region's total of 8 leaves one for the
  // block that is not listed.
  region.blocks[0].sectionsNotListed = 7;
  region.blocksNotListed = 1;
  region.sectionsNotListed = 8;
  const std::string text = BertRegionText(region, "  ");
  // The block's own count stands at the end of its line; the totals follow on a line after the
  // blocks.
  EXPECT_NE(text.find(", 156 bytes of error data, 7 more sections not listed\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  1 more block and 8 more sections are not listed: a decode lists at most the "
                      "first 1024 blocks and 4096 sections\n"),
            std::string::npos)
      << text;
  const auto json = BertRegionJson(region);
  EXPECT_EQ(json["blocks"][0]["sectionsNotListed"], 7);
  // Entries cut from the listed blocks alone still say so at the end.
  sim::BertRegion cut = region;
  // No block is missing now, only the 7 sections of the listed one. The closing line must still
  // appear, with "0 more blocks" in the plural where the count of 1 above reads "1 more block".
  cut.blocksNotListed = 0;
  cut.sectionsNotListed = 7;
  EXPECT_NE(BertRegionText(cut, "").find("\n0 more blocks and 7 more sections are not listed"),
            std::string::npos);
  EXPECT_EQ(BertRegionJson(cut)["notListed"]["sections"], 7);
  // Besides the two counts, the member states the bounds of a listing, the same 1024 and 4096 that
  // the text names.
  EXPECT_EQ(json["notListed"],
            nlohmann::ordered_json::parse(
                R"({"blocks": 1, "sections": 8, "listedAtMost": {"blocks": 1024, "sections": 4096}})"));
}

}  // namespace
}  // namespace tollvane::scenario
