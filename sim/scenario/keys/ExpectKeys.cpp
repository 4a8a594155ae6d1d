// The keys of the Expect section: what a run must show.

#include <cctype>
#include <filesystem>

#include "sim/scenario/keys/KeyBuilders.h"

namespace tollvane::scenario::keys {

namespace {

/// The largest file of expected copy bytes: 16 MiB, the largest window a record can fill.
constexpr size_t kMaxCopyFileBytes = 16 * 1024 * 1024;

// The callbacks capture nothing, so what they share travels in the Context. An item's opening
// callback points a cursor (regionEntry, regions, logLine, assertion or pmcItem) at the new
// element, and the item's keys write through it. This one is valid only after RegionEntryKeys has
// opened an entry.
RecordRegionEntryExpectation &RegionEntry(Context &C) { return *C.regionEntry; }

/// The expected copy's bytes, begun by the first of Dwords and File; the other is refused.
std::vector<uint8_t> &ExpectedBytes(Context &C, const Value &V) {
  auto &entry = RegionEntry(C);
  // Only the first call engages the bytes and records their place; a later call for the same entry
  // returns the same buffer and keeps the first place.
  if (!entry.bytes) {
    entry.bytes.emplace();
    entry.bytesWhere = V.Where();
  }
  return *entry.bytes;
}

/// One entry of a record-region protocol: Empty, or what its copy holds.
Decl RegionEntryKeys() {
  return Section(
      "", "",
      {
          Bool("Empty", "`false`", "the entry is empty (`BufferAddress` 0); otherwise it must be in use",
               [](Context &C, const Value &V) { RegionEntry(C).empty = V.flag; }),
          Number("Size", k32, "any", "`BufferSize`, the copy's length in bytes",
                 [](Context &C, const Value &V) { RegionEntry(C).size = static_cast<uint32_t>(V.number); }),
          Leaf("Sha256", Type::Text, "any", "the SHA-256 of the copy, 64 hex digits (either case)",
               [](Context &C, const Value &V) { RegionEntry(C).sha256 = Sha256Digest(V); }),
          List("Dwords", "list of 32-bit", "any", "the copy's exact contents, DWORD by DWORD (little endian)",
               Number("", k32, "", "",
                      [](Context &C, const Value &V) {
                        // The opening callback of Dwords has already engaged the bytes through
                        // ExpectedBytes, so an item may dereference them directly.
                        auto &bytes = *RegionEntry(C).bytes;
                        // Lowest byte first: 0x11223344 is appended as 44 33 22 11, so each DWORD
                        // adds exactly four bytes.
                        for (unsigned i = 0; i < 4; ++i)
                          bytes.push_back(static_cast<uint8_t>(V.number >> (8 * i)));
                      }),
               [](Context &C, const Value &V) { ExpectedBytes(C, V); }),
          Leaf("File", Type::Text, "any",
               "a binary file of the copy's exact contents, relative to the scenario's directory (a file "
               "`--dump` wrote replays)",
               [](Context &C, const Value &V) {
                 // The file is read under the 16 MiB limit before the entry's bytes are touched.
                 // Its contents then replace the buffer, whereas Dwords appends to it; mixing the
                 // two would make the result depend on key order, which is why the closing
                 // callback refuses the pair.
                 const std::string bytes = ReadInputFile(C, V, kMaxCopyFileBytes, "a copy's contents").bytes;
                 ExpectedBytes(C, V).assign(bytes.begin(), bytes.end());
               }),
      },
      [](Context &C, const Value &V) {
        // Appending may move earlier entries, so the cursor is taken again from the back each
        // time. The index comes from the key the entry stands under in Entries, not from its
        // position: an entry written first under key 5 gets index 5.
        C.regions->entries.push_back({});
        C.regionEntry = &C.regions->entries.back();
        C.regionEntry->where = V.Where();
        C.regionEntry->index = static_cast<uint32_t>(C.LastKey());
      },
      [](Context &C, const Value &V) {
        // These checks compare keys with each other, so they wait until the whole entry has been
        // read, whatever the order of its keys.
        if (V.Given("Dwords") != nullptr && V.Given("File") != nullptr) {
          V.FailAtKey("File", "give the contents either as Dwords or as a File, not both");
        }
        // Only `Empty: true` excludes the other keys; `Empty: false` may stand beside them. The
        // error is placed at the first offending key in the order of this list, not in the order
        // of the file.
        if (RegionEntry(C).empty) {
          for (const char *key : {"Size", "Sha256", "Dwords", "File"}) {
            if (V.Given(key) != nullptr) V.FailAtKey(key, "an entry that is Empty has no copy to describe");
          }
        }
      });
}

/// What the consumer must find in a record-region protocol; Begin picks the expectation to fill,
/// KeyType, KeyMax, Placeholder and KeyText describe the keys of its entries.
Decl RecordRegions(std::string_view Name, std::string_view Meaning, Apply Begin, Type KeyType,
                   uint64_t KeyMax, std::string_view Placeholder, std::string_view KeyText) {
  // The keys write through C.regions and never name a protocol, so one declaration serves both the
  // CPU and the chipset regions. Begin has to set that pointer before any of them is read.
  return Section(
      Name, Meaning,
      {
          Bool("Installed", "not checked", "the consumer finds the protocol (`false`: its lookup finds none)",
               [](Context &C, const Value &V) {
                 C.regions->installed = V.flag;
                 C.regions->installedWhere = V.Where();
               }),
          Entries("Entries", KeyType, KeyMax, Placeholder, KeyText, "not checked",
                  "what each entry named holds (the protocol must be installed); an entry given with none "
                  "of the keys below must be in use",
                  RegionEntryKeys()),
          Bool("NoOtherEntries", "`false`", "every entry that `Entries` does not name is empty",
               [](Context &C, const Value &V) {
                 C.regions->noOtherEntries = V.flag;
                 C.regions->noOtherEntriesWhere = V.Where();
               }),
      },
      Begin);
}

/// A log line: a text, or {Text | Pattern, Level}. Begin adds the line to its list.
Decl LogLine(Apply Begin) {
  // The keys write through C.logLine, which Begin must point at a freshly added line. That is how
  // Log and LogExcludes share this declaration while filling different lists.
  Decl d =
      Section("", "",
              {
                  Leaf("Text", Type::Text, "", "the message's exact text",
                       [](Context &C, const Value &V) { C.logLine->text = V.text; }),
                  Leaf("Pattern", Type::Pattern, "", "an RE2 pattern searched in the whole message",
                       [](Context &C, const Value &V) {
                         // text receives the pattern as written, the same field an exact message
                         // uses, so isPattern is what tells the two apart.
                         C.logLine->isPattern = true;
                         C.logLine->text = V.text;
                         C.logLine->pattern = V.pattern;
                       }),
                  Leaf("Level", Type::Level, "any", "the level the message was printed at",
                       [](Context &C, const Value &V) { C.logLine->level = V.number; }),
              },
              Begin, [](Context &, const Value &V) {
                // The two null tests are equal when both keys are given or both are missing, and
                // either case fails. With Text alone the comparison is false == true, which
                // passes. A line written as a bare text is no mapping and skips the check.
                if (V.node.IsMapping() && (V.Given("Text") == nullptr) == (V.Given("Pattern") == nullptr)) {
                  V.Fail("expected a text, or a mapping with one of Text and Pattern (and optionally Level)");
                }
              });
  // Lets a bare text stand for the mapping: `- hello` is read as if it were `- {Text: hello}`.
  d.shorthand = "Text";
  return d;
}

Decl Assertion() {
  Decl d = Section(
      "", "",
      {
          Leaf("Expression", Type::Text, "", "the report's expression text",
               [](Context &C, const Value &V) { C.assertion->expression = V.text; }),
          Leaf("File", Type::Text, "any", "the file, as the report gives it",
               [](Context &C, const Value &V) { C.assertion->file = V.text; }),
          Number("Line", k32, "any", "the line",
                 [](Context &C, const Value &V) { C.assertion->line = V.number; }),
      },
      [](Context &C, const Value &V) {
        // Needs the list that the Assertions key engages in its own opening callback. The cursor
        // is refreshed after each push because the push may move earlier elements.
        C.Expect().assertions->push_back({});
        C.assertion = &C.Expect().assertions->back();
        C.assertion->where = V.Where();
      },
      [](Context &, const Value &V) {
        // Only the mapping form can lack the expression; in the short form the bare text is itself
        // the Expression.
        if (V.node.IsMapping() && V.Given("Expression") == nullptr) {
          V.Fail("an assertion needs its Expression");
        }
      });
  d.shorthand = "Expression";
  return d;
}

// A key left out leaves its field of the new item untouched, which stands for "any"; an empty
// mapping thus still adds one transaction to the exact sequence.
Decl PmcTransaction() {
  return Section(
      "", "",
      {
          Leaf("SubCommand", Type::SubCommand, "any", "the sub-command sent",
               [](Context &C, const Value &V) { C.pmcItem->subCommand = static_cast<uint8_t>(V.number); }),
          Leaf("Status", Type::Status, "any",
               "the status the driver can derive from the mailbox (`EFI_SUCCESS`, `EFI_DEVICE_ERROR` or "
               "`EFI_TIMEOUT`)",
               [](Context &C, const Value &V) { C.pmcItem->status = V.number; }),
          Number(
              "StatusReads", k32, "any", "status-register reads of the transaction",
              [](Context &C, const Value &V) { C.pmcItem->statusReads = static_cast<uint32_t>(V.number); }),
          Leaf("WriteBuffer", Type::Dwords4, "any", "the four request DWORDs",
               [](Context &C, const Value &V) { C.pmcItem->writeBuffer = V.dwords; }),
          Bool("ReplyRead", "any", "whether the reply registers were read",
               [](Context &C, const Value &V) { C.pmcItem->replyRead = V.flag; }),
      },
      [](Context &C, const Value &V) {
        // The Pmc key has engaged the list by now. Every item is appended, in file order, because
        // the order of the commands is part of what is expected.
        C.Expect().pmc->push_back({});
        C.pmcItem = &C.Expect().pmc->back();
        C.pmcItem->where = V.Where();
      });
}

}  // namespace

Decl ExpectKeys() {
  Decl expect = Section(
      "Expect", "what the run must show",
      {
          Leaf("Status", Type::Status, "", "the entry returned it",
               [](Context &C, const Value &V) {
                 C.Expect().status = StatusExpectation{V.Where(), V.number};
               }),
          List("Log", "list of messages", "", "each appears, in this order (other messages may come between)",
               LogLine([](Context &C, const Value &V) {
                 // Unlike Assertions or Pmc, this list needs no engaging first: a line can be
                 // added directly, and emplace_back returns the element the cursor must point at.
                 C.logLine = &C.Expect().log.emplace_back();
                 C.logLine->where = V.Where();
               }),
               [](Context &C, const Value &V) { C.Expect().logWhere = V.Where(); }),
          Bool(
              "NoOtherLog", "`false`",
              "every log message is one that `Log` matched: the log is exactly the `Log` list (`true` alone: "
              "no message at all)",
              [](Context &C, const Value &V) {
                C.Expect().noOtherLogWhere = V.Where();
                C.Expect().noOtherLog = V.flag;
              }),
          List("LogExcludes", "list of messages", "", "none appears anywhere",
               LogLine([](Context &C, const Value &V) {
                 // The same cursor as for Log, aimed at another list; the keys of LogLine cannot
                 // tell which one they fill.
                 C.logLine = &C.Expect().logExcludes.emplace_back();
                 C.logLine->where = V.Where();
               })),
          List(
              "Assertions", "`none` or list of reports", "", "each report appears, in this order",
              Assertion(),
              [](Context &C, const Value &V) {
                C.Expect().assertionsWhere = V.Where();
                // `none` and a missing key must stay distinct: an engaged empty list expects no
                // reports, a disengaged one sets no expectation. The other lists that accept
                // `none` (Pmc, Findings and Protocols) follow the same rule.
                C.Expect().assertions.emplace();
              },
              true),
          Bool("NoOtherAssertions", "`false`",
               "no report beyond those in `Assertions` (`true` alone: no report at all)",
               [](Context &C, const Value &V) {
                 C.Expect().noOtherAssertionsWhere = V.Where();
                 C.Expect().noOtherAssertions = V.flag;
               }),
          List(
              "Pmc", "`none` or list of transactions", "", "exactly these PMC commands were sent, in order",
              PmcTransaction(),
              [](Context &C, const Value &V) {
                C.Expect().pmcWhere = V.Where();
                // Engaged before any item is read, since PmcTransaction dereferences the list to
                // append to it.
                C.Expect().pmc.emplace();
              },
              true),
          List(
              "Findings", "`none` or list of kinds", "",
              "each listed kind occurred, and no finding of another kind",
              Leaf("", Type::Text, "", "",
                   [](Context &C, const Value &V) { C.Expect().findings->push_back(V.text); }),
              [](Context &C, const Value &V) {
                C.Expect().findingsWhere = V.Where();
                // The item callback above dereferences this list, so it has to exist before the
                // first kind is read.
                C.Expect().findings.emplace();
              },
              true),
          Entries("Counts", Type::AccessKind, 0, "KIND", "mapping access kind -> number", "",
                  "exactly that many accesses of the kind (a kind the run never made counts 0)",
                  Number("", k64, "", "",
                         [](Context &C, const Value &V) {
                           // The kind is taken from the name of the innermost key, the number from
                           // the value under it. Each pair is appended with its own place, so a
                           // count of 0 is a real expectation and not the same as leaving the kind
                           // out.
                           C.Expect().counts.push_back({V.Where(), C.ids.back().name, V.number});
                         })),
          List(
              "Protocols", "`none` or list of protocol names", "",
              "the driver installed exactly these, in this order",
              Leaf("", Type::Text, "", "",
                   [](Context &C, const Value &V) { C.Expect().protocols->push_back(V.text); }),
              [](Context &C, const Value &V) {
                C.Expect().protocolsWhere = V.Where();
                // Items append in file order, and the order of installation is checked along with
                // the names.
                C.Expect().protocols.emplace();
              },
              true),
          Number("TplAtExit", kTplHighLevel, "", "the TPL when the entry returned",
                 [](Context &C, const Value &V) {
                   C.Expect().tplAtExitWhere = V.Where();
                   C.Expect().tplAtExit = V.number;
                 }),
          RecordRegions(
              "CpuRecordRegions", "what a later boot component finds in the CPU record-region protocol",
              [](Context &C, const Value &V) {
                // emplace creates the expectation and returns a reference to it, so the shared
                // cursor can be set in one step. This must happen before the section's keys are
                // read, because all of them go through C.regions.
                C.regions = &C.Expect().cpuRecordRegions.emplace();
                C.regions->where = V.Where();
              },
              Type::CpuEntry, 63, "S.E", "mapping S.E (socket.entry) or index 0-63 -> entry"),
          RecordRegions(
              "VekRecordRegions", "what a later boot component finds in the chipset record-region protocol",
              [](Context &C, const Value &V) {
                // Moves the shared cursor to the chipset expectation; from here the same keys fill
                // this one, and the CPU regions are no longer reachable through it.
                C.regions = &C.Expect().vekRecordRegions.emplace();
                C.regions->where = V.Where();
              },
              Type::Number, 5, "I", "mapping index 0-5 -> entry"),
          Entries("Csrs", Type::Number, 7, "N", "mapping socket (0-7) -> registers", "",
                  "socket configuration registers after the run",
                  Entries("", Type::Number, k32, "ID", "mapping register identifier (32-bit) -> 32-bit", "",
                          "the value each register of socket N holds once the entry has returned",
                          Number("", k32, "", "",
                                 [](Context &C, const Value &V) {
                                   // Two levels of keys are open here: Key(0) is the outer one,
                                   // the socket, and LastKey() the inner one, the register. `Csrs:
                                   // {2: {0x10: 5}}` gives socket 2, register 0x10, value 5. The
                                   // narrowing casts lose nothing, since the declared limits are 7
                                   // for the socket and 32 bits for the other two.
                                   C.Expect().csrs.push_back({V.Where(), static_cast<uint8_t>(C.Key(0)),
                                                              static_cast<uint32_t>(C.LastKey()),
                                                              static_cast<uint32_t>(V.number)});
                                 }))),
          BertExpectKeys(),
      },
      [](Context &C, const Value &) { C.scenario.expect.emplace(); },
      [](Context &C, const Value &) {
        // With NoOtherAssertions alone, an engaged empty list is what expresses "no report at
        // all". It has to wait for the closing callback: only then is it known whether Assertions
        // was given, and a list already there must not be emptied.
        if (C.Expect().noOtherAssertions && !C.Expect().assertions) C.Expect().assertions.emplace();
      });
  // Replaces the default text of the direct children only, which is why many of them are declared
  // with an empty one. Keys nested deeper, such as those of Bert or the record regions, keep their
  // own.
  for (Decl &key : expect.children) key.defaultText = "not checked";
  return expect;
}

}  // namespace tollvane::scenario::keys
