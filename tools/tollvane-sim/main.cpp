// tollvane-sim: runs the driver on the emulated platform a scenario describes.
//
//   tollvane-sim run [SCENARIO] [--report FILE|-] [--dump DIR] [--trace]
//   tollvane-sim check [--show-log] SCENARIO...
//   tollvane-sim export [--pmc-absent] SCENARIO DIR
//   tollvane-sim bert [--json] FILE
//   tollvane-sim sweep SCENARIO...
//
// Exit codes (see docs/report.md): 0 done / all expectations met / every sweep run passed,
// 1 an expectation unmet / a sweep run failed, 2 a scenario or a Boot Error Region file
// refused, 3 the run or the report failed, 4 real firmware cannot host the scenario (export),
// 64 bad arguments. A sweep run that dies of a signal ends the sweep with exit code 1.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include "tollvane/scenario/Check.h"
#include "tollvane/scenario/Dump.h"
#include "tollvane/scenario/OutputDirectory.h"
#include "tollvane/scenario/Report.h"
#include "tollvane/scenario/Scenario.h"
#include "tollvane/scenario/ScenarioFile.h"
#include "sim/export/FirmwareExport.h"
#include "sim/consumers/Bert.h"
#include "sim/run/Run.h"
#include "tollvane/sweep/Sweep.h"

