// The scenario loader's refusals: each names the file, line, column and key path and says what is
// wrong: unknown keys with the closest known one, values of the wrong type or out of range, and
// hostile input (malformed YAML, tags, deep nesting, alias bombs, texts beyond their limits,
// invalid UTF-8).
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

using testing_support::RefusedCase;

// Checks that the scenario loader refuses bad input and reports the right place and wording. One
// parameterized test serves two lists of RefusedCase rows: Loader holds mistakes in keys, values
// and expectations, and Hostile holds malformed, oversized or self-multiplying input. Each row
// goes to ExpectRefused, which loads the text and compares the caught ScenarioError with the row.
// The functions between the two lists build the longer hostile texts while the rows are being
// made, before any test body runs. Rows share no state, so their order does not matter, but their
// expected lines and columns depend on the exact spelling of the text.
class Refused : public testing::TestWithParam<RefusedCase> {};

// The single body for both lists. Only ScenarioError is caught in the helper, so any other
// exception type leaves this body and the test fails. The helper's comparisons are EXPECT checks,
// so one run shows every field that differs. A failure is located in the shared header, which
// makes the case name in the test's title the way back to the row.
TEST_P(Refused, NamesFileLineColumnKeyPathAndWhatIsWrong) { testing_support::ExpectRefused(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Loader, Refused,
    testing::Values(
        RefusedCase{"UnknownTopKeySuggestsClosest", "Polcy: {}\n", 1, 1, "Polcy",
                    "unknown key 'Polcy'; did you mean 'Policy'?"},
        RefusedCase{"UnknownNestedKeySuggestsClosest", "Policy:\n  CpuCrashLogEnabel: 1\n", 2, 3,
                    "Policy.CpuCrashLogEnabel",
                    "unknown key 'CpuCrashLogEnabel'; did you mean 'CpuCrashLogEnable'?"},
        RefusedCase{"UnknownKeyFarFromAllListsThem", "ConfigHob: {Colour: 1}\n", 1, 13, "ConfigHob.Colour",
                    "unknown key 'Colour'; known keys: Present"},
        RefusedCase{"NumberWhereBoolean", "Policy:\n  Present: 1\n", 2, 12, "Policy.Present",
                    "expected true or false, found '1'"},
        RefusedCase{"NothingWhereNumberIsShownAtItsKey", "Policy:\n  DataSize:\nTpl: 4\n", 2, 3,
                    "Policy.DataSize", "expected a number, found nothing"},
        RefusedCase{"ScalarWhereMapping", "Policy: 5\n", 1, 9, "Policy", "expected a mapping, found '5'"},
        RefusedCase{"QuotedNumber", "Tpl: \"4\"\n", 1, 6, "Tpl",
                    "expected a number, found the quoted text \"4\""},
        RefusedCase{"TextWhereNumber", "SystemInfo: {SocketPresentBitmap: five}\n", 1, 35,
                    "SystemInfo.SocketPresentBitmap",
                    "expected a number (decimal, 0x hex or 0b binary), found 'five'"},
        RefusedCase{"ListWhereNumber", "Tpl: [4]\n", 1, 6, "Tpl", "expected a number, found a list"},
        RefusedCase{"ListWhereText", "Description: [a]\n", 1, 14, "Description",
                    "expected a text, found a list"},
        RefusedCase{"ByteOutOfRange", "Policy:\n  CpuCrashLogEnable: 0x1FF\n", 2, 22,
                    "Policy.CpuCrashLogEnable", "0x1FF is out of range (at most 0xFF)"},
        RefusedCase{"BinaryOutOfRange", "Pcd: {PcdDebugLevelSelect: 0b100000000}\n", 1, 28,
                    "Pcd.PcdDebugLevelSelect", "0b100000000 is out of range (at most 0xFF)"},
        RefusedCase{"Beyond64Bits", "Processor: {TscStart: 0x10000000000000000}\n", 1, 23,
                    "Processor.TscStart", "0x10000000000000000 is out of range (at most 0xFFFFFFFFFFFFFFFF)"},
        RefusedCase{"NegativeNumber", "Tpl: -1\n", 1, 6, "Tpl",
                    "expected a number (decimal, 0x hex or 0b binary)..."},
        RefusedCase{"HobDataBeyondWhatAHobCarries", "FerrinHostData: {Hobs: {Block1: {DataSize: 0xFFE1}}}\n",
                    1, 44, "FerrinHostData.Hobs.Block1.DataSize", "0xFFE1 is out of range (at most 0xFFE0)"},
        RefusedCase{"TplAboveHighLevel", "Tpl: 32\n", 1, 6, "Tpl", "32 is out of range (at most 0x1F)"},
        RefusedCase{"SocketBeyondSeven", "Csr:\n  8: {0x17120000: 1}\n", 2, 3, "Csr.8",
                    "8 is out of range (at most 0x7)"},
        // A CPU entry's socket and entry are 0-7 each: 8.0 and 0.8 name no entry (not 64 and 8).
        RefusedCase{
            "CpuEntrySocketBeyondSeven", "Expect:\n  CpuRecordRegions: {Entries: {8.0: {Empty: true}}}\n", 2,
            32, "Expect.CpuRecordRegions.Entries.8.0",
            "expected SOCKET.ENTRY with a socket and an entry of 0-7 each, or an index 0-63, found '8.0'"},
        RefusedCase{
            "CpuEntryEntryBeyondSeven", "Expect:\n  CpuRecordRegions: {Entries: {0.8: {Empty: true}}}\n", 2,
            32, "Expect.CpuRecordRegions.Entries.0.8",
            "expected SOCKET.ENTRY with a socket and an entry of 0-7 each, or an index 0-63, found '0.8'"},
        RefusedCase{"DuplicateKey", "Policy:\n  Present: true\n  Present: false\n", 3, 3, "Policy.Present",
                    "duplicate key 'Present' (first given at line 2)"},
        RefusedCase{"DuplicateTopKey", "Tpl: 4\nPcd: {}\nTpl: 8\n", 3, 1, "Tpl",
                    "duplicate key 'Tpl' (first given at line 1)"},
        RefusedCase{"DuplicateNumberSpelledTwoWays", "Processor:\n  Msrs: {0xCE: 1, 206: 2}\n", 2, 19,
                    "Processor.Msrs.206", "duplicate key '206' (first given at line 2)"},
        RefusedCase{"DuplicateSubCommandByNameAndNumber",
                    "Pmc:\n  Commands:\n    ON_ALL_RESET: {Mode: Done}\n    5: {Mode: Never}\n", 4, 5,
                    "Pmc.Commands.5", "duplicate key '5' (first given at line 3)"},
        RefusedCase{"OctalLookingNumber", "Tpl: 010\n", 1, 6, "Tpl",
                    "'010' looks like an octal number, which is ambiguous: write it without the leading 0, "
                    "or in hex"},
        RefusedCase{"OctalLookingKey", "PciConfig: {0100: 1}\n", 1, 13, "PciConfig.0100",
                    "'0100' looks like an octal..."},
        RefusedCase{"MalformedYaml", "Policy: [1, 2\nTpl: 4\n", 2, 4, "", "malformed YAML: ..."},
        RefusedCase{"TwoDocuments", "Tpl: 4\n---\nTpl: 5\n", 2, 1, "",
                    "a scenario is one YAML document; a second one starts here"},
        RefusedCase{"TopLevelNotMapping", "- Tpl\n", 1, 1, "", "expected a mapping, found a list"},
        RefusedCase{"UnalignedPciAddress", "PciConfig: {0x000A2002: 5}\n", 1, 25, "PciConfig.0x000A2002",
                    "the address 0xA2002 is not DWORD aligned"},
        RefusedCase{"PciAddressBeyondSegmentAddress", "PciConfig: {0x10000000: 5}\n", 1, 13,
                    "PciConfig.0x10000000", "0x10000000 is out of range (at most 0xFFFFFFF)"},
        RefusedCase{"UnknownSubCommand", "Pmc: {Commands: {RESET: {}}}\n", 1, 18, "Pmc.Commands.RESET",
                    "unknown PMC sub-command 'RESET' (DISCOVERY, DISABLE, CLEAR, ON_ALL_RESET, REARM, or a "
                    "number 0-15)"},
        RefusedCase{"SubCommandBeyondField", "Pmc: {Commands: {16: {}}}\n", 1, 18, "Pmc.Commands.16",
                    "16 is out of range (at most 0xF)"},
        RefusedCase{"UnknownMode", "Pmc: {Commands: {CLEAR: {Mode: Slow}}}\n", 1, 32,
                    "Pmc.Commands.CLEAR.Mode", "unknown mode 'Slow' (Done, Busy or Never)"},
        RefusedCase{"BusyPollsWithoutBusyMode", "Pmc: {Commands: {CLEAR: {Mode: Never, BusyPolls: 3}}}\n", 1,
                    39, "Pmc.Commands.CLEAR.BusyPolls", "BusyPolls applies only with Mode: Busy"},
        RefusedCase{"ExtraStatusBitsOverlapBusyAndError",
                    "Pmc: {Commands: {CLEAR: {ExtraStatusBits: 0x3}}}\n", 1, 43,
                    "Pmc.Commands.CLEAR.ExtraStatusBits",
                    "bits 0 (busy) and 1 (error) are set by Mode and Error, not here"},
        RefusedCase{"ReplyWithThreeDwords", "Pmc: {Commands: {DISCOVERY: {Reply: [1, 2, 3]}}}\n", 1, 37,
                    "Pmc.Commands.DISCOVERY.Reply", "expected a list of 4 DWORDs, found 3 values"},
        RefusedCase{"UnknownProtocolInFault", "Faults: {FailInstall: [FerrinHostDta]}\n", 1, 24,
                    "Faults.FailInstall[0]",
                    "unknown protocol 'FerrinHostDta' (DebugPrint, Pcd, SystemInfo, Arvex, ..."},
        RefusedCase{"MalformedGuidInFault", "Faults: {FailInstall: [0123ABCD-89AB-CDEF-0123-456789ABCDE]}\n",
                    1, 24, "Faults.FailInstall[0]",
                    "unknown protocol '0123ABCD-89AB-CDEF-0123-456789ABCDE' (DebugPrint, ..."},
        RefusedCase{"ProtocolListedTwice", "Faults: {FailInstall: [Pcd, Pcd]}\n", 1, 29,
                    "Faults.FailInstall[1]", "'Pcd' is listed twice"},
        RefusedCase{"NullInterfaceListedTwice", "Faults: {LocateNullInterface: [Arvex, Arvex]}\n", 1, 39,
                    "Faults.LocateNullInterface[1]", "'Arvex' is listed twice"},
        // A lookup fault names the driver's own protocols by name (the companion and the consumer
        // look them up), but no protocol by its GUID: a lookup by a known GUID goes by its name.
        RefusedCase{
            "LookupFaultByGuid", "Faults: {LocateStatus: {01234567-89AB-CDEF-0123-456789ABCDEF: 0x1}}\n", 1,
            25, "Faults.LocateStatus.01234567-89AB-CDEF-0123-456789ABCDEF",
            "unknown protocol '01234567-89AB-CDEF-0123-456789ABCDEF' (DebugPrint, Pcd, SystemInfo, Arvex, "
            "FerrinHostData, CpuCrashLogRecordRegion, VekCrashLogRecordRegion)"},
        RefusedCase{"InstallFaultOfAnUnknownProtocol", "Faults: {FailInstall: [Acpi]}\n", 1, 24,
                    "Faults.FailInstall[0]",
                    "unknown protocol 'Acpi' (DebugPrint, Pcd, SystemInfo, Arvex, FerrinHostData, "
                    "CpuCrashLogRecordRegion, VekCrashLogRecordRegion, or a GUID such as "
                    "01234567-89AB-CDEF-0123-456789ABCDEF)"},
        RefusedCase{"LookupFaultOfAnUnknownProtocol",
                    "Faults: {LocateNullInterface: [CpuCrashLogRecordRegio]}\n", 1, 32,
                    "Faults.LocateNullInterface[0]", "unknown protocol 'CpuCrashLogRecordRegio' (..."},
        RefusedCase{"RawHobByteOutOfRange", "HobList: {RawHobs: [[1, 0x100]]}\n", 1, 25,
                    "HobList.RawHobs[0][1]", "0x100 is out of range (at most 0xFF)"},
        RefusedCase{"RawHobNotAList", "HobList: {RawHobs: [5]}\n", 1, 21, "HobList.RawHobs[0]",
                    "expected a list of bytes, found '5'"},
        RefusedCase{"DriverProtocolCannotAppearLate",
                    "Faults: {AppearAfterRegisterAccesses: {CpuCrashLogRecordRegion: 1}}\n", 1, 40,
                    "Faults.AppearAfterRegisterAccesses.CpuCrashLogRecordRegion", "unknown protocol..."},
        RefusedCase{"UnknownStatusName", "Faults: {LocateStatus: {Arvex: EFI_NOPE}}\n", 1, 32,
                    "Faults.LocateStatus.Arvex",
                    "unknown status 'EFI_NOPE' (a name such as EFI_NOT_FOUND, or a number)"},
        RefusedCase{"MistypedStatusName", "Faults: {LocateStatus: {Arvex: EFI_TIMOUT}}\n", 1, 32,
                    "Faults.LocateStatus.Arvex", "unknown status 'EFI_TIMOUT'; did you mean 'EFI_TIMEOUT'?"},
        RefusedCase{"MistypedExpectedStatus", "Expect: {Status: efi_sucess}\n", 1, 18, "Expect.Status",
                    "unknown status 'efi_sucess'; did you mean 'EFI_SUCCESS'?"},
        RefusedCase{"ExpectUnknownKey", "Expect: {Stauts: EFI_SUCCESS}\n", 1, 10, "Expect.Stauts",
                    "unknown key 'Stauts'; did you mean 'Status'?"},
        RefusedCase{"ExpectBadPattern", "Expect:\n  Log:\n    - {Pattern: \"a(b\"}\n", 3, 17,
                    "Expect.Log[0].Pattern", "bad pattern: ..."},
        RefusedCase{"ExpectLogLineNeedsTextOrPattern", "Expect:\n  Log:\n    - {Level: DEBUG_INFO}\n", 3, 7,
                    "Expect.Log[0]",
                    "expected a text, or a mapping with one of Text and Pattern (and optionally Level)"},
        RefusedCase{"ExpectLogLineWithTextAndPattern", "Expect:\n  Log:\n    - {Text: a, Pattern: b}\n", 3, 7,
                    "Expect.Log[0]",
                    "expected a text, or a mapping with one of Text and Pattern (and optionally Level)"},
        RefusedCase{"ExpectUnknownLevel", "Expect:\n  Log:\n    - {Text: a, Level: DEBUG_WARN}\n", 3, 24,
                    "Expect.Log[0].Level",
                    "unknown message level 'DEBUG_WARN' (DEBUG_INIT, DEBUG_INFO, DEBUG_ERROR, or a number)"},
        RefusedCase{"ExpectAssertionWithoutExpression", "Expect:\n  Assertions:\n    - {File: a.c}\n", 3, 7,
                    "Expect.Assertions[0]", "an assertion needs its Expression"},
        RefusedCase{"ExpectUnknownAccessKind", "Expect: {Counts: {mmio-reads32: 0}}\n", 1, 19,
                    "Expect.Counts.mmio-reads32",
                    "unknown access kind 'mmio-reads32' (mmio-read32, mmio-write32, ..."},
        RefusedCase{"ExpectFindingsWord", "Expect: {Findings: nothing}\n", 1, 20, "Expect.Findings",
                    "expected none or a list, found 'nothing'"}),
    [](const testing::TestParamInfo<RefusedCase> &Info) { return std::string(Info.param.name); });

// Input built to hang, exhaust or mislead a YAML reader: each is refused at once, as one line
// naming its place.
std::string AliasBomb() {
  // Ten levels of nine aliases each: 9^10 copies if every alias were expanded.
  std::string text = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'j'; ++level) {
    // The subtraction promotes to int, hence the cast back to char; level 'b' gives "a". An alias
    // may only name an anchor that came earlier, so a level can refer to its predecessor but not
    // to itself or a later one.
    const std::string previous(1, static_cast<char>(level - 1));
    // Starting from a std::string makes every + in the chain an append. With ": &" + level on its
    // own, the char would be added to a pointer instead. For level 'b' this writes "b: &b [",
    // where &b is the anchor that the next pass repeats.
    text += std::string(1, level) + ": &" + level + " [";
    // The first alias goes in without a separator and the other eight with ", " before them, so
    // level 'b' reads "*a, *a, ..." with nine aliases and no empty item. An empty item could make
    // the text malformed, and it would then be refused for the wrong reason.
    for (int i = 0; i < 9; ++i) text += (i ? ", *" : "*") + previous;
    text += "]\n";
  }
  // The result is ten lines and a little over 400 bytes. Its length alone gives no hint of its
  // expanded size, so the loader has to count the values behind the aliases.
  return text;
}

