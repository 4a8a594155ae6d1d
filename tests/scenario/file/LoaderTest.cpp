// The scenario loader: what each key sets, the YAML forms it reads (switches, numbers, aliases,
// nesting, limits), the Expect section with where each item stands, and file names resolved
// against the scenario's directory.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/scenario/file/RefusedCase.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/file/ScenarioFile.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/devices/trelm/TrelmFunction.h"

namespace tollvane::scenario {
namespace {

// Parses a scenario straight from text, with a fixed name and a fixed directory in place of a real
// file. The name comes back as platform.source, and a refusal arrives as a ScenarioError, so tests
// of bad input catch it or use EXPECT_THROW.
Scenario Load(const std::string &Text) { return LoadScenarioText(Text, "test.yaml", "/scenarios/dir"); }

using testing_support::RefusedCase;

// Each text here has exactly the length that must still be accepted: a key of 256 bytes, a
// description of 4096 and a log pattern of 1024.
TEST(Loader, KeysAndTextsUpToTheirLimitsAreRead) {
  const std::string key(256, 'K');
  try {
    Load(key + ": 1\n");
    // FAIL() returns from the test, so a key that loads ends it here and the checks below are not
    // reached.
    FAIL() << "an unknown key was accepted";
  } catch (const ScenarioError &error) {
    // rfind with position 0 matches at the start of the message only. The long key must get as far
    // as the lookup of known keys; a refusal for its length would read differently and fail here.
    EXPECT_EQ(error.Message().rfind("unknown key", 0), 0U) << error.Message();
  }
  EXPECT_EQ(Load("Description: " + std::string(4096, 'd') + "\n").platform.description,
            std::string(4096, 'd'));
  const std::string pattern(1024, 'p');
  EXPECT_EQ(Load("Expect: {Log: [{Pattern: " + pattern + "}]}\n").expect->log[0].text, pattern);
}

TEST(Loader, ATextGivenDirectlyHasTheFileLimit) {
  // One '#' and kMaxScenarioFileBytes - 1 letters make a single comment line of exactly the limit,
  // 4194304 bytes. It holds no keys, so it must load as the default platform; the letter added
  // below makes it 4194305 bytes.
  std::string text = "#" + std::string(kMaxScenarioFileBytes - 1, 'c');
  EXPECT_EQ(Load(text).platform.tplAtEntry, sim::PlatformConfig{}.tplAtEntry);
  text += "c";
  try {
    Load(text);
    FAIL() << "accepted";
  } catch (const ScenarioError &error) {
    EXPECT_EQ(error.Message(), "a scenario of 4194305 bytes is over the limit of 4194304 bytes");
  }
}

TEST(Loader, EverySpellingOfASwitchAndOfNothing) {
  for (const char *word : {"true", "True", "TRUE"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(
        Load(std::string("FerrinHostData: {Preinstalled: ") + word + "}\n").platform.ferrin.preinstalled);
  }
  for (const char *word : {"false", "False", "FALSE"}) {
    SCOPED_TRACE(word);
    // Policy is present by default, so false can only come from the word in the text.
    EXPECT_FALSE(Load(std::string("Policy: {Present: ") + word + "}\n").platform.policy.present);
  }
  for (const char *word : {"~", "null", "Null", "NULL", ""}) {
    SCOPED_TRACE(word);
    // The default platform has MSR 0xCE, so a count of 0 shows that the word was read as null and
    // took the entry away.
    EXPECT_EQ(
        Load(std::string("Processor: {Msrs: {0xCE: ") + word + "}}\n").platform.processor.msrs.count(0xCE),
        0u);
  }
  // Only the listed spellings count. With mixed case such as nULL or tRUE the word is an ordinary
  // text, which neither an MSR value nor a switch accepts.
  EXPECT_THROW(Load("Processor: {Msrs: {0xCE: nULL}}\n"), ScenarioError);
  EXPECT_THROW(Load("Policy: {Present: tRUE}\n"), ScenarioError);
}

TEST(Loader, DwordListsHoldThirtyTwoBitValues) {
  // The name CLEAR becomes the sub-command number 4, which is the key in the commands map.
  EXPECT_EQ(
      Load("Pmc: {Commands: {CLEAR: {Reply: [0xFFFFFFFF, 0, 0, 1]}}}\n").platform.pmc.commands.at(4).reply,
      (std::array<uint32_t, 4>{0xFFFFFFFF, 0, 0, 1}));
  try {
    Load("Pmc: {Commands: {CLEAR: {Reply: [0, 0x100000000, 0, 1]}}}\n");
    FAIL() << "accepted";
  } catch (const ScenarioError &error) {
    // The path ends in the zero-based index of the bad element: the second of the four DWORDs is
    // Reply[1]. Its value is one above the largest that 32 bits hold.
    EXPECT_EQ(error.KeyPath(), "Pmc.Commands.CLEAR.Reply[1]");
    EXPECT_EQ(error.Message(), "0x100000000 is out of range (at most 0xFFFFFFFF)");
  }
}

TEST(Loader, DeeplyNestedGroupsCompile) {
  // 500 groups nested inside each other around one letter. The compiled pattern must exist after
  // loading, so depth alone may not make the loader refuse a pattern or leave it uncompiled.
  const std::string groups = std::string(500, '(') + "x" + std::string(500, ')');
  const Scenario s = Load("Expect: {Log: [{Pattern: \"" + groups + "\"}]}\n");
  ASSERT_EQ(s.expect->log.size(), 1U);
  ASSERT_NE(s.expect->log[0].pattern, nullptr);
  EXPECT_TRUE(s.expect->log[0].isPattern);
}

// The text budget is the bytes of every key and text once aliases are expanded (the anchored
// value counted once more, as the reader keeps a copy of it): exactly the limit loads, one byte
// more is refused at the value that crosses it.
TEST(Loader, TextOfAliasCopiesIsBoundedToTheByte) {
  const auto text = [](size_t LastBytes) {
    // "Expect" and "Log" (9 bytes), the anchored text twice, 4093 copies, then the last text.
    std::string yaml = "Expect:\n  Log:\n    - &t \"" + std::string(4096, 't') + "\"\n";
    for (int i = 0; i < 4093; ++i) yaml += "    - *t\n";
    return yaml + "    - \"" + std::string(LastBytes, 'u') + "\"\n";
  };
  // The anchored text counts twice and its 4093 copies once each, so 4095 * 4096 = 16773120 bytes
  // are used, plus 9 for the keys. That leaves 4087 bytes for the last text. One more makes 4088,
  // still shorter than the 4096-byte texts before it, so only the total can be the reason for the
  // refusal.
  const size_t fits = 16777216 - 9 - 4095 * 4096;
  const Scenario s = Load(text(fits));
  ASSERT_TRUE(s.expect);
  EXPECT_EQ(s.expect->log.size(), 4095U);
  // Entry 0 is the anchored text, 1 to 4093 are the copies and 4094 is the text of 'u's.
  EXPECT_EQ(s.expect->log[4093].text, std::string(4096, 't')) << "the last copy";
  testing_support::ExpectRefused(
      RefusedCase{"OneByteOver", text(fits + 1), 4097, 7, "",
                  "more than 16777216 bytes of keys and texts in one scenario (aliases counted with "
                  "every copy) are not supported"});
}

// The node budget, to the node: the root, keys a and b, a list of 500 texts kept under its
// anchor (counted twice) and 1994 copies of it make 4 + 1996 * 501 = 1000000 values, which the
// reader takes (the loader then refuses the unknown key a); one value more is refused where it
// stands.
TEST(Loader, ValuesOfAliasCopiesAreBoundedToTheValue) {
  const auto text = [](const std::string &Last) {
    std::string yaml = "a: &l [x";
    // Both loops start at 1 because the first element is already in the string, which makes 500
    // texts in the list and 1994 aliases under b.
    for (int i = 1; i < 500; ++i) yaml += ", x";
    yaml += "]\nb: [*l";
    for (int i = 1; i < 1994; ++i) yaml += ", *l";
    return yaml + Last + "]\n";
  };
  testing_support::ExpectRefused(RefusedCase{"AtTheLimit", text(""), 1, 1, "a", "unknown key 'a'; ..."});
  // Column 7981 is where z stands: "b: [" takes 4 columns, the first alias 2, the other 1993
  // aliases 4 each with their comma and space, and then ", " 2 more.
  testing_support::ExpectRefused(RefusedCase{
      "OneValueOver", text(", z"), 2, 7981, "",
      "more than 1000000 values in one scenario (aliases counted with every copy) are not supported"});
}

TEST(Loader, AliasesRepeatAValueAndEachCopyStandsWhereItIsUsed) {
  const Scenario s = Load(R"yaml(Expect:
  Assertions:
    - &gone {Expression: "GuidHob != ((void *) 0)", File: a.cpp}
    - *gone
  Log:
    - &text "one"
    - *text
)yaml");
  ASSERT_TRUE(s.expect && s.expect->assertions);
  const auto &assertions = *s.expect->assertions;
  ASSERT_EQ(assertions.size(), 2U);
  EXPECT_EQ(assertions[1].expression, "GuidHob != ((void *) 0)");
  EXPECT_EQ(assertions[1].file, std::optional<std::string>("a.cpp"));
  EXPECT_EQ(assertions[1].where.line, 4);
  EXPECT_EQ(assertions[1].where.keyPath, "Expect.Assertions[1]");
  ASSERT_EQ(s.expect->log.size(), 2U);
  EXPECT_EQ(s.expect->log[1].text, "one");
  EXPECT_EQ(s.expect->log[1].where.line, 7);
}

TEST(Loader, QuotedAndBlockTextsAreTextsAndOnlyPlainScalarsAreNumbersOrSwitches) {
  const Scenario s = Load("Description: |\n  two\n  lines\nExpect: {Log: ['true', \"0x10\"]}\n");
  // The block form keeps its line breaks, the last one included.
  EXPECT_EQ(s.platform.description, "two\nlines\n");
  ASSERT_EQ(s.expect->log.size(), 2U);
  EXPECT_EQ(s.expect->log[0].text, "true");
  EXPECT_EQ(s.expect->log[1].text, "0x10");
  // Quotes turn a word or a number into a text, so the same characters that load when plain are
  // refused where a switch or a number is needed.
  EXPECT_THROW(Load("Policy: {Present: 'true'}\n"), ScenarioError);
  EXPECT_THROW(Load("Tpl: '4'\n"), ScenarioError);
}

TEST(Loader, EmptyScenarioIsTheHealthyDefaultPlatform) {
  for (const char *text : {"", "# only a comment\n", "{}\n"}) {
    // None of these texts sets a key, so every field compared below must equal that of a default
    // PlatformConfig.
    const Scenario s = Load(text);
    const sim::PlatformConfig healthy;
    EXPECT_EQ(s.platform.source, "test.yaml");
    EXPECT_TRUE(s.platform.policy.present);
    EXPECT_EQ(s.platform.policy.dataSize, healthy.policy.dataSize);
    EXPECT_EQ(s.platform.policy.bytes, healthy.policy.bytes);
    EXPECT_EQ(s.platform.systemInfo.socketPresentBitmap, healthy.systemInfo.socketPresentBitmap);
    EXPECT_EQ(s.platform.processor.msrs, healthy.processor.msrs);
    EXPECT_EQ(s.platform.tplAtEntry, healthy.tplAtEntry);
    EXPECT_TRUE(s.platform.pmc.commands.empty());
    EXPECT_TRUE(s.platform.pciConfig.empty());
    // A scenario without an Expect section leaves the optional unset; it does not give an empty
    // set of expectations.
    EXPECT_FALSE(s.expect.has_value());
  }
}

TEST(Loader, PolicyFieldsSetTheirOwnBytesAndLeaveTheOthers) {
  // Offset of each key's byte in the policy data. The option bits are not stored in the order of
  // their numbers: bit 26 is at 0x0C, after bit 22 at 0x0B.
  const std::pair<const char *, size_t> fields[] = {
      {"CpuCrashLogEnable", 0x08},           {"CpuCrashLogOptionBit24", 0x09},
      {"CpuCrashLogOptionBit23", 0x0A},      {"CpuCrashLogOptionBit22", 0x0B},
      {"CpuCrashLogOptionBit26", 0x0C},      {"CpuCrashLogClearEnable", 0x0D},
      {"CpuCrashLogReArmEnable", 0x0E},      {"VekCrashLogEnable", 0x0F},
      {"VekCrashLogOnAllResetEnable", 0x10}, {"VekCrashLogClearEnable", 0x11},
      {"VekCrashLogReArmEnable", 0x12},
  };
  for (const auto &[name, offset] : fields) {
    SCOPED_TRACE(name);
    const Scenario s = Load(std::string("Policy: {") + name + ": 0xA5}\n");
    // Starts from the default bytes and changes one, then compares the whole array, so a key that
    // writes to a wrong or a second offset fails. 0xA5 also shows that these keys take any byte
    // and not just 0 or 1.
    auto expected = sim::PolicyConfig{}.bytes;
    expected[offset] = 0xA5;
    EXPECT_EQ(s.platform.policy.bytes, expected);
  }
}

TEST(Loader, NumbersInHexDecimalAndBinary) {
  // Prefixes and hex digits may be in either case. The last two entries are the same number, the
  // largest that 64 bits hold, once in hex and once in decimal.
  const std::pair<const char *, uint64_t> cases[] = {
      {"0", 0},
      {"17", 17},
      {"0x1F", 0x1F},
      {"0XfF", 0xFF},
      {"0b101", 5},
      {"0B11111111", 0xFF},
      {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFFULL},
      {"18446744073709551615", 0xFFFFFFFFFFFFFFFFULL},
  };
  for (const auto &[text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Load(std::string("Processor: {TscStart: ") + text + "}\n").platform.processor.tscStart, value);
  }
}

TEST(Loader, EverySectionReachesItsField) {
  // One scenario gives nearly every section a value that differs from its default, so a key that
  // is read but stored in the wrong field shows up below. When you add a key, add it here and
  // check its field.
  const Scenario s = Load(R"yaml(
Description: "two sockets, late register access"
Policy: {Present: false, DataSize: 0x10}
ConfigHob: {Present: false}
HobList: {Present: false, RawHobs: [[0x03, 0, 0, 0], []]}
FerrinHostData:
  Preinstalled: true
  Hobs: {Block1: {Present: false}, Block2: {DataSize: 12}}
  Sockets: {2: {TrelmBarBase: 0xC0000000, ChopValid: 0, Chop: 3}}
StaticPointerTable: {Present: false, WorkaroundData: 0x1000, CpuAndRevisionInfo: 0x2000}
SystemInfo: {Present: true, SocketPresentBitmap: 0x5, PcieMmcfgBase: 0xE0000000, ChopSocketIndex: 2}
Pcd: {Present: false, PcdDebugLevelSelect: 7, PcdPcieMmcfgBase: 0x100000000}
DebugPrint: {Present: true, ProtocolRevision: 0x10000}
Arvex: {Present: false}
Processor:
  Signature: 0x806F3
  Msrs: {0x17: 0x0004000000000000, 0x128: 0}
  TscStart: 1000
Pmc:
  Commands:
    ON_ALL_RESET: {Mode: Busy, BusyPolls: 5, Error: true, ExtraStatusBits: 0x100, Reply: [1, 2, 3, 0xFFFFFFFF]}
    2: {Mode: Never}
PciConfig: {0x000A2004: 0x0006}
Csr: {1: {0x17120000: 0x12345678}}
Tpl: 16
Faults:
  FailPageAllocation: 2
  FailPoolAllocation: 1
  FailFreePages: 3
  FailInstall: [FerrinHostData, VekCrashLogRecordRegion, 0123abcd-89AB-CDEF-0123-456789abcdef]
  LocateNullInterface: [SystemInfo, FerrinHostData]
  AppearAfterRegisterAccesses: {Arvex: 3}
  LocateStatus: {Pcd: EFI_WARN_STALE_DATA, SystemInfo: 0x800000000000000E}
)yaml");
  const sim::PlatformConfig &p = s.platform;
  EXPECT_EQ(p.description, "two sockets, late register access");
  EXPECT_FALSE(p.policy.present);
  EXPECT_EQ(p.policy.dataSize, 0x10U);
  EXPECT_FALSE(p.configHobPresent);
  EXPECT_FALSE(p.hobListPresent);
  EXPECT_TRUE(p.ferrin.preinstalled);
  // Block0 is not named in the text, so it stays present and without a size of its own; Block1 and
  // Block2 land in entries 1 and 2.
  EXPECT_TRUE(p.ferrin.hobs[0].present);
  EXPECT_FALSE(p.ferrin.hobs[0].dataSize.has_value());
  EXPECT_FALSE(p.ferrin.hobs[1].present);
  EXPECT_EQ(p.ferrin.hobs[2].dataSize, std::optional<uint32_t>(12));
  EXPECT_EQ(p.ferrin.sockets[2].trelmBarBase, 0xC0000000U);
  EXPECT_EQ(p.ferrin.sockets[2].chopValid, 0);
  EXPECT_EQ(p.ferrin.sockets[2].chop, 3);
  EXPECT_EQ(p.ferrin.sockets[1].chopValid, 1);  // untouched socket keeps its default
  EXPECT_FALSE(p.staticPointerTable.present);
  EXPECT_EQ(p.staticPointerTable.workaroundData, 0x1000U);
  EXPECT_EQ(p.staticPointerTable.cpuAndRevisionInfo, 0x2000U);
  EXPECT_EQ(p.systemInfo.socketPresentBitmap, 0x5U);
  EXPECT_EQ(p.systemInfo.pcieMmcfgBase, 0xE0000000U);
  EXPECT_EQ(p.systemInfo.chopSocketIndex, 2);
  EXPECT_FALSE(p.pcd.present);
  EXPECT_EQ(p.pcd.debugLevelSelect, 7);
  EXPECT_EQ(p.pcd.pcieMmcfgBase, 0x100000000ULL);
  EXPECT_EQ(p.debugPrint.revision, 0x10000U);
  EXPECT_FALSE(p.arvex.present);
  EXPECT_EQ(p.processor.cpuidSignature, 0x806F3U);
  // Given MSRs join the default ones.
  const std::map<uint32_t, uint64_t> msrs = {{0x17, 0x0004000000000000ULL}, {0xCE, 0x1800}, {0x128, 0}};
  EXPECT_EQ(p.processor.msrs, msrs);
  EXPECT_EQ(p.processor.tscStart, 1000U);
  ASSERT_EQ(p.pmc.commands.size(), 2U);
  // A command may be keyed by name or by number: ON_ALL_RESET is stored under 5, while the entry
  // written as 2 stays 2.
  const auto &onAllReset = p.pmc.commands.at(5);
  EXPECT_EQ(onAllReset.mode, sim::PmcCommandBehaviour::Mode::BusyPolls);
  EXPECT_EQ(onAllReset.busyPolls, 5U);
  EXPECT_TRUE(onAllReset.error);
  EXPECT_EQ(onAllReset.extraStatusBits, 0x100U);
  EXPECT_EQ(onAllReset.reply, (std::array<uint32_t, 4>{1, 2, 3, 0xFFFFFFFF}));
  EXPECT_EQ(p.pmc.commands.at(2).mode, sim::PmcCommandBehaviour::Mode::NeverDone);
  // Only Mode is given for this command, so its error flag keeps the default.
  EXPECT_FALSE(p.pmc.commands.at(2).error);
  EXPECT_EQ(p.pciConfig, (std::map<uint64_t, uint32_t>{{0x000A2004, 0x0006}}));
  EXPECT_EQ(p.csrs, (std::map<uint8_t, std::map<uint32_t, uint32_t>>{{1, {{0x17120000, 0x12345678}}}}));
  EXPECT_EQ(p.tplAtEntry, 16U);
  EXPECT_EQ(p.faults.failPageAllocation, 2U);
  EXPECT_EQ(p.faults.failPoolAllocation, 1U);
  EXPECT_EQ(p.faults.failFreePages, 3U);
  EXPECT_EQ(p.faults.locateNullInterface, (std::vector<std::string>{"SystemInfo", "FerrinHostData"}));
  // An empty inner list is kept as a HOB of no bytes, not dropped.
  EXPECT_EQ(p.rawHobs, (std::vector<std::vector<uint8_t>>{{0x03, 0, 0, 0}, {}}));
  // Names stay as written, but a GUID is stored in upper case, so later comparisons need not care
  // how the scenario spelled it.
  EXPECT_EQ(p.faults.failInstall, (std::vector<std::string>{"FerrinHostData", "VekCrashLogRecordRegion",
                                                            "0123ABCD-89AB-CDEF-0123-456789ABCDEF"}));
  EXPECT_EQ(p.faults.appearAfterRegisterAccesses, (std::map<std::string, uint32_t>{{"Arvex", 3}}));
  // A status may be a name or a number. EFI_WARN_STALE_DATA becomes 5, a warning without the top
  // bit, and the number given for SystemInfo is kept as it is.
  EXPECT_EQ(p.faults.locateStatus,
            (std::map<std::string, uint64_t>{{"Pcd", 5}, {"SystemInfo", 0x800000000000000EULL}}));
}

TEST(Loader, WorkaroundsSectionReachesItsFields) {
  const sim::WorkaroundsConfig w = Load(R"yaml(
Workarounds:
  SettingsPlace: Hob
  Settings: [2, 0, 7]
  Record: Invalid
  CpuType: 13
  SteppingId: 9
  Revision: 0x2121
  RevisionIndex: 6
  Flag: 1
  Reserved0: 0xBEEF
  GateByte: 0x04
)yaml")
                                       .platform.workarounds;
  EXPECT_EQ(w.settingsPlace, sim::WorkaroundsConfig::Place::Hob);
  EXPECT_EQ(w.settings, (std::vector<uint8_t>{2, 0, 7}));
  EXPECT_EQ(w.record, sim::WorkaroundsConfig::Record::Invalid);
  EXPECT_EQ(w.cpuType, 13);
  EXPECT_EQ(w.steppingId, 9);
  EXPECT_EQ(w.revision, 0x2121);
  EXPECT_EQ(w.revisionIndex, 6);
  EXPECT_EQ(w.flag, 1);
  EXPECT_EQ(w.reserved0, 0xBEEF);
  EXPECT_EQ(w.gateByte, std::optional<uint8_t>(0x04));

  // A null gate byte leaves the optional empty, which is different from a gate byte of 0.
  EXPECT_EQ(Load("Workarounds: {SettingsPlace: Absent, Record: Absent, GateByte: ~}\n")
                .platform.workarounds.gateByte,
            std::nullopt);
  EXPECT_EQ(Load("Workarounds: {Record: Valid}\n").platform.workarounds.record,
            sim::WorkaroundsConfig::Record::Valid);
  // Each of these is just outside what its key takes: a word that names no Record state, a value
  // one above a byte and a value one above 16 bits.
  EXPECT_THROW(Load("Workarounds: {Record: Gone}\n"), ScenarioError);
  EXPECT_THROW(Load("Workarounds: {GateByte: 0x100}\n"), ScenarioError);
  EXPECT_THROW(Load("Workarounds: {Revision: 0x10000}\n"), ScenarioError);
}

TEST(Loader, NullMsrRemovesItFromThePlatform) {
  const Scenario s = Load("Processor: {Msrs: {0xCE: ~}}\n");
  EXPECT_EQ(s.platform.processor.msrs.count(0xCE), 0u);
  // Exactly one entry is gone, so the null removes the named MSR and leaves the other defaults
  // alone.
  EXPECT_EQ(s.platform.processor.msrs.size(), sim::PlatformConfig{}.processor.msrs.size() - 1);
}

TEST(Loader, ExpectSectionIsReadWithWhereEachItemStands) {
  const Scenario s = Load(R"yaml(Expect:
  Status: EFI_TIMEOUT
  Log:
    - "TollvaneEntryPoint "
    - {Pattern: "Status = EFI_TIMEOUT"}
  LogExcludes: ["Failed to get RAS RC Policy!"]
  Assertions:
    - "Policy != ((void *) 0)"
    - {Expression: "Config != ((void *) 0)", File: a.c, Line: 12}
  NoOtherAssertions: true
  Pmc:
    - {SubCommand: ON_ALL_RESET, Status: EFI_TIMEOUT, StatusReads: 100002, WriteBuffer: [0, 0, 0, 0], ReplyRead: false}
  Findings: none
  Counts: {mmio-write32: 5}
  Protocols: [FerrinHostData]
  TplAtExit: 4
)yaml");
  // Stops the test if the section is missing, because the next line dereferences the optional.
  ASSERT_TRUE(s.expect.has_value());
  const Expectations &x = *s.expect;
  ASSERT_TRUE(x.status.has_value());
  // EFI_TIMEOUT is error 18 with the top bit of a 64-bit status set.
  EXPECT_EQ(x.status->value, 0x8000000000000012ULL);
  EXPECT_EQ(x.status->where.keyPath, "Expect.Status");
  EXPECT_EQ(x.status->where.line, 2);
  ASSERT_EQ(x.log.size(), 2U);
  // A plain text in the list is a literal and a mapping with Pattern is a pattern. The trailing
  // space of the literal is part of what is expected.
  EXPECT_FALSE(x.log[0].isPattern);
  EXPECT_EQ(x.log[0].text, "TollvaneEntryPoint ");
  EXPECT_EQ(x.log[0].where.keyPath, "Expect.Log[0]");
  EXPECT_EQ(x.log[0].where.line, 4);
  EXPECT_TRUE(x.log[1].isPattern);
  EXPECT_EQ(x.log[1].where.line, 5);
  ASSERT_EQ(x.logExcludes.size(), 1U);
  ASSERT_TRUE(x.assertions.has_value());
  ASSERT_EQ(x.assertions->size(), 2U);
  // An assertion written as a bare text sets the expression only, and its file stays unset.
  EXPECT_FALSE((*x.assertions)[0].file.has_value());
  EXPECT_EQ((*x.assertions)[1].file, std::optional<std::string>("a.c"));
  EXPECT_EQ((*x.assertions)[1].line, std::optional<uint64_t>(12));
  EXPECT_TRUE(x.noOtherAssertions);
  ASSERT_TRUE(x.pmc.has_value());
  ASSERT_EQ(x.pmc->size(), 1U);
  EXPECT_EQ((*x.pmc)[0].subCommand, std::optional<uint8_t>(5));
  EXPECT_EQ((*x.pmc)[0].status, std::optional<uint64_t>(0x8000000000000012ULL));
  EXPECT_EQ((*x.pmc)[0].statusReads, std::optional<uint32_t>(100002));
  // The word none gives a list that is set but empty, so expecting no findings can be told apart
  // from expecting nothing about them.
  ASSERT_TRUE(x.findings.has_value());
  EXPECT_TRUE(x.findings->empty());
  ASSERT_EQ(x.counts.size(), 1U);
  EXPECT_EQ(x.counts[0].kind, "mmio-write32");
  EXPECT_EQ(x.counts[0].count, 5U);
  EXPECT_EQ(x.protocols, std::optional<std::vector<std::string>>({"FerrinHostData"}));
  EXPECT_EQ(x.tplAtExit, std::optional<uint64_t>(4));
}

TEST(Loader, FileErrorsNameTheFileAndFileNamesResolveAgainstItsDirectory) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "tollvane-loader-test";
  std::filesystem::create_directories(dir);
  const auto path = dir / "bad.yaml";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the loader opens the file.
  std::ofstream(path) << "Tpl: 4\nPolicy:\n  Present: maybe\n";
  try {
    LoadScenarioFile(path);
    FAIL() << "accepted";
  } catch (const ScenarioError &error) {
    EXPECT_EQ(std::string(error.what()),
              path.string() + ":3:12: Policy.Present: expected true or false, found 'maybe'");
  }
  std::ofstream(path) << "Tpl: 8\n";
  const Scenario s = LoadScenarioFile(path);
  EXPECT_EQ(s.platform.tplAtEntry, 8U);
  // A relative name is joined to the directory of the scenario file, not to the working directory;
  // an absolute name is returned unchanged.
  EXPECT_EQ(s.Resolve("dumps/socket0.bin"), dir / "dumps/socket0.bin");
  EXPECT_EQ(s.Resolve("/abs/x.bin"), std::filesystem::path("/abs/x.bin"));
  EXPECT_THROW(LoadScenarioFile(dir / "missing.yaml"), ScenarioError);
}

TEST(Loader, EmbeddedDefaultIsTheSampleFileAndLoads) {
  // Opened as binary so that the comparison is byte for byte, without line ends being translated.
  // A change to default.yaml must therefore reach the embedded text too.
  std::ifstream in(TOLLVANE_SOURCE_DIR "/scenarios/default.yaml", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(EmbeddedDefaultScenarioText(), text.str());
  const Scenario s = LoadScenarioText(EmbeddedDefaultScenarioText(), kEmbeddedDefaultName);
  EXPECT_FALSE(s.platform.description.empty());
}

}  // namespace
}  // namespace tollvane::scenario