namespace {

namespace scenario = tollvane::scenario;
namespace sim = tollvane::sim;

enum ExitCode : int {
  kOk = 0,
  kUnmet = 1,
  kBadScenario = 2,
  kRunFailed = 3,
  kNotHostable = 4,
  kBadArguments = 64,
};

using sim::Hex;

std::string SubCommandText(uint8_t Sub) {
  auto name = scenario::PmcSubCommandName(Sub);
  return name ? *name : "sub-command " + std::to_string(Sub);
}

std::string Duration(uint64_t Nanoseconds) {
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

// The debug log as the serial console shows it: the messages' text as the driver wrote it.
void PrintLog(const sim::RunResult &Run, std::ostream &Out) {
  for (const auto &line : Run.log) Out << line.text;
  if (!Run.log.empty() && (Run.log.back().text.empty() || Run.log.back().text.back() != '\n')) Out << '\n';
}

void PrintTrace(const sim::RunResult &Run, std::ostream &Out) {
  Out << "--- access trace (" << Run.trace.size() << " entries) ---\n";
  for (const auto &e : Run.trace) {
    Out << std::left << std::setw(16) << e.kind << std::right << " " << Hex(e.address) << " = "
        << Hex(e.value);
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
}

std::optional<scenario::Scenario> Load(const std::string &Path) {
  try {
    if (Path.empty()) {
      auto loaded =
          scenario::LoadScenarioText(scenario::EmbeddedDefaultScenarioText(), scenario::kEmbeddedDefaultName);
      loaded.platform.source.clear();  // the platform's way of saying "the embedded default"
      return loaded;
    }
    return scenario::LoadScenarioFile(Path);
  } catch (const scenario::ScenarioError &error) {
    std::cerr << "tollvane-sim: " << error.what() << '\n';
    return std::nullopt;
  }
}

/// Runs the scenario's platform into Result; returns kOk, kBadScenario (a platform the bench
/// cannot build) or kRunFailed, having printed the one-line error.
int Run(const scenario::Scenario &Scenario, std::optional<sim::RunResult> &Result) {
  try {
    Result = sim::RunDriver(Scenario.platform);
    return kOk;
  } catch (const std::invalid_argument &error) {
    std::cerr << "tollvane-sim: " << Scenario.source << ": the platform cannot be built: " << error.what()
              << '\n';
    return kBadScenario;
  } catch (const std::exception &error) {
    std::cerr << "tollvane-sim: " << Scenario.source << ": the run failed: " << error.what() << '\n';
    return kRunFailed;
  }
}

// Which input of Scenario Target is, as the end of a refusal, or nullopt when none. Compared by
// identity, so another spelling, a symbolic link or a hard link to an input is found too.
std::optional<std::string> InputAt(const std::string &Target, const scenario::Scenario &Scenario) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const bool exists = fs::exists(Target, ignored);
  const fs::path canonicalTarget = exists ? fs::path() : fs::weakly_canonical(Target, ignored);
  for (const fs::path &input : Scenario.inputs) {
    const bool same = exists ? fs::equivalent(Target, input, ignored)
                             : fs::weakly_canonical(input, ignored) == canonicalTarget;
    if (same) {
      const bool scenarioFile = &input == &Scenario.inputs.front();
      return (scenarioFile ? "is the scenario file " : "is a file the scenario reads, ") + input.string() +
             ", which an output must not overwrite";
    }
  }
  return std::nullopt;
}

// Why Target may not receive the output that Option writes for a run of Scenario, or nullopt
// when it may. An output never replaces a file the scenario was read from, nor anything that is
// not a regular file; "-" is standard output.
std::optional<std::string> RefusedOutput(const std::string &Option, const std::string &Target,
                                         const scenario::Scenario &Scenario) {
  if (Target.empty()) return Option + ": empty file name (write - for standard output)";
  if (Target == "-") return std::nullopt;
  const std::string named = Option + " " + Target + ": ";
  struct stat info {};
  if (::stat(Target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return named + scenario::NotARegularFile(info.st_mode);
  }
  if (const auto input = InputAt(Target, Scenario)) return named + *input;
  return std::nullopt;
}

// Why Dir may not receive the files that Option writes or removes there for a run of Scenario
// (Targets, each a file under Dir or under one of its Folders), or nullopt when it may. Dir is a
// directory or created as one in a directory that exists; each folder is a directory of its own
// or absent, never a symbolic link that would lead the output out of Dir; and no target is
// refused as an output.
std::optional<std::string> RefusedOutputDirectory(const std::string &Option, const std::string &Dir,
                                                  const std::vector<std::filesystem::path> &Folders,
                                                  const std::vector<std::filesystem::path> &Targets,
                                                  const scenario::Scenario &Scenario) {
  namespace fs = std::filesystem;
  if (Dir.empty()) return Option + ": empty directory name";
  const std::string named = Option + " " + Dir + ": ";
  struct stat info {};
  if (::stat(Dir.c_str(), &info) == 0) {
    if (const auto input = InputAt(Dir, Scenario)) return named + *input;
    if (!S_ISDIR(info.st_mode)) return named + scenario::NotADirectory(info.st_mode);
  } else {
    const fs::path parent = fs::path(Dir).has_parent_path() ? fs::path(Dir).parent_path() : fs::path(".");
    if (::stat(parent.c_str(), &info) != 0) {
      return named + "its parent " + parent.string() +
             " does not exist (only the directory itself is created)";
    }
    if (!S_ISDIR(info.st_mode))
      return named + "its parent " + parent.string() + " " + scenario::NotADirectory(info.st_mode);
  }
  for (const fs::path &folder : Folders) {
    if (::lstat(folder.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) return Option + " " + folder.string() + ": " + scenario::NotAFolderOfItsOwn();
    if (!S_ISDIR(info.st_mode))
      return Option + " " + folder.string() + ": " + scenario::NotADirectory(info.st_mode);
  }
  for (const fs::path &target : Targets) {
    if (auto refused = RefusedOutput(Option, target.string(), Scenario)) return refused;
  }
  return std::nullopt;
}

struct RunOptions {
  std::optional<std::string> reportPath;
  std::optional<std::string> dumpDir;
  bool trace = false;
};

int RunCommand(const std::string &Path, const RunOptions &Options) {
  const auto loaded = Load(Path);
  if (!loaded) return kBadScenario;
  const auto &reportPath = Options.reportPath;
  std::optional<std::string> refused;
  if (reportPath) refused = RefusedOutput("--report", *reportPath, *loaded);
  if (!refused && Options.dumpDir) {
    const std::string &dir = *Options.dumpDir;
    refused = RefusedOutputDirectory("--dump", dir, scenario::DumpFolders(dir), scenario::DumpTargets(dir),
                                     *loaded);
  }
  if (!refused && reportPath && Options.dumpDir && *reportPath != "-") {
    // The dump would remove or replace the report.
    std::error_code ignored;
    const auto report = std::filesystem::weakly_canonical(*reportPath, ignored);
    for (const auto &target : scenario::DumpTargets(*Options.dumpDir)) {
      if (std::filesystem::weakly_canonical(target, ignored) == report) {
        refused = "--report " + *reportPath + ": is a file that --dump " + *Options.dumpDir + " writes";
      }
    }
  }
  if (refused) {
    std::cerr << "tollvane-sim: " << *refused << '\n';
    return kBadArguments;
  }
  std::optional<sim::RunResult> result;
  if (const int code = Run(*loaded, result); code != kOk) return code;
  std::vector<scenario::DumpedFile> dumped;
  std::optional<std::string> dumpError;
  if (Options.dumpDir) {
    try {
      scenario::DumpRecordCopies(*Options.dumpDir, *result, dumped);
    } catch (const std::exception &error) {
      dumpError = error.what();
    }
  }
  // With the report on standard output, the console output moves to standard error so that
  // standard output is the JSON document alone.
  const bool reportToStdout = reportPath && *reportPath == "-";
  std::ostream &console = reportToStdout ? std::cerr : std::cout;
  PrintLog(*result, console);
  if (Options.trace) PrintTrace(*result, console);
  PrintSummary(*result, console);
  if (Options.dumpDir) console << scenario::DumpSummary(*Options.dumpDir, dumped, *result);
  int code = kOk;
  if (dumpError) {
    std::cerr << "tollvane-sim: " << *dumpError << '\n';
    code = kRunFailed;
  }
  if (!reportPath) return code;
  auto json = scenario::ReportJson(*result, loaded->source, loaded->platform.description);
  if (Options.dumpDir) json["dump"] = scenario::DumpJson(*Options.dumpDir, dumped);
  const std::string report = scenario::ReportText(json);
  if (reportToStdout) {
    std::cout << report << std::flush;
    if (!std::cout) {
      std::cerr << "tollvane-sim: cannot write the report to standard output\n";
      return kRunFailed;
    }
    return code;
  }
  try {
    scenario::WriteFileAtomically(*reportPath, report);
  } catch (const std::exception &error) {
    std::cerr << "tollvane-sim: " << error.what() << '\n';
    return kRunFailed;
  }
  return code;
}

int CheckCommand(const std::vector<std::string> &Paths, bool ShowLog) {
  int code = kOk;
  const auto worse = [&](int Code) {
    // A refused scenario outranks a run that failed, which outranks an unmet expectation.
    const auto rank = [](int C) { return C == kBadScenario ? 3 : C == kRunFailed ? 2 : C == kUnmet ? 1 : 0; };
    if (rank(Code) > rank(code)) code = Code;
  };
  for (const auto &path : Paths) {
    const auto loaded = Load(path);
    if (!loaded) {
      worse(kBadScenario);
      continue;
    }
    if (!loaded->expect || loaded->expect->Empty()) {
      std::cerr << "tollvane-sim: " << path << ": nothing to check: the scenario has no Expect section\n";
      worse(kBadScenario);
      continue;
    }
    std::optional<sim::RunResult> result;
    if (const int failed = Run(*loaded, result); failed != kOk) {
      worse(failed);
      continue;
    }
    const auto unmet = scenario::CheckExpectations(*loaded->expect, *result);
    if (unmet.empty()) {
      std::cout << "PASS " << path << '\n';
      continue;
    }
    for (const auto &u : unmet) std::cout << u.Text(loaded->source) << '\n';
    std::cout << "FAIL " << path << " (" << unmet.size()
              << (unmet.size() == 1 ? " unmet expectation)" : " unmet expectations)") << '\n';
    if (ShowLog) {
      std::cout << "--- log of " << path << " ---\n";
      PrintLog(*result, std::cout);
      PrintSummary(*result, std::cout);
    }
    worse(kUnmet);
  }
  return code;
}

/// The largest Boot Error Region file read: a region holds at most a few records of a few
/// megabytes; the limit keeps memory bounded whatever the file is.
constexpr std::size_t kMaxBertFileBytes = 256u * 1024u * 1024u;

int BertCommand(const std::string &Path, bool Json) {
  std::string bytes;
  try {
    bytes = scenario::ReadRegularFile(Path, kMaxBertFileBytes, "a Boot Error Region file");
  } catch (const scenario::ScenarioError &error) {
    std::cerr << "tollvane-sim: " << error.what() << '\n';
    return kBadScenario;
  }
  sim::BertRegion region;
  try {
    region = sim::DecodeBertRegion(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  } catch (const sim::BertFormatError &error) {
    std::cerr << "tollvane-sim: " << Path << ": " << error.what() << '\n';
    return kBadScenario;
  }
  if (Json) {
    std::cout << scenario::ReportText(scenario::BertRegionJson(region)) << std::flush;
  } else {
    std::cout << Path << ": Boot Error Region of " << region.length << " bytes\n"
              << scenario::BertRegionText(region, "  ");
  }
  return std::cout ? kOk : kRunFailed;
}

/// sweep: every scenario run clean and once per fault point (see docs/sweep.md).
int SweepCommand(const std::vector<std::string> &Paths) {
  bool refused = false;
  tollvane::sweep::SweepTally total;
  for (const auto &path : Paths) {
    const auto loaded = Load(path);
    if (!loaded) {
      refused = true;
      continue;
    }
    try {
      total += tollvane::sweep::SweepScenario(*loaded, std::cout);
    } catch (const std::invalid_argument &error) {
      std::cerr << "tollvane-sim: " << path << ": the platform cannot be built: " << error.what() << '\n';
      refused = true;
    }
  }
  std::cout << "total: " << tollvane::sweep::TallyText(total) << '\n' << std::flush;
  return refused ? kBadScenario : total.failed != 0 ? kUnmet : kOk;
}

}  // namespace

/// The files export writes into its directory.
constexpr const char *kExportFiles[] = {"platform.bin", "expected.txt", "qemu-cpu.txt"};

/// export: what the UEFI harness needs to play Path's platform in real firmware and what the
/// bench expects it to see, as DIR/platform.bin, DIR/expected.txt and DIR/qemu-cpu.txt, written
/// as one set: all three or, on any failure, none (DIR keeps what it held). A scenario real
/// firmware cannot host is named with every reason, and nothing is written; a DIR that would
/// overwrite one of the scenario's inputs is refused before anything runs.
int ExportCommand(const std::string &Path, const std::string &Dir, bool PmcAbsent) {
  std::optional<scenario::Scenario> loaded = Load(Path);
  if (!loaded) return kBadScenario;
  std::vector<std::filesystem::path> targets;
  for (const char *name : kExportFiles) targets.push_back(std::filesystem::path(Dir) / name);
  if (const auto refused = RefusedOutputDirectory("export", Dir, {}, targets, *loaded)) {
    std::cerr << "tollvane-sim: " << *refused << '\n';
    return kBadArguments;
  }
  // The scenario's board without the PMC, as QEMU has none: both worlds then see the same.
  if (PmcAbsent) loaded->platform.pmc.present = false;
  sim::FirmwareExport exported;
  try {
    exported = sim::ExportForFirmware(loaded->platform);
  } catch (const std::invalid_argument &error) {
    std::cerr << "tollvane-sim: " << Path << ": the platform cannot be built: " << error.what() << '\n';
    return kBadScenario;
  } catch (const std::exception &error) {
    std::cerr << "tollvane-sim: " << Path << ": the run failed: " << error.what() << '\n';
    return kRunFailed;
  }
  if (!exported.unhostable.empty()) {
    std::cout << Path << ": real firmware cannot host this scenario:\n";
    for (const std::string &reason : exported.unhostable) std::cout << "  - " << reason << '\n';
    return kNotHostable;
  }
  const std::string description(exported.description.begin(), exported.description.end());
  const std::string qemuCpu = exported.qemuCpu + "\n";
  try {
    scenario::WriteFilesTogether(
        Dir,
        {{kExportFiles[0], description}, {kExportFiles[1], exported.expected}, {kExportFiles[2], qemuCpu}});
  } catch (const std::exception &error) {
    std::cerr << "tollvane-sim: " << error.what() << '\n';
    return kRunFailed;
  }
  std::cout << Path << (PmcAbsent ? " (PMC absent)" : "") << ": exported to " << Dir << " (platform.bin "
            << description.size() << " bytes)\n";
  return kOk;
}

int main(int argc, char **argv) {
  CLI::App app{"Runs the Tollvane driver on an emulated platform described by a scenario file."};
  app.require_subcommand(1);

  // A scenario that does not exist is a bad argument; every other fault of the file (what it
  // is, its size, its permissions) is the scenario reader's to name, as a refused scenario.
  const CLI::Validator scenarioExists(
      [](std::string &Path) -> std::string {
        std::error_code ignored;
        if (std::filesystem::status(Path, ignored).type() == std::filesystem::file_type::not_found) {
          return "no such file: " + Path;
        }
        return "";
      },
      "FILE");

  std::string runScenario;
  RunOptions runOptions;
  auto *run = app.add_subcommand(
      "run", "Run one scenario (the built-in default when none is given); print the log and a summary");
  run->add_option("SCENARIO", runScenario, "Scenario file (YAML)")->check(scenarioExists);
  run->add_option("--report", runOptions.reportPath,
                  "Write the run as JSON to FILE (whole or not at all), or to standard output for -")
      ->type_name("FILE");
  run->add_option("--dump", runOptions.dumpDir,
                  "Write each record copy a later boot component finds as a file under DIR "
                  "(cpu/socket<s>-entry<e>.bin, vek/region<i>.bin)")
      ->type_name("DIR");
  run->add_flag("--trace", runOptions.trace, "Print the access trace after the log");

  std::vector<std::string> checkScenarios;
  bool showLog = false;
  auto *check = app.add_subcommand(
      "check", "Run scenarios and report every unmet expectation of their Expect sections");
  check->add_option("SCENARIO", checkScenarios, "Scenario files (YAML)")->required()->check(scenarioExists);
  check->add_flag("--show-log", showLog, "Print the log and summary of every scenario that fails");

  std::string exportScenario;
  std::string exportDir;
  auto *exportCommand = app.add_subcommand(
      "export",
      "Write what the UEFI harness needs to run SCENARIO in real firmware, and what the bench expects");
  exportCommand->add_option("SCENARIO", exportScenario, "Scenario file (YAML)")
      ->required()
      ->check(scenarioExists);
  exportCommand->add_option("DIR", exportDir, "Directory for platform.bin, expected.txt and qemu-cpu.txt")
      ->required();
  bool exportPmcAbsent = false;
  exportCommand->add_flag(
      "--pmc-absent", exportPmcAbsent,
      "Export the scenario's board without the PMC (Pmc.Present false), as QEMU has none");
  std::string bertFile;
  bool bertJson = false;
  auto *bert = app.add_subcommand(
      "bert",
      "Decode a Boot Error Region (the bytes of /sys/firmware/acpi/tables/data/BERT) and print "
      "every section");
  bert->add_option("FILE", bertFile, "The region, as a binary file")->required()->check(scenarioExists);
  bert->add_flag("--json", bertJson, "Print the decoded region as JSON");

  std::vector<std::string> sweepScenarios;
  auto *sweep = app.add_subcommand(
      "sweep",
      "Run each scenario clean, then once per fault point (every failing allocation, FreePages "
      "and protocol installation the clean run made, the register-access protocol appearing "
      "after each access count), and judge every run: a crash, a crash record lost, an "
      "allocation leaked or a copy published outside the driver's pages fails it. Exit 0: all "
      "passed, 1: any failed, 2: a scenario refused");
  sweep->add_option("SCENARIO", sweepScenarios, "Scenario files (YAML)")->required()->check(scenarioExists);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::cerr << "tollvane-sim: " << e.what() << " (see tollvane-sim --help)\n";
    return kBadArguments;
  }

  if (run->parsed()) return RunCommand(runScenario, runOptions);
  if (exportCommand->parsed()) return ExportCommand(exportScenario, exportDir, exportPmcAbsent);
  if (bert->parsed()) return BertCommand(bertFile, bertJson);
  if (sweep->parsed()) return SweepCommand(sweepScenarios);
  return CheckCommand(checkScenarios, showLog);
}
