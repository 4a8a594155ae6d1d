// The checker: each kind of expectation, met and unmet, and what an unmet one says.

#include <cctype>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "sim/scenario/check/Check.h"
#include "sim/consumers/RecordRegionConsumer.h"

namespace tollvane::scenario {
namespace {

// Tests the checker that compares a finished run with the Expect block of a scenario. Check puts a
// YAML fragment under an Expect key, loads it and passes the expectations with a run, by default
// SampleRun, to CheckExpectations, which returns what was not met. One test meets all its
// expectations at once, while the table of UnmetCase rows breaks them case by case and compares
// position, key path and message. The table quotes values of the sample run, so a change to
// SampleRun has to be carried into it. Further tests call LogLineMatches directly.
constexpr uint64_t kTimeout = 0x8000000000000012ULL;

// The copy in CPU protocol entry 8 (socket 1, entry 0) of the sample run: DWORDs 0x80000300, 1, 2.
const std::vector<uint8_t> kCopy = {0x00, 0x03, 0x00, 0x80, 1, 0, 0, 0, 2, 0, 0, 0};

// A small run: three messages, two assertion reports, one PMC command, one finding; a CPU
// record-region protocol with a read copy in entry 8 and a copy outside its allocation (not
// read) in entry 10, no chipset protocol; one socket register.
sim::RunResult SampleRun() {
  sim::RunResult run;
  run.status = kTimeout;
  run.statusName = "EFI_TIMEOUT";
  // The endings matter to the cases below: message 0 has a space before its line break, message 1
  // has no line break and message 2 has one. Without that space the white-space case would become
  // a match, since a final line break alone may be left out.
  run.log = {{0x40, "TollvaneEntryPoint \n", ""},
             {0x80000000, "ERROR: RAS RC config HOB does not exist!", ""},
             {0x40, "VekCrashLogOnAllReset EFI_TIMEOUT\n", ""}};
  run.assertions = {{"Driver/Entry.c", 10, "Config != ((void *) 0)", ""},
                    {"Driver/Entry.c", 20, "!EFI_ERROR (Status)", ""}};
  sim::PmcTransaction t;
  // Sub-command 5 is shown as ON_ALL_RESET. Fields not set here keep their defaults, and the
  // all-zero WriteBuffer and ReplyRead: false of the met case are compared with those.
  t.subCommand = 5;
  t.statusReads = 100002;
  t.status = "EFI_TIMEOUT";
  run.pmc = {t};
  run.findings = {{"unclaimed-mmio", "read at 0xFFFF0000"}};
  // A kind that is absent here counts as zero accesses: csr-write: 0 is met, and pause: 1 reports
  // that the run made 0.
  run.accessCounts = {{"mmio-read32", 100002}, {"mmio-write32", 5}};
  // The last field tells whether the driver installed the protocol. It is false for Pcd, so
  // Protocols: [FerrinHostData] is met without naming Pcd, and Protocols: none complains of
  // FerrinHostData alone.
  run.installedProtocols = {{"Pcd", "", 1, 2, false}, {"FerrinHostData", "", 3, 4, true}};
  run.tplAtExit = 4;
  sim::RecordRegionView cpu{"CpuCrashLogRecordRegion", true, "EFI_SUCCESS", 0x43FF0000, {}};
  // All 64 entries exist even when empty, eight for each of eight sockets, so an expectation for
  // 7.7 finds entry 7 * 8 + 7 = 63 and can report it as empty.
  for (uint32_t i = 0; i < 64; ++i) cpu.entries.push_back({i, 0, 0, 0, {}, ""});
  // The hash is computed from the same bytes as the copy, so the two can't drift apart. The size
  // has to equal the length of kCopy, three DWORDs of four bytes.
  cpu.entries[8] = {8, 0x40001000, 12, 0, kCopy, sim::Sha256Hex(kCopy)};
  // A size of 8 with no bytes and no hash stands for a copy that was not read. Its size can still
  // be checked, while Sha256 and Dwords are reported as not read.
  cpu.entries[10] = {10, 0x40003000, 8, 0, {}, ""};
  run.recordRegions = {cpu, {"VekCrashLogRecordRegion", false, "EFI_NOT_FOUND", 0, {}}};
  // No other socket or register is listed, and asking for one is unmet even with the value 0: a
  // missing register is not taken as zero.
  run.csrs = {{1, {{0x17120158, 0x82}}}};
  return run;
}

// kCopy's SHA-256 in upper case, as a scenario may write it.
std::string CopySha256Upper() {
  std::string digest = sim::Sha256Hex(kCopy);
  // std::toupper is undefined for a negative char, hence the step through unsigned char. The met
  // case uses the result to show that a digest in upper case is accepted.
  for (char &c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

std::vector<UnmetExpectation> Check(const std::string &Expect, const sim::RunResult &Run = SampleRun()) {
  const Scenario s = LoadScenarioText("Expect:\n" + Expect, "t.yaml");
  return CheckExpectations(*s.expect, Run);
}

std::string Texts(const std::vector<UnmetExpectation> &Unmet) {
  std::string out;
  for (const auto &u : Unmet) out += u.Text("t.yaml") + "\n";
  return out;
}

TEST(Check, RunMeetingEveryKindOfExpectationHasNothingUnmet) {
  // The raw string needs the delimiter yaml because the text itself contains )", as in ((void *)
  // 0)", which would end a plain one. Backslash sequences reach the YAML parser untouched, and it
  // turns \n into a line break. Entries are named in two ways: 1.0 is socket 1, entry 0, thus
  // entry 8, while 10 is the plain index, the same as 1.2. With 8 and 10 both named,
  // NoOtherEntries has nothing left to report.
  const auto unmet = Check(R"yaml(  Status: EFI_TIMEOUT
  Log:
    - {Text: "TollvaneEntryPoint \n", Level: 0x40}
    - {Text: "ERROR: RAS RC config HOB does not exist!", Level: DEBUG_ERROR}
    - {Pattern: "OnAllReset EFI_TIMEOUT\n$", Level: DEBUG_INFO}
  NoOtherLog: true
  LogExcludes: ["Failed to get RAS RC Policy!", {Pattern: "EFI_SUCCESS"}]
  Assertions: ["Config != ((void *) 0)", {Expression: "!EFI_ERROR (Status)", File: Driver/Entry.c, Line: 20}]
  NoOtherAssertions: true
  Pmc: [{SubCommand: ON_ALL_RESET, Status: EFI_TIMEOUT, StatusReads: 100002, WriteBuffer: [0, 0, 0, 0], ReplyRead: false}]
  Findings: [unclaimed-mmio]
  Counts: {mmio-read32: 100002, csr-write: 0}
  Protocols: [FerrinHostData]
  TplAtExit: 4
  CpuRecordRegions:
    Installed: true
    Entries:
      1.0: {Size: 12, Sha256: )yaml" +
                           CopySha256Upper() + R"yaml(, Dwords: [0x80000300, 1, 2]}
      10: {Size: 8}
      1.1: {Empty: true}
    NoOtherEntries: true
  VekRecordRegions: {Installed: false}
  Csrs: {1: {0x17120158: 0x82}}
)yaml");
  EXPECT_TRUE(unmet.empty()) << Texts(unmet);
}

// The edit distance of a near miss is taken without the message's final line break, which a
// text does not need: "Done" is two edits from "Dxne!" and would be three from "Dxne!\n".
TEST(Check, NearMissIsMeasuredWithoutTheFinalLineBreak) {
  sim::RunResult run;
  run.log = {{0x40, "Dxne!\n", ""}, {0x40, "Elsewhere\n", ""}};
  // Done takes one substitution and one insertion to become Dxne!, which is close enough to be
  // named. Elswhere!!! is four edits from Elsewhere, an e to add and three marks to remove, and
  // gets no suggestion.
  const auto unmet = Check("  Log: [Done, Elswhere!!!]\n", run);
  ASSERT_EQ(unmet.size(), 2u) << Texts(unmet);
  // The message field holds the log text with its line break as it is; the escaped form \n appears
  // in what Text returns, as the table below expects.
  EXPECT_EQ(unmet[0].message,
            "expected the message \"Done\", no log message matches (the closest log message is "
            "\"Dxne!\n\")");
  EXPECT_EQ(unmet[1].message, "expected the message \"Elswhere!!!\", no log message matches");
}

// The closest message wins however far into the log it stands, the first of equally close ones
// stays, and one that differs in case only (no edits) is taken at once.
TEST(Check, NearMissNamesTheClosestMessage) {
  sim::RunResult run;
  run.log = {{0x40, "Copy dxne 17\n", ""},  // 2 edits from "Copy done 1"
             {0x40, "Copy done 2\n", ""},   // 1 edit
             {0x40, "Copy done 3\n", ""},   // 1 edit, after an equally close one
             {0x40, "Copy dine 4x\n", ""},  // 2 edits
             {0x40, "COPY DONE 5\n", ""},  {0x40, "copy done 5\n", ""}};
  // Matching itself heeds case, so Copy done 5 finds no message although two differ from it in
  // case only. The distance ignores case and is 0 for both, and the earlier one, COPY DONE 5, is
  // named. For Copy done 1, the message at 1 edit replaces the one at 2 edits that stands before
  // it.
  const auto unmet = Check("  Log: [Copy done 1, Copy done 5]\n", run);
  ASSERT_EQ(unmet.size(), 2u) << Texts(unmet);
  EXPECT_EQ(unmet[0].message,
            "expected the message \"Copy done 1\", no log message matches (the closest log message is "
            "\"Copy done 2\n\")");
  EXPECT_EQ(unmet[1].message,
            "expected the message \"Copy done 5\", no log message matches (the closest log message is "
            "\"COPY DONE 5\n\")");
}

struct UnmetCase {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores only.
  const char *name;
  const char *expect;
  // Each unmet expectation as "line:column: key.path: message"; a message ending in "..." is
  // matched by its start.
  std::vector<std::string> unmet;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnmetCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const UnmetCase &Case, std::ostream *Out) { *Out << Case.name; }

class Unmet : public testing::TestWithParam<UnmetCase> {};

TEST_P(Unmet, ReportsKeyPathLineAndWhatWasSeen) {
  const auto &c = GetParam();
  const auto unmet = Check(c.expect);
  // This has to stop the test on a difference, because the loop indexes c.unmet by the position in
  // unmet and would read past its end if there were more results than expected.
  ASSERT_EQ(unmet.size(), c.unmet.size()) << Texts(unmet);
  for (size_t i = 0; i < unmet.size(); ++i) {
    const std::string text = unmet[i].Text("t.yaml");
    std::string want = "t.yaml:" + c.unmet[i];
    // Three trailing dots mark a text given only by its start, such as Sha256Differs, which leaves
    // out the real digest. The dots are cut off and as many characters of the real text are
    // compared; a shorter text fails the comparison.
    if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0) {
      want.resize(want.size() - 3);
      EXPECT_EQ(text.substr(0, want.size()), want);
    } else {
      EXPECT_EQ(text, want);
    }
  }
}

// Positions can be counted by hand: in "  Status: EFI_SUCCESS" the value starts at column 11,
// after two spaces, seven characters of key and one space. One entry can give several results, as
// CopyNotRead does with one for the hash and one for Dwords, or join its differences in one, as
// PmcFieldsDiffer does. DWORDs are compared byte by byte in little-endian order: a third DWORD of
// 3 against 2 differs at byte 0x8, the first byte after two DWORDs. The lambda at the end names
// each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Check, Unmet,
    testing::Values(
        UnmetCase{"Status",
                  "  Status: EFI_SUCCESS\n",
                  {"2:11: Expect.Status: expected the entry to return EFI_SUCCESS, it returned EFI_TIMEOUT"}},
        UnmetCase{"StatusByNumber",
                  "  Status: 0\n",
                  {"2:11: Expect.Status: expected the entry to return EFI_SUCCESS, it returned EFI_TIMEOUT"}},
        UnmetCase{"LogLineMissing",
                  "  Log: [\"TollvaneEntryPoint \", \"No such line\"]\n",
                  {"2:32: Expect.Log[1]: expected the message \"No such line\" after log message 0 "
                   "\"TollvaneEntryPoint \\n\"; no log message matches"}},
        UnmetCase{
            "LogLinesOutOfOrder",
            "  Log:\n    - \"VekCrashLogOnAllReset EFI_TIMEOUT\"\n    - \"TollvaneEntryPoint \"\n",
            {"4:7: Expect.Log[1]: expected the message \"TollvaneEntryPoint \" after the message matched by "
             "Log[0] (log message 2); it appears only before it, as log message 0"}},
        UnmetCase{"FirstLogLineMissing",
                  "  Log: [{Pattern: \"^Socket\"}]\n",
                  {"2:9: Expect.Log[0]: expected a message matching /^Socket/, no log message matches"}},
        UnmetCase{"LogLineWithLineBreakTheDriverDidNotWrite",
                  "  Log: [\"ERROR: RAS RC config HOB does not exist!\\n\"]\n",
                  {"2:9: Expect.Log[0]: expected the message \"ERROR: RAS RC config HOB does not "
                   "exist!\\n\", no log "
                   "message matches (the log has \"ERROR: RAS RC config HOB does not exist!\", which differs "
                   "in its "
                   "final line break)"}},
        // Near misses: a message that differs only in white space, or a few edits away, is named.
        UnmetCase{"LogLineDifferingOnlyInWhiteSpace",
                  "  Log: [\"TollvaneEntryPoint\"]\n",
                  {"2:9: Expect.Log[0]: expected the message \"TollvaneEntryPoint\", no log message matches "
                   "(the log has \"TollvaneEntryPoint \\n\", which differs only in white space)"}},
        UnmetCase{
            "LogLineWithInnerWhiteSpaceDoubled",
            "  Log: [\"ERROR:  RAS RC config HOB  does not exist!\"]\n",
            {"2:9: Expect.Log[0]: expected the message \"ERROR:  RAS RC config HOB  does not exist!\", no "
             "log message matches (the log has \"ERROR: RAS RC config HOB does not exist!\", which "
             "differs only in white space)"}},
        UnmetCase{"LogLineMistyped",
                  "  Log: [\"VekCrashLogOnAllReset EFI_TIMOUT\"]\n",
                  {"2:9: Expect.Log[0]: expected the message \"VekCrashLogOnAllReset EFI_TIMOUT\", no log "
                   "message matches (the closest log message is \"VekCrashLogOnAllReset EFI_TIMEOUT\\n\")"}},
        UnmetCase{"LogLineAfterAMatchMistyped",
                  "  Log: [\"TollvaneEntryPoint \", \"VekCrashLogOnAllRest EFI_TIMEOUT\"]\n",
                  {"2:32: Expect.Log[1]: expected the message \"VekCrashLogOnAllRest EFI_TIMEOUT\" after log "
                   "message 0 \"TollvaneEntryPoint \\n\"; no log message matches (the closest log message is "
                   "\"VekCrashLogOnAllReset EFI_TIMEOUT\\n\")"}},
        UnmetCase{
            "LogLineTooFarFromEveryMessage",
            "  Log: [\"VekCrashLogOnAllReset\"]\n",
            {"2:9: Expect.Log[0]: expected the message \"VekCrashLogOnAllReset\", no log message matches"}},
        UnmetCase{
            "OtherLogMessages",
            "  Log: [\"VekCrashLogOnAllReset EFI_TIMEOUT\"]\n  NoOtherLog: true\n",
            {"3:15: Expect.NoOtherLog: unexpected log message 0 \"TollvaneEntryPoint \\n\" at DEBUG_INFO",
             "3:15: Expect.NoOtherLog: unexpected log message 1 \"ERROR: RAS RC config HOB does not exist!\" "
             "at "
             "DEBUG_ERROR"}},
        UnmetCase{
            "LogAfterAnUnmetLine",
            "  Log: [\"TollvaneEntryPoint \", \"missing\", \"TollvaneEntryPoint \"]\n",
            {"2:32: Expect.Log[1]: expected the message \"missing\" after log message 0 \"TollvaneEntryPoint "
             "\\n\"; no log message matches",
             "2:43: Expect.Log[2]: expected the message \"TollvaneEntryPoint \" after the message matched by "
             "Log[0] (log message 0); it appears only before it, as log message 0"}},
        UnmetCase{"LogExcludedLinePresent",
                  "  LogExcludes: [{Pattern: \"TIMEOUT\"}]\n",
                  {"2:17: Expect.LogExcludes[0]: expected no message matching /TIMEOUT/, found log message 2 "
                   "\"VekCrashLogOnAllReset EFI_TIMEOUT\\n\""}},
        UnmetCase{
            "LogExcludedTextPresent",
            "  LogExcludes: [\"TollvaneEntryPoint \"]\n",
            {"2:17: Expect.LogExcludes[0]: expected no message \"TollvaneEntryPoint \", found log message 0 "
             "\"TollvaneEntryPoint \\n\""}},
        UnmetCase{"LogLineAtAnotherLevel",
                  "  Log: [{Text: \"TollvaneEntryPoint \", Level: DEBUG_ERROR}]\n",
                  {"2:9: Expect.Log[0]: expected the message \"TollvaneEntryPoint \" at DEBUG_ERROR, no log "
                   "message "
                   "matches (the log has \"TollvaneEntryPoint \\n\" at DEBUG_INFO)"}},
        UnmetCase{
            "AssertionMissing",
            "  Assertions: [\"gBS != ((void *) 0)\"]\n",
            {"2:16: Expect.Assertions[0]: expected the assertion report \"gBS != ((void *) 0)\"; reports "
             "were: "
             "Driver/Entry.c:10: \"Config != ((void *) 0)\"; Driver/Entry.c:20: \"!EFI_ERROR (Status)\""}},
        UnmetCase{"AssertionsOutOfOrder",
                  "  Assertions: [\"!EFI_ERROR (Status)\", \"Config != ((void *) 0)\"]\n",
                  {"2:39: Expect.Assertions[1]: expected the assertion report \"Config != ((void *) 0)\" "
                   "after report 1..."}},
        UnmetCase{"AssertionAtAnotherLine",
                  "  Assertions: [{Expression: \"Config != ((void *) 0)\", Line: 11}]\n",
                  {"2:16: Expect.Assertions[0]: expected the assertion report \"Config != ((void *) 0)\" at "
                   "line 11..."}},
        UnmetCase{"OtherAssertions",
                  "  Assertions: [\"Config != ((void *) 0)\"]\n  NoOtherAssertions: true\n",
                  {"3:22: Expect.NoOtherAssertions: unexpected assertion report Driver/Entry.c:20: "
                   "\"!EFI_ERROR (Status)\""}},
        UnmetCase{"NoAssertionsAtAll",
                  "  NoOtherAssertions: true\n",
                  {"2:22: Expect.NoOtherAssertions: unexpected assertion report Driver/Entry.c:10: "
                   "\"Config != ((void *) 0)\"",
                   "2:22: Expect.NoOtherAssertions: unexpected assertion report Driver/Entry.c:20: "
                   "\"!EFI_ERROR (Status)\""}},
        UnmetCase{
            "PmcFieldsDiffer",
            "  Pmc: [{SubCommand: DISABLE, Status: EFI_SUCCESS, StatusReads: 1}]\n",
            {"2:9: Expect.Pmc[0]: PMC transaction 0: sub-command ON_ALL_RESET instead of DISABLE; status "
             "EFI_TIMEOUT instead of EFI_SUCCESS; 100002 status reads instead of 1"}},
        UnmetCase{"PmcTransactionMissing",
                  "  Pmc: [{SubCommand: ON_ALL_RESET}, {SubCommand: CLEAR}]\n",
                  {"2:37: Expect.Pmc[1]: expected PMC transaction 1 (CLEAR), the driver sent only 1"}},
        UnmetCase{"PmcTransactionUnexpected",
                  "  Pmc: none\n",
                  {"2:8: Expect.Pmc: unexpected PMC transaction 0: ON_ALL_RESET EFI_TIMEOUT after 100002 "
                   "status reads"}},
        UnmetCase{"FindingUnexpected",
                  "  Findings: none\n",
                  {"2:13: Expect.Findings: unexpected finding unclaimed-mmio: read at 0xFFFF0000"}},
        UnmetCase{"FindingMissing",
                  "  Findings: [unclaimed-mmio, bad-call]\n",
                  {"2:13: Expect.Findings: expected a finding of kind 'bad-call', there was none"}},
        UnmetCase{
            "Count",
            "  Counts: {mmio-write32: 4, pause: 1}\n",
            {"2:26: Expect.Counts.mmio-write32: expected 4 accesses of kind 'mmio-write32', the run made 5",
             "2:36: Expect.Counts.pause: expected 1 accesses of kind 'pause', the run made 0"}},
        UnmetCase{
            "Protocols",
            "  Protocols: none\n",
            {"2:14: Expect.Protocols: expected the driver to install none; it installed FerrinHostData"}},
        UnmetCase{
            "TplAtExit", "  TplAtExit: 8\n", {"2:14: Expect.TplAtExit: expected TPL 8 at exit, it was 4"}},
        UnmetCase{"ProtocolInstalled",
                  "  CpuRecordRegions: {Installed: false}\n",
                  {"2:33: Expect.CpuRecordRegions.Installed: expected the consumer to find no "
                   "CpuCrashLogRecordRegion, it is installed at 0x43FF0000"}},
        UnmetCase{"ProtocolMissing",
                  "  VekRecordRegions: {Installed: true}\n",
                  {"2:33: Expect.VekRecordRegions.Installed: expected the consumer to find "
                   "VekCrashLogRecordRegion; its lookup returned EFI_NOT_FOUND"}},
        UnmetCase{
            "EntryOfAMissingProtocol",
            "  VekRecordRegions: {Entries: {2: {}, 3: {Empty: true}}}\n",
            {"2:35: Expect.VekRecordRegions.Entries.2: expected VekCrashLogRecordRegion entry 2 to hold a "
             "copy, but the consumer finds no VekCrashLogRecordRegion (its lookup returned EFI_NOT_FOUND)",
             "2:42: Expect.VekRecordRegions.Entries.3: expected VekCrashLogRecordRegion entry 3 to be empty, "
             "but the consumer finds no VekCrashLogRecordRegion (its lookup returned EFI_NOT_FOUND)"}},
        UnmetCase{"EntryInUseNotEmpty",
                  "  CpuRecordRegions: {Entries: {8: {Empty: true}}}\n",
                  {"2:35: Expect.CpuRecordRegions.Entries.8: expected CpuCrashLogRecordRegion entry 8 "
                   "(socket 1, entry 0) to be empty, it holds a copy of 12 bytes at 0x40001000"}},
        UnmetCase{"EntryEmptyNotInUse",
                  "  CpuRecordRegions: {Entries: {7.7: {Size: 0}}}\n",
                  {"2:37: Expect.CpuRecordRegions.Entries.7.7: expected CpuCrashLogRecordRegion entry 63 "
                   "(socket 7, entry 7) to hold a copy, it is empty"}},
        UnmetCase{"SizeDiffers",
                  "  CpuRecordRegions: {Entries: {1.0: {Size: 16}}}\n",
                  {"2:37: Expect.CpuRecordRegions.Entries.1.0: expected CpuCrashLogRecordRegion entry 8 "
                   "(socket 1, entry 0) to have BufferSize 0x10, it has 0xC"}},
        UnmetCase{"Sha256Differs",
                  "  CpuRecordRegions: {Entries: {1.0: {Sha256: "
                  "00000000000000000000000000000000000000000000000000000000000000ff}}}\n",
                  {"2:37: Expect.CpuRecordRegions.Entries.1.0: expected the copy of CpuCrashLogRecordRegion "
                   "entry 8 (socket 1, entry 0) to have SHA-256 "
                   "00000000000000000000000000000000000000000000000000000000000000ff, it has ..."}},
        UnmetCase{
            "ByteDiffers",
            "  CpuRecordRegions: {Entries: {1.0: {Dwords: [0x80000300, 1, 3]}}}\n",
            {"2:46: Expect.CpuRecordRegions.Entries.1.0.Dwords: expected the copy of CpuCrashLogRecordRegion "
             "entry 8 (socket 1, entry 0) to be the 12 bytes given; byte 0x8 is 0x2, expected 0x3"}},
        UnmetCase{
            "CopyLonger",
            "  CpuRecordRegions: {Entries: {1.0: {Dwords: [0x80000300, 1]}}}\n",
            {"2:46: Expect.CpuRecordRegions.Entries.1.0.Dwords: expected the copy of CpuCrashLogRecordRegion "
             "entry 8 (socket 1, entry 0) to be the 8 bytes given; the copy is 12 bytes long"}},
        UnmetCase{"CopyShorterAndDiffers",
                  "  CpuRecordRegions: {Entries: {1.0: {Dwords: [0x80000301, 1, 2, 4]}}}\n",
                  {"2:46: Expect.CpuRecordRegions.Entries.1.0.Dwords: expected the copy of "
                   "CpuCrashLogRecordRegion entry 8 (socket 1, entry 0) to be the 16 bytes given; byte 0x0 "
                   "is 0x0, expected 0x1, and the copy is 12 bytes long"}},
        UnmetCase{"CopyNotRead",
                  "  CpuRecordRegions: {Entries: {1.2: {Sha256: "
                  "00000000000000000000000000000000000000000000000000000000000000ff, Dwords: [0, 0]}}}\n",
                  {"2:37: Expect.CpuRecordRegions.Entries.1.2: expected the copy of CpuCrashLogRecordRegion "
                   "entry 10 (socket 1, entry 2) to have SHA-256 "
                   "00000000000000000000000000000000000000000000000000000000000000ff, but its copy was not "
                   "read: it does not lie inside one allocation",
                   "2:120: Expect.CpuRecordRegions.Entries.1.2.Dwords: expected the copy of "
                   "CpuCrashLogRecordRegion entry 10 (socket 1, entry 2) to be the 8 bytes given, but its "
                   "copy was not read: it does not lie inside one allocation"}},
        UnmetCase{"OtherEntryInUse",
                  "  CpuRecordRegions: {Entries: {1.0: {}}, NoOtherEntries: true}\n",
                  {"2:58: Expect.CpuRecordRegions.NoOtherEntries: unexpected copy in CpuCrashLogRecordRegion "
                   "entry 10 (socket 1, entry 2): a copy of 8 bytes at 0x40003000"}},
        UnmetCase{"CsrDiffers",
                  "  Csrs: {1: {0x17120158: 0x80}}\n",
                  {"2:26: Expect.Csrs.1.0x17120158: expected socket 1's register 0x17120158 to hold 0x80 "
                   "after the run, it holds 0x82"}},
        UnmetCase{"CsrMissing",
                  "  Csrs: {1: {0x17120159: 0}, 2: {0x17120158: 0x82}}\n",
                  {"2:26: Expect.Csrs.1.0x17120159: expected socket 1's register 0x17120159 to hold 0x0 "
                   "after the run; the socket has no such register",
                   "2:46: Expect.Csrs.2.0x17120158: expected socket 2's register 0x17120158 to hold 0x82 "
                   "after the run; the socket has no such register"}}),
    [](const testing::TestParamInfo<UnmetCase> &Info) { return std::string(Info.param.name); });

TEST(Check, ExpectationsAfterAnUnmetLogLineAreStillChecked) {
  // An unmet line does not move the place from which the next one is searched. The first fails,
  // the second still matches message 2 and the third fails after it, so exactly the indexes 0 and
  // 2 are reported.
  const auto unmet = Check("  Log: [\"missing\", \"VekCrashLogOnAllReset EFI_TIMEOUT\", \"missing too\"]\n");
  ASSERT_EQ(unmet.size(), 2U) << Texts(unmet);
  EXPECT_EQ(unmet[0].where.keyPath, "Expect.Log[0]");
  EXPECT_EQ(unmet[1].where.keyPath, "Expect.Log[2]");
}

TEST(Check, LineBreaksOfExactTextsAndPatterns) {
  struct Case {
    const char *expected;
    bool pattern;
    const char *message;
    bool matches;
  };
  // An exact text may leave out one final line break of the message and nothing else: Done matches
  // Done\n but not Done\n\n, nor a message with a leading space. A pattern gets no such help. In
  // RE2, $ without multi-line mode means the very end of the text, so Done$ fails on Done\n, where
  // Perl would accept it.
  const Case cases[] = {
      {"Done", false, "Done\n", true},    // final line break left out
      {"Done", false, "Done", true},      // message without one
      {"Done\n", false, "Done\n", true},  // written out: must be there
      {"Done\n", false, "Done", false},
      {"Done", false, "Done\n\n", false},  // only one final line break is dropped
      {"Done", false, "Done.\n", false},
      {"Done", false, " Done\n", false},
      {"one\ntwo", false, "one\ntwo\n", true},  // a message of two lines
      {"Done$", true, "Done\n", false},         // patterns see the whole text
      {"Done\n$", true, "Done\n", true},
      {"one", true, "one\ntwo\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.expected << " vs " << c.message);
    LogLineExpectation e;
    e.isPattern = c.pattern;
    e.text = c.expected;
    // The expectation is built by hand, not by the loader, so the pattern has to be compiled here.
    // It stays unset for exact texts, where isPattern is false.
    if (c.pattern) e.pattern = std::make_shared<const re2::RE2>(c.expected);
    EXPECT_EQ(LogLineMatches(e, c.message), c.matches);
  }
}

TEST(Unmet, ATextOrPatternWithControlCharactersStaysOneLine) {
  // Each doubled backslash leaves one for YAML, which decodes \n, \v and \x01 into real control
  // characters, so the checker receives them. The excluded pattern finds log message 0 through its
  // second branch, Tollvane, and is therefore reported too.
  const auto unmet =
      Check("  Log:\n    - \"two\\nlines\\v\"\n  LogExcludes:\n    - {Pattern: \"E\\x01|Tollvane\"}\n");
  ASSERT_EQ(unmet.size(), 2U);
  EXPECT_EQ(unmet[0].Text("t.yaml"),
            "t.yaml:3:7: Expect.Log[0]: expected the message \"two\\nlines\\x0B\", no log message matches");
  for (const auto &u : unmet) {
    const std::string text = u.Text("t.yaml");
    // Control characters, line break included, lie below 0x20. The cast keeps bytes of 0x80 and
    // up, which are negative where char is signed, from being counted among them.
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char C) {
      return static_cast<unsigned char>(C) < 0x20;
    })) << text;
  }
}

TEST(LogLine, PatternsThatBacktrackExponentiallyElsewhereSearchInLinearTime) {
  // A backtracking engine takes minutes on these; RE2 answers at once (CTest's time-out guards it).
  LogLineExpectation e;
  e.isPattern = true;
  e.text = "^(.*)*X$";
  e.pattern = std::make_shared<const re2::RE2>(e.text);
  // No X occurs in the text, so a backtracking engine would try the many ways of dividing the
  // letters between the inner and the outer star before giving up.
  EXPECT_FALSE(LogLineMatches(e, std::string(100000, 'a')));
  // Both branches match the same letter, so n letters can be taken in 2^n ways, which a naive
  // search would go through when the final b is missing.
  e.text = "^(a|a)*b$";
  e.pattern = std::make_shared<const re2::RE2>(e.text);
  EXPECT_FALSE(LogLineMatches(e, std::string(100000, 'a')));
  // The same pattern must match once the b is there, which shows that the false result above does
  // not come from refusing the pattern or so long a text.
  EXPECT_TRUE(LogLineMatches(e, std::string(100000, 'a') + "b"));
}

}  // namespace
}  // namespace tollvane::scenario