// A "billion laughs" within the node limit: a 4000-byte text, a list of a hundred copies of it,
// then copies of that list; their texts would reach gigabytes long before the nodes run out.
std::string AliasesOfLongTexts() {
  std::string text = "a: &a \"" + std::string(4000, 'l') + "\"\nb: &b [*a";
  // Counting starts at 1 because the first *a is already written: 1 + 99 = 100 aliases. One copy
  // of b therefore stands for 100 * 4000 = 400,000 bytes.
  for (int i = 1; i < 100; ++i) text += ", *a";
  text += "]\nc: [*b";
  // Makes 1 + 89 = 90 copies of b, which is 36,000,000 bytes of text against a limit of
  // 16,777,216. Each further alias takes four characters, so the expected column 161 = 5 + 39 * 4
  // is the 40th *b. Changing the separator, the names or the text length means working out that
  // column again.
  for (int i = 1; i < 90; ++i) text += ", *b";
  // Expanded, c holds 90 lists of 100 texts, about 9,000 values and far below the limit of
  // 1,000,000. That leaves the byte total as the limit that must refuse this text, which is itself
  // under 5,000 bytes long.
  return text + "]\n";
}

// "a" and a hundred two-byte characters.
std::string AccentedKey() {
  // The single one-byte letter puts every two-byte character at an odd offset. Without it, a cut
  // at 64 bytes would fall exactly between two characters and the case would no longer show that
  // shortening respects them.
  std::string key = "a";
  // Each pass adds the two UTF-8 bytes of one character, so the key is 1 + 100 * 2 = 201 bytes,
  // the size quoted in the expected message. That is under the 256-byte key limit, so the key is
  // refused as unknown and not as too long. The 32nd character takes bytes 63 and 64 counted from
  // 0, so a 64-byte cut would split it, and the shortened text keeps 1 + 31 * 2 = 63 bytes.
  for (int i = 0; i < 100; ++i) key += "\xC3\xA9";
  // The row calls this twice, for the YAML text and for the key path. The path must carry the
  // whole key, while the message shows only the shortened one.
  return key;
}

