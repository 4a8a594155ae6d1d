/*
 * Writes a finished run as text: the log, the access trace and the summary each read the RunResult
 * and write to the stream they are given. They do not depend on one another, so a caller may print
 * any of them alone. The summary words its PMC commands and modelled time with the two text
 * helpers, and takes several of its sections ready-made from the scenario report functions.
 */
#include "tools/tollvane-sim/Console.h"

#include <iomanip>
#include <sstream>
#include <vector>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/output/TimeReport.h"

namespace tollvane::cli {

namespace scenario = tollvane::scenario;
namespace sim = tollvane::sim;

using sim::Hex;

std::string SubCommandText(uint8_t Sub) {
  auto name = scenario::PmcSubCommandName(Sub);
  // The number is printed in decimal: 0x1F without a name gives "sub-command 31".
  return name ? *name : "sub-command " + std::to_string(Sub);
}

std::string Duration(uint64_t Nanoseconds) {
  // A stream of its own keeps the fixed notation and precision from staying set on the caller's
  // stream. 1,500,000 ns gives "1.500 ms"; below a microsecond the unit stays us, so 250 ns gives
  // "0.250 us".
  std::ostringstream out;
  out << std::fixed << std::setprecision(3);
  if (Nanoseconds >= 1'000'000'000) {
    out << static_cast<double>(Nanoseconds) / 1e9 << " s";
  } else if (Nanoseconds >= 1'000'000) {
    out << static_cast<double>(Nanoseconds) / 1e6 << " ms";
  } else {
    out << static_cast<double>(Nanoseconds) / 1e3 << " us";
  }
  return out.str();
}

void PrintLog(const sim::RunResult &Run, std::ostream &Out) {
  for (const auto &line : Run.log) Out << line.text;
  // Ends the last line if the driver did not, so that what is printed next starts on a new one.
  // The first test guards back() on an empty log, which prints nothing at all.
  if (!Run.log.empty() && (Run.log.back().text.empty() || Run.log.back().text.back() != '\n')) Out << '\n';
}

void PrintTrace(const sim::RunResult &Run, std::ostream &Out) {
  Out << "--- access trace (" << Run.trace.size() << " entries) ---\n";
  for (const auto &e : Run.trace) {
    Out << std::left << std::setw(16) << e.kind << std::right << " " << Hex(e.address) << " = "
        << Hex(e.value);
    // Values that say nothing extra are left out: width 0, repeat 1, stride 0, and a group of 0 or
    // 1. An entry with repeat 4 and stride 8 reads " x4 at addresses 8 bytes apart".
    if (e.width != 0) Out << " (" << e.width << " bits)";
    if (e.repeat != 1) Out << " x" << e.repeat;
    if (e.stride != 0) Out << " at addresses " << e.stride << " bytes apart";
    if (e.group > 1) Out << " [group of " << e.group << "]";
    if (!e.detail.empty()) Out << "  " << e.detail;
    Out << '\n';
  }
}

void PrintSummary(const sim::RunResult &Run, std::ostream &Out) {
  Out << "--- summary ---\n";
  Out << "Status: " << scenario::StatusText(Run.status) << '\n';
  Out << "PMC commands:";
  if (Run.pmc.empty()) Out << " none";
  Out << '\n';
  for (const auto &t : Run.pmc) {
    Out << "  " << SubCommandText(t.subCommand) << " (" << Hex(t.commandWord) << "): " << t.status << ", "
        << t.statusReads << (t.statusReads == 1 ? " status read" : " status reads") << '\n';
  }
  Out << "Assertion reports:";
  if (Run.assertions.empty()) Out << " none";
  Out << '\n';
  for (const auto &a : Run.assertions) Out << "  " << a.file << ":" << a.line << ": " << a.expression << '\n';
  Out << "Findings:";
  if (Run.findings.empty()) Out << " none";
  Out << '\n';
  for (const auto &f : Run.findings) Out << "  " << f.kind << ": " << f.detail << '\n';
  // Filtered into a list first because "none" depends on the driver's own protocols:
  // installedProtocols can hold entries and still have none with byDriver set.
  std::vector<std::string> installed;
  for (const auto &p : Run.installedProtocols) {
    if (p.byDriver) installed.push_back(p.name);
  }
  Out << "Protocols installed by the driver:";
  if (installed.empty()) Out << " none";
  for (size_t i = 0; i < installed.size(); ++i) Out << (i == 0 ? " " : ", ") << installed[i];
  Out << '\n';
  Out << scenario::TrelmSummary(Run);
  Out << scenario::VekSummary(Run);
  Out << scenario::RecordRegionSummary(Run);
  Out << scenario::BertSummary(Run);
  Out << "Modelled time: " << Duration(Run.modelledNanoseconds) << " (" << Run.tscTicks << " TSC ticks)\n";
  Out << scenario::TimeSummary(Run.time);
}

}  // namespace tollvane::cli
