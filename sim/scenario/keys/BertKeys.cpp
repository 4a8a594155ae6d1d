// The keys of the companion driver TollvaneBert: whether it runs and what the platform offers it,
// and, under Expect, what it must have left.

#include <cctype>

#include "sim/scenario/keys/KeyBuilders.h"

namespace tollvane::scenario::keys {

namespace {

// Declares the companion driver's keys as trees of sections whose callbacks copy parsed values
// into the Context. The two public functions build separate sections, both called Bert: one fills
// the platform settings, the other the expectation, which this helper reaches. The expectation is
// optional, so its section's opening callback must engage it before a key below dereferences it.
// Inside a list of sections, C.bertSection points at the item being read, and every key of that
// item writes through it.
BertExpectation &Bert(Context &C) { return *C.Expect().bert; }

// The setters store the number of the chosen word, not its text, so the order of the choices
// matters. It follows the UEFI error severity codes: recoverable 0, fatal 1, corrected 2, none 3.
Decl Severity(std::string_view Name, std::string_view Default, std::string_view Meaning, Apply A) {
  Decl d = Leaf(Name, Type::Choice, Default, Meaning, A);
  d.choices = {"recoverable", "fatal", "corrected", "none"};
  return d;
}

/// A section type as the expectation compares it: a name of ours, or a GUID in upper case.
std::string SectionType(const Value &V) {
  // The two names are matched exactly, case included, before anything is upper-cased;
  // "cpucrashlog" falls through to the GUID check and fails on its length.
  if (V.text == "CpuCrashLog" || V.text == "VekCrashLog") return V.text;
  std::string guid;
  for (char c : V.text) guid += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 36 characters are 32 hex digits plus 4 dashes, in groups of 8-4-4-4-12. The dashes therefore
  // fall at indexes 8, 13, 18 and 23, and the loop stops at the first character that does not fit.
  bool ok = guid.size() == 36;
  for (size_t i = 0; ok && i < guid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? guid[i] == '-' : std::isxdigit(static_cast<unsigned char>(guid[i])) != 0;
  }
  if (!ok) {
    V.Fail("expected CpuCrashLog, VekCrashLog or a GUID (01234567-89AB-CDEF-0123-456789ABCDEF), found '" +
           yaml::Shorten(V.text) + "'");
  }
  return guid;
}

Decl BertSection() {
  return Section(
      "", "",
      {
          Leaf("Type", Type::Text, "any",
               "the section type: `CpuCrashLog`, `VekCrashLog` (the companion's two) or a GUID",
               [](Context &C, const Value &V) { C.bertSection->type = SectionType(V); }),
          Severity(
              "Severity", "any", "the section's Error Severity",
              [](Context &C, const Value &V) { C.bertSection->severity = static_cast<uint32_t>(V.number); }),
          Leaf("FruText", Type::Text, "any", "the FRU text, up to its first NUL",
               [](Context &C, const Value &V) { C.bertSection->fruText = V.text; }),
          Number("Length", k32, "any", "the Error Data Length: bytes of the section's data",
                 [](Context &C, const Value &V) { C.bertSection->length = static_cast<uint32_t>(V.number); }),
          Leaf("Sha256", Type::Text, "any", "the SHA-256 of the section's data, 64 hex digits (either case)",
               [](Context &C, const Value &V) { C.bertSection->sha256 = Sha256Digest(V); }),
          Number("Flags", kByte, "any", "the section's Flags (0x80: its copy was left out, see docs/bert.md)",
                 [](Context &C, const Value &V) { C.bertSection->flags = static_cast<uint8_t>(V.number); }),
      },
      [](Context &C, const Value &V) {
        // The list is already engaged by the opening callback of Sections. The pointer is taken
        // after the push, since growing the list may move its elements; it is replaced for each
        // new section, before that section's keys are read.
        Bert(C).sections->push_back({});
        C.bertSection = &Bert(C).sections->back();
        C.bertSection->where = V.Where();
      });
}

}  // namespace

Decl BertKeys() {
  return Section(
      "Bert", "the companion driver TollvaneBert",
      {
          Bool("Run", "`false`",
               "the companion runs after the driver, as the next image, and the platform offers it the ACPI "
               "table protocol",
               [](Context &C, const Value &V) { C.Platform().bert.run = V.flag; }),
          Bool("AcpiTableProtocol", "`true`", "the platform offers the ACPI table protocol (`false`: none)",
               [](Context &C, const Value &V) { C.Platform().bert.acpiTableProtocol = V.flag; }),
          Leaf("InstallStatus", Type::Status, "`EFI_SUCCESS`",
               "an error status here makes every `InstallAcpiTable` call fail with it and keep nothing",
               [](Context &C, const Value &V) {
                 // EFI error statuses have the top bit of the 64-bit value set: EFI_DEVICE_ERROR
                 // is 0x8000000000000007 and is stored. Zero takes neither branch and leaves the
                 // setting as it was, while a warning such as 2 is refused.
                 if ((V.number >> 63) != 0) {
                   C.Platform().bert.installStatus = V.number;
                 } else if (V.number != 0) {
                   V.Fail("expected EFI_SUCCESS or an error status (a warning would install the table)");
                 }
               }),
      },
      nullptr, [](Context &C, const Value &V) {
        // Runs once the section's keys have been read, so Run may be written after the keys that
        // depend on it. The test is whether a key was given, not its value: even
        // `AcpiTableProtocol: true`, the default, is refused without Run.
        if (C.Platform().bert.run) return;
        for (const char *key : {"AcpiTableProtocol", "InstallStatus"}) {
          if (V.Given(key) != nullptr) {
            V.FailAtKey(key, "has no effect unless Run is true: the companion does not run");
          }
        }
      });
}

Decl BertExpectKeys() {
  return Section("Bert", "what the companion driver left (the scenario must set `Bert.Run`)",
                 {
                     Leaf("Status", Type::Status, "not checked", "the companion's entry returned it",
                          [](Context &C, const Value &V) {
                            // The value and the place it was written are stored together, as for
                            // the other checks in this section, so each expectation keeps its own
                            // position rather than sharing the section's.
                            Bert(C).status = V.number;
                            Bert(C).statusWhere = V.Where();
                          }),
                     Bool("Installed", "not checked", "a BERT was installed (`false`: no table)",
                          [](Context &C, const Value &V) {
                            Bert(C).installed = V.flag;
                            Bert(C).installedWhere = V.Where();
                          }),
                     Number("BlockStatus", k32, "not checked",
                            "the Block Status of the region's first Generic Error Status Block",
                            [](Context &C, const Value &V) {
                              Bert(C).blockStatus = static_cast<uint32_t>(V.number);
                              Bert(C).blockStatusWhere = V.Where();
                            }),
                     Severity("Severity", "not checked", "the Error Severity of the region's first block",
                              [](Context &C, const Value &V) {
                                Bert(C).severity = static_cast<uint32_t>(V.number);
                                Bert(C).severityWhere = V.Where();
                              }),
                     List(
                         "Sections", "`none` or list of sections", "not checked",
                         "exactly these sections, in this order, in the region's first block", BertSection(),
                         [](Context &C, const Value &V) {
                           Bert(C).sectionsWhere = V.Where();
                           // Engaging the list here separates two cases: an engaged but empty list
                           // expects no sections at all, while a list never engaged means the key
                           // was not given. BertSection then appends to it.
                           Bert(C).sections.emplace();
                         },
                         true),
                 },
                 [](Context &C, const Value &V) {
                   // Must come first: Bert(C) dereferences this optional, both on the next line
                   // and in every key of the section.
                   C.Expect().bert.emplace();
                   Bert(C).where = V.Where();
                 });
}

}  // namespace tollvane::scenario::keys