// Refusals about YAML syntax, tags, aliases or size limits mostly carry an empty key path, even
// where the keys are unknown too, as in AliasBomb. In the nesting case the first bracket is at
// column 6 and the top mapping is already one level, so the 32nd bracket, at column 37, opens
// level 33. Escapes pass through two readers: "\\0" here is \0 in YAML, a NUL byte. In the UTF-8
// cases 0xC3 needs a continuation byte and 0x28 is not one, so the column is that of the 0x28.
// Messages are plain pointers, so they must be literals, not built strings.
INSTANTIATE_TEST_SUITE_P(
    Hostile, Refused,
    testing::Values(
        RefusedCase{"SingleComma", ",", 1, 1, "", "malformed YAML: ..."},
        RefusedCase{"CommaAfterDocumentEnd", "...\n,", 1, 1, "", "malformed YAML: ..."},
        RefusedCase{
            "UnterminatedQuoteAtEnd", "Tpl: 4\nDescription: \"abc\nPcd: {Present: false}\n", 4, 1, "",
            "malformed YAML: found unexpected end of stream while scanning a quoted scalar that began at "
            "line 2, column 14"},
        RefusedCase{"TaggedNumber", "Tpl: !!str 4\n", 1, 6, "",
                    "tags (tag:yaml.org,2002:str) are not supported: a value's type comes from its key"},
        RefusedCase{"TaggedMapping", "Policy: !local {}\n", 1, 9, "", "tags (!local) are not supported..."},
        RefusedCase{"NestingBeyondTheLimit", "Tpl: " + std::string(1000, '['), 1, 37, "",
                    "nesting deeper than 32 levels is not supported"},
        RefusedCase{"AliasBomb", AliasBomb(), 6, 4, "",
                    "more than 1000000 values in one scenario (aliases counted with every copy) are not "
                    "supported"},
        RefusedCase{"AliasesOfLongTexts", AliasesOfLongTexts(), 3, 161, "",
                    "more than 16777216 bytes of keys and texts in one scenario (aliases counted with every "
                    "copy) are not supported"},
        RefusedCase{"NulInACopysFileName",
                    "Expect:\n  VekRecordRegions:\n    Entries: {0: {File: \"r.bin\\0\"}}\n", 3, 25,
                    "Expect.VekRecordRegions.Entries.0.File",
                    "the file name 'r.bin\\x00' holds a NUL byte (after byte 5), which no file name can"},
        RefusedCase{"AliasWithoutAnchor", "Tpl: *x\n", 1, 6, "", "the alias *x names no anchor before it"},
        RefusedCase{"KeyBeyondTheLimit", std::string(300, 'K') + ": 1\n", 1, 1, "",
                    "a key of 300 bytes is longer than the limit of 256 bytes"},
        RefusedCase{"TextBeyondTheLimit", "Description: " + std::string(5000, 'd') + "\n", 1, 14, "",
                    "a value of 5000 bytes is longer than the limit of 4096 bytes"},
        RefusedCase{
            "LongUnknownKeyGetsNoSuggestion", std::string(200, 'P') + ": 1\n", 1, 1, std::string(200, 'P'),
            "unknown key 'PPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPPP... (200 bytes)'; "
            "known keys: Description Policy ..."},
        RefusedCase{
            "PatternBeyondTheLimit", "Expect: {Log: [{Pattern: \"" + std::string(1100, 'p') + "\"}]}\n", 1,
            26, "Expect.Log[0].Pattern", "a pattern of 1100 bytes is longer than the limit of 1024 bytes"},
        RefusedCase{"PatternThatBacktracksElsewhere", "Expect: {Log: [{Pattern: \"(a)\\\\1\"}]}\n", 1, 26,
                    "Expect.Log[0].Pattern", "bad pattern: invalid escape sequence: \\1"},
        RefusedCase{"BlockTextWhereNumberStaysOneLine", "Tpl: |\n  4\n  5\n", 1, 6, "Tpl",
                    "expected a number, found the block text \"4\\n5\\n\""},
        RefusedCase{"ControlCharacterInKeyIsEscaped", "\"Po\\tlicy\": {}\n", 1, 1, "Po\\tlicy",
                    "unknown key 'Po\\tlicy'; did you mean 'Policy'?"},
        RefusedCase{"InvalidUtf8OnALaterLine", "Tpl: 4\nDescription: \"ab\xC3\x28\"\n", 2, 18, "",
                    "malformed YAML: invalid..."},
        RefusedCase{
            "LongUnknownKeyIsShortenedAtACharacter", AccentedKey() + ": 1\n", 1, 1, AccentedKey(),
            // 64 bytes would end inside the 32nd two-byte character: the text stops before it.
            "unknown key 'a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "... (201 bytes)'; known keys: ..."},
        RefusedCase{"InvalidUtf8", "Description: \"\xC3\x28\"\n", 1, 16, "", "malformed YAML: invalid..."}),
    [](const testing::TestParamInfo<RefusedCase> &Info) { return std::string(Info.param.name); });

}  // namespace
}  // namespace tollvane::scenario
