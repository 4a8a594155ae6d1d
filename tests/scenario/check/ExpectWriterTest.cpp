// The Expect section written from a run: it loads as a scenario's, the run meets it, and each
// thing it states is checked (a run that differs there does not meet it).

#include <functional>

#include <gtest/gtest.h>

#include "sim/scenario/check/Check.h"
#include "sim/scenario/check/ExpectWriter.h"
#include "sim/consumers/RecordRegionConsumer.h"

namespace tollvane::scenario {
namespace {

// Builds one sample run, has an Expect section written from it, loads that text as a scenario and
// checks a run against the loaded expectations. A run that meets its own section shows that the
// text survives the loader. The parameterized cases then alter one part of a fresh sample and look
// for the first unmet expectation at the matching key path. The last tests cover a run with
// nothing to list and messages that the text has to leave out.
const std::vector<uint8_t> kCopy = {0x00, 0x03, 0x00, 0x80, 1, 0, 0, 0, 2, 0, 0, 0};

// A run whose messages hold what a YAML text must escape (quotes, backslashes, tabs, control
// characters, no final line break, UTF-8), two PMC commands, a CPU protocol with a read copy in
// socket 1 entry 0 and one outside its allocation (not read), a chipset protocol with one copy,
// repeated findings of one kind, and the companion's BERT.
sim::RunResult SampleRun() {
  sim::RunResult run;
  run.status = 0x8000000000000012ULL;  // EFI_TIMEOUT
  run.log = {{0x40, "TollvaneEntryPoint \n", ""},
             {0x80000000, "quote \" backslash \\ tab \t bell \x07 end", ""},
             {0x40, "  two lines\n  and a break\n", ""},
             {0x40, "caf\xC3\xA9 \xE2\x82\xAC\n", ""}};
  sim::PmcTransaction on;
  on.subCommand = 5;
  on.statusReads = 100002;
  on.status = "EFI_TIMEOUT";
  sim::PmcTransaction other;
  other.subCommand = 0xE;  // no name: written as a number
  other.statusReads = 1;
  other.status = "EFI_SUCCESS";
  run.pmc = {on, other};
  run.findings = {{"unclaimed-mmio", "read at 0xFFFF0000"}, {"unclaimed-mmio", "read at 0xFFFF0004"}};
  sim::RecordRegionView cpu{"CpuCrashLogRecordRegion", true, "EFI_SUCCESS", 0x43FF0000, {}};
  // Position and index agree, so a slot can be replaced by its index. With eight entries to a
  // socket, index 8 is written as 1.0 (8 / 8 = 1, 8 % 8 = 0) and index 10 as 1.2.
  for (uint32_t i = 0; i < 64; ++i) cpu.entries.push_back({i, 0, 0, 0, {}, ""});
  cpu.entries[8] = {8, 0x40001000, 12, 0, kCopy, sim::Sha256Hex(kCopy)};
  // Has a size but neither bytes nor digest, so the section can state nothing but Size: 0x8 for
  // it.
  cpu.entries[10] = {10, 0x40003000, 8, 0, {}, ""};
  sim::RecordRegionView vek{"VekCrashLogRecordRegion", true, "EFI_SUCCESS", 0x43FE0000, {}};
  for (uint32_t i = 0; i < 6; ++i) vek.entries.push_back({i, 0, 0, 0, {}, ""});
  // Chipset entries have no socket part in their key: index 2 is written as plain 2.
  vek.entries[2] = {2, 0x40005000, 12, 0, kCopy, sim::Sha256Hex(kCopy)};
  run.recordRegions = {cpu, vek};
  sim::BertView bert;
  bert.status = 0;
  bert.installed = true;
  run.bert = bert;
  return run;
}

// Written supplies the section and Checked is the run held against it. Passing the same run twice
// tests the round trip; passing two different runs tests what the section notices.
std::vector<UnmetExpectation> CheckWritten(const sim::RunResult &Written, const sim::RunResult &Checked) {
  const std::string text = WriteExpectSection(Written);
  const Scenario s = LoadScenarioText(text, "written.yaml");
  EXPECT_TRUE(s.expect.has_value()) << text;
  // The failure is already recorded by the line above. Returning here avoids dereferencing an
  // empty optional, but the empty result alone would look like a met section.
  if (!s.expect) return {};
  return CheckExpectations(*s.expect, Checked);
}

std::string Texts(const std::vector<UnmetExpectation> &Unmet) {
  std::string out;
  for (const auto &u : Unmet) out += u.Text("written.yaml") + "\n";
  return out;
}

TEST(ExpectWriter, TheRunMeetsTheSectionWrittenFromIt) {
  const sim::RunResult run = SampleRun();
  const auto unmet = CheckWritten(run, run);
  EXPECT_TRUE(unmet.empty()) << Texts(unmet) << WriteExpectSection(run);
}

TEST(ExpectWriter, StatesCopiesBySizeAndDigestAndTheUnreadOneBySize) {
  const std::string text = WriteExpectSection(SampleRun());
  // The 12 bytes of kCopy appear as 0xC, and the digest stands in for the bytes themselves.
  EXPECT_NE(text.find("      1.0: {Size: 0xC, Sha256: " + sim::Sha256Hex(kCopy) + "}\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("      1.2: {Size: 0x8}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      2: {Size: 0xC, Sha256: "), std::string::npos) << text;
  EXPECT_NE(text.find("    - {SubCommand: 14, Status: EFI_SUCCESS, StatusReads: 1}\n"), std::string::npos)
      << text;
  // The sample holds two findings of this kind at different addresses; the section lists the kind
  // once and drops the details.
  EXPECT_NE(text.find("  Findings: [unclaimed-mmio]\n"), std::string::npos) << text;
  // Messages as double-quoted texts: escapes for what needs them, the rest as it is.
  EXPECT_NE(text.find("    - \"TollvaneEntryPoint \\n\"\n"
                      "    - \"quote \\\" backslash \\\\ tab \\t bell \\x07 end\"\n"
                      "    - \"  two lines\\n  and a break\\n\"\n"
                      "    - \"caf\xC3\xA9 \xE2\x82\xAC\\n\"\n"),
            std::string::npos)
      << text;
}

struct Difference {
  const char *name;
  // Applied to a fresh sample just before the check; the section itself is written from an
  // unchanged one.
  std::function<void(sim::RunResult &)> change;
  const char *keyPath;  // where the first unmet expectation stands
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the raw bytes of the struct.
void PrintTo(const Difference &D, std::ostream *Out) { *Out << D.name; }

class ExpectWriterDifference : public testing::TestWithParam<Difference> {};

TEST_P(ExpectWriterDifference, ARunThatDiffersDoesNotMeetIt) {
  sim::RunResult other = SampleRun();
  GetParam().change(other);
  const auto unmet = CheckWritten(SampleRun(), other);
  // Must be an ASSERT: front() below is undefined on an empty vector. Further unmet expectations
  // after the first are tolerated.
  ASSERT_FALSE(unmet.empty());
  EXPECT_EQ(unmet.front().where.keyPath, GetParam().keyPath) << Texts(unmet);
}

// List positions in the key paths count from 0. Dropping the last of four messages leaves Log[3]
// unmet, while an additional PMC command is reported at the list itself, because both written
// elements still match.
INSTANTIATE_TEST_SUITE_P(
    ExpectWriter, ExpectWriterDifference,
    testing::Values(
        Difference{"Status", [](sim::RunResult &R) { R.status = 0; }, "Expect.Status"},
        Difference{"MessageText", [](sim::RunResult &R) { R.log[1].text.back() = 'D'; }, "Expect.Log[1]"},
        Difference{"MessageLineBreak", [](sim::RunResult &R) { R.log[2].text.pop_back(); }, "Expect.Log[2]"},
        Difference{"MessageMissing", [](sim::RunResult &R) { R.log.pop_back(); }, "Expect.Log[3]"},
        Difference{"PmcStatusReads", [](sim::RunResult &R) { R.pmc[0].statusReads = 7; }, "Expect.Pmc[0]"},
        Difference{"PmcStatus", [](sim::RunResult &R) { R.pmc[1].status = "EFI_DEVICE_ERROR"; },
                   "Expect.Pmc[1]"},
        Difference{"PmcSubCommand", [](sim::RunResult &R) { R.pmc[1].subCommand = 1; }, "Expect.Pmc[1]"},
        Difference{"PmcExtraCommand", [](sim::RunResult &R) { R.pmc.push_back(R.pmc[1]); }, "Expect.Pmc"},
        Difference{"CopyBytes",
                   [](sim::RunResult &R) {
                     auto &e = R.recordRegions[0].entries[8];
                     // The digest is recomputed so that the entry stays consistent. The size
                     // remains 0xC, so the digest is what tells the two copies apart.
                     e.bytes[0] = 1;
                     e.sha256 = sim::Sha256Hex(e.bytes);
                   },
                   "Expect.CpuRecordRegions.Entries.1.0"},
        Difference{"CopySize", [](sim::RunResult &R) { R.recordRegions[0].entries[10].bufferSize = 16; },
                   "Expect.CpuRecordRegions.Entries.1.2"},
        Difference{"ExtraCopy",
                   [](sim::RunResult &R) {
                     auto &entries = R.recordRegions[0].entries;
                     entries[9] = entries[8];
                     // The copied entry still carries index 8 and has to be renumbered to its
                     // slot. No written key covers index 9, so the difference shows up under
                     // NoOtherEntries and not under an entry's key.
                     entries[9].index = 9;
                   },
                   "Expect.CpuRecordRegions.NoOtherEntries"},
        Difference{"ChipsetCopyGone",
                   [](sim::RunResult &R) { R.recordRegions[1].entries[2].bufferAddress = 0; },
                   "Expect.VekRecordRegions.Entries.2"},
        Difference{"ChipsetProtocolGone",
                   [](sim::RunResult &R) {
                     R.recordRegions[1].installed = false;
                     R.recordRegions[1].entries.clear();
                   },
                   "Expect.VekRecordRegions.Installed"},
        Difference{"AnotherFinding",
                   [](sim::RunResult &R) {
                     R.findings.push_back({"record-lost", "x"});
                   },
                   "Expect.Findings"},
        Difference{"NoFinding", [](sim::RunResult &R) { R.findings.clear(); }, "Expect.Findings"},
        Difference{"BertStatus", [](sim::RunResult &R) { R.bert->status = 0x800000000000000EULL; },
                   "Expect.Bert.Status"},
        Difference{"BertNotInstalled", [](sim::RunResult &R) { R.bert->installed = false; },
                   "Expect.Bert.Installed"}));

TEST(ExpectWriter, RunWithoutMessagesCommandsOrProtocolsStatesThat) {
  // The default status is written as EFI_SUCCESS, and with bert unset the section has no Bert key.
  sim::RunResult run;
  run.recordRegions = {{"CpuCrashLogRecordRegion", false, "EFI_NOT_FOUND", 0, {}},
                       {"VekCrashLogRecordRegion", false, "EFI_NOT_FOUND", 0, {}}};
  const std::string text = WriteExpectSection(run);
  // Compares the whole text, so key order, indentation and the trailing comment are all fixed
  // here. A protocol that is not installed gets just Installed: false, without its EFI_NOT_FOUND
  // status.
  EXPECT_EQ(text,
            "Expect:\n  Status: EFI_SUCCESS\n  NoOtherLog: true  # the driver printed nothing\n  Pmc: none\n"
            "  CpuRecordRegions:\n    Installed: false\n  VekRecordRegions:\n    Installed: false\n"
            "  Findings: none\n");
  EXPECT_TRUE(CheckWritten(run, run).empty());
  sim::RunResult printed = run;
  printed.log = {{0x40, "x", ""}};
  printed.pmc = {sim::PmcTransaction{}};
  printed.findings = {{"record-lost", "x"}};
  // One unmet expectation for each of the three additions: the message against NoOtherLog, the
  // command against Pmc: none and the finding against Findings: none.
  EXPECT_EQ(CheckWritten(run, printed).size(), 3u) << Texts(CheckWritten(run, printed));
}

TEST(ExpectWriter, MessagesATextCannotStateAreLeftOutWithAComment) {
  sim::RunResult run = SampleRun();
  run.log.insert(run.log.begin() + 1, {0x40, std::string(5000, 'x'), ""});
  // Inserted after the long message, so the two take positions 1 and 2 and the sample's own
  // message 1 moves to 3. The byte 0xFF cannot occur in UTF-8.
  run.log.insert(run.log.begin() + 2, {0x40, "bad \xFF byte\n", ""});
  const std::string text = WriteExpectSection(run);
  EXPECT_NE(text.find("    # log message 1 is left out: its 5000 bytes are over the limit of a text\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    # log message 2 is left out: it is not UTF-8 text\n"), std::string::npos) << text;
  // The run still contains both messages that the section omits, and leaving them out must not
  // make it fail its own section.
  const auto unmet = CheckWritten(run, run);
  EXPECT_TRUE(unmet.empty()) << Texts(unmet);
}

}  // namespace
}  // namespace tollvane::scenario
