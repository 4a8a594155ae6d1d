// Writing an Expect section that a run meets.

#include "sim/scenario/check/ExpectWriter.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <vector>

#include "sim/scenario/check/Utf8.h"
#include "sim/scenario/file/Yaml.h"
#include "sim/consumers/RecordRegionConsumer.h"
#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario {

namespace {

using sim::Hex;

// Text as a double-quoted YAML scalar that reads back as exactly Text (valid UTF-8 passes as
// it is; quotes, backslashes and control characters become escapes).
std::string Quoted(const std::string &Text) {
  std::string out = "\"";
  for (char c : Text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // The casts matter where char is signed: a UTF-8 byte such as 0xC3 would then be negative,
        // compare below 0x20 and be escaped. The byte 0x1B becomes \x1B.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          static constexpr char kDigits[] = "0123456789ABCDEF";
          out += "\\x";
          out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
          out += kDigits[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A value without a name is written in decimal, since the loader takes a sub-command either by
// name or as a number 0-15.
std::string SubCommand(uint8_t Sub) {
  const auto name = PmcSubCommandName(Sub);
  return name ? *name : std::to_string(Sub);
}

void WriteLog(const sim::RunResult &Run, std::ostream &Out) {
  if (Run.log.empty()) {
    Out << "  NoOtherLog: true  # the driver printed nothing\n";
    return;
  }
  Out << "  Log:\n";
  for (size_t i = 0; i < Run.log.size(); ++i) {
    const std::string &text = Run.log[i].text;
    // The index in these comments counts messages left out as well, so it is the position in
    // Run.log and not in the written list.
    if (text.size() > yaml::kMaxTextBytes) {
      Out << "    # log message " << i << " is left out: its " << text.size()
          << " bytes are over the limit of a text\n";
    } else if (!IsUtf8(text)) {
      Out << "    # log message " << i << " is left out: it is not UTF-8 text\n";
    } else {
      Out << "    - " << Quoted(text) << '\n';
    }
  }
}

void WritePmc(const sim::RunResult &Run, std::ostream &Out) {
  if (Run.pmc.empty()) {
    Out << "  Pmc: none\n";
    return;
  }
  Out << "  Pmc:\n";
  for (const auto &t : Run.pmc) {
    Out << "    - {SubCommand: " << SubCommand(t.subCommand) << ", Status: " << t.status
        << ", StatusReads: " << t.statusReads << "}\n";
  }
}

void WriteRecordRegions(const sim::RecordRegionView &View, std::ostream &Out) {
  const bool cpu = View.name == "CpuCrashLogRecordRegion";
  Out << "  " << (cpu ? "CpuRecordRegions" : "VekRecordRegions") << ":\n";
  Out << "    Installed: " << (View.installed ? "true" : "false") << '\n';
  // Without the protocol there are no entries to describe, so the section ends at Installed:
  // false.
  if (!View.installed) return;
  bool any = false;
  for (const auto &entry : View.entries) {
    // A zero buffer address marks an entry not in use. NoOtherEntries below states that such
    // entries stay unused.
    if (entry.bufferAddress == 0) continue;
    // The Entries key waits for the first entry in use, so a protocol with none gets no key with
    // an empty value.
    if (!any) Out << "    Entries:\n";
    any = true;
    // CPU entries are keyed SOCKET.ENTRY with eight entries a socket: index 13 gives 13 / 8 = 1
    // and 13 % 8 = 5, so "1.5", which the loader's CpuEntry turns back into 13.
    const std::string key = cpu ? std::to_string(entry.index / 8) + "." + std::to_string(entry.index % 8)
                                : std::to_string(entry.index);
    Out << "      " << key << ": {Size: " << Hex(entry.bufferSize);
    // A copy the consumer could not read has no digest to state.
    if (!entry.sha256.empty()) Out << ", Sha256: " << entry.sha256;
    Out << "}\n";
  }
  Out << "    NoOtherEntries: true\n";
}

void WriteFindings(const sim::RunResult &Run, std::ostream &Out) {
  std::vector<std::string> kinds;
  // The set drops repeated kinds while the vector keeps them in the order they first appeared.
  std::set<std::string> seen;
  for (const auto &f : Run.findings) {
    if (seen.insert(f.kind).second) kinds.push_back(f.kind);
  }
  if (kinds.empty()) {
    Out << "  Findings: none\n";
    return;
  }
  // Kinds are plain words ("mmio-unclaimed"); any other text is quoted.
  const bool plain = std::all_of(kinds.begin(), kinds.end(), [](const std::string &Kind) {
    // One kind outside this alphabet makes the whole list quoted. An empty kind counts as not
    // plain, because unquoted it would leave a gap in the list.
    return !Kind.empty() && std::all_of(Kind.begin(), Kind.end(), [](char C) {
      return std::isalnum(static_cast<unsigned char>(C)) != 0 || C == '-' || C == '_';
    });
  });
  Out << "  Findings: [";
  for (size_t i = 0; i < kinds.size(); ++i)
    Out << (i == 0 ? "" : ", ") << (plain ? kinds[i] : Quoted(kinds[i]));
  Out << "]\n";
}

}  // namespace

// The helpers write keys indented by two spaces, so they must run after the Expect line to land
// inside its mapping.
std::string WriteExpectSection(const sim::RunResult &Run) {
  std::ostringstream out;
  out << "Expect:\n";
  out << "  Status: " << StatusText(Run.status) << '\n';
  WriteLog(Run, out);
  WritePmc(Run, out);
  for (const auto &view : Run.recordRegions) WriteRecordRegions(view, out);
  WriteFindings(Run, out);
  if (Run.bert) {
    out << "  Bert:\n";
    out << "    Status: " << StatusText(Run.bert->status) << '\n';
    out << "    Installed: " << (Run.bert->installed ? "true" : "false") << '\n';
  }
  return out.str();
}

}  // namespace tollvane::scenario
