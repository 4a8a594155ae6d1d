// run: one scenario (the built-in default when none is given), its log and summary, and the
// JSON report and record dump it was asked for.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/tollvane-sim/Common.h"
#include "tools/tollvane-sim/Console.h"
#include "tools/tollvane-sim/OutputChecks.h"
#include "tools/tollvane-sim/Verbs.h"
#include "sim/scenario/output/Dump.h"
#include "sim/scenario/page/Page.h"
#include "sim/scenario/output/Report.h"
#include "sim/scenario/page/Timeline.h"

namespace tollvane::cli {

namespace {

// Runs one scenario and delivers its results to the console and to whichever outputs were asked
// for. AddRunVerb binds the command line to a shared RunOptions, and the closure it returns passes
// that to RunCommand after parsing. RunCommand loads the scenario, settles every path conflict
// before running, then runs and writes the dump, console text, page, timeline and report in that
// order. A refusal before the run leaves no output behind, while an output that fails after it
// changes the exit code without stopping the others.
struct RunOptions {
  std::optional<std::string> reportPath;
  std::optional<std::string> dumpDir;
  std::optional<std::string> htmlPath;
  std::optional<std::string> timelinePath;
  bool trace = false;
};

/// Why the files the run was asked to write (the report, the page, the timeline) may not go where
/// they were asked to, or nullopt when they may: each is a file of its own, and the page and the
/// timeline are files, never standard output.
std::optional<std::string> RefusedFiles(const RunOptions &Options, const scenario::Scenario &Loaded) {
  // The order matters for messages: a clash is reported against the later option, so --report x
  // with --html x gives "--html x: is the file --report writes".
  std::vector<std::pair<std::string, std::string>> files;
  if (Options.reportPath) files.emplace_back("--report", *Options.reportPath);
  if (Options.htmlPath) files.emplace_back("--html", *Options.htmlPath);
  if (Options.timelinePath) files.emplace_back("--timeline", *Options.timelinePath);
  std::error_code ignored;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto &[option, path] = files[i];
    // The report is exempt from this test and the next, since - is a valid target for it.
    if (option != "--report" && path.empty()) return option + ": empty file name";
    if (option != "--report" && path == "-")
      return option + ": write a file (standard output takes the console)";
    if (auto refused = RefusedOutput(option, path, Loaded)) return refused;
    for (size_t j = 0; j < i; ++j) {
      // An earlier "-" is the report on standard output, which no file can collide with. Canonical
      // paths catch different spellings of one file, such as out/a.html and out/./a.html, and also
      // work for files that do not exist yet. The error_code overload reports filesystem errors
      // without throwing.
      if (files[j].second != "-" && std::filesystem::weakly_canonical(files[j].second, ignored) ==
                                        std::filesystem::weakly_canonical(path, ignored)) {
        return option + " " + path + ": is the file " + files[j].first + " writes";
      }
    }
  }
  return std::nullopt;
}

/// Writes Contents whole to Path (or not at all); false, with the error printed, when it failed.
bool WriteOutput(const std::string &Path, const std::string &Contents) {
  try {
    // Turning the exception into false lets RunCommand go on to the outputs that remain.
    scenario::WriteFileAtomically(Path, Contents);
  } catch (const std::exception &error) {
    std::cerr << "tollvane-sim: " << error.what() << '\n';
    return false;
  }
  return true;
}

int RunCommand(const std::string &Path, const RunOptions &Options) {
  const auto loaded = Load(Path);
  if (!loaded) return kBadScenario;
  const auto &reportPath = Options.reportPath;
  std::optional<std::string> refused = RefusedFiles(Options, *loaded);
  // Each later check runs only while nothing is refused, so the user sees the first conflict
  // found.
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
  // Unlike the report, these two need no test for "-": RefusedFiles has already refused it. With a
  // --dump that writes out/f.bin, --html out/f.bin is refused here.
  for (const auto &[option, path] :
       {std::pair{"--html", Options.htmlPath}, std::pair{"--timeline", Options.timelinePath}}) {
    // Testing refused on each pass keeps a clash found for --html from being overwritten by one
    // for --timeline.
    if (refused || !path || !Options.dumpDir) continue;
    std::error_code ignored;
    const auto file = std::filesystem::weakly_canonical(*path, ignored);
    for (const auto &target : scenario::DumpTargets(*Options.dumpDir)) {
      if (std::filesystem::weakly_canonical(target, ignored) == file) {
        refused =
            std::string(option) + " " + *path + ": is a file that --dump " + *Options.dumpDir + " writes";
      }
    }
  }
  // This is the last exit before the run, so no path may be checked for the first time below it.
  if (refused) {
    std::cerr << "tollvane-sim: " << *refused << '\n';
    return kBadArguments;
  }
  std::optional<sim::RunResult> result;
  // Past this line result is dereferenced without a test, which relies on Run filling it whenever
  // it returns kOk.
  if (const int code = Run(*loaded, result); code != kOk) return code;
  // Filled through a reference, so after an exception it still holds whatever was recorded up to
  // then; the summary and the report's dump entry both read it.
  std::vector<scenario::DumpedFile> dumped;
  std::optional<std::string> dumpError;
  if (Options.dumpDir) {
    try {
      scenario::DumpRecordCopies(*Options.dumpDir, *result, dumped);
    } catch (const std::exception &error) {
      // The message is held back so that the log and summary come first and the run's results are
      // still shown.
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
  // Failures from here on only ever move this from kOk to kRunFailed. If the dump fails and the
  // page is then written, the result is still kRunFailed.
  int code = kOk;
  if (dumpError) {
    std::cerr << "tollvane-sim: " << *dumpError << '\n';
    code = kRunFailed;
  }
  if (Options.htmlPath &&
      !WriteOutput(*Options.htmlPath, scenario::PageHtml(*result, loaded->platform, loaded->source))) {
    code = kRunFailed;
  }
  if (Options.timelinePath) {
    const auto events = scenario::TimelineTraceEvents(scenario::BuildTimeline(*result, loaded->platform));
    // ReportText is overloaded: here it turns the trace events into text, further down it builds
    // the whole report.
    if (!WriteOutput(*Options.timelinePath, scenario::ReportText(events))) code = kRunFailed;
  }
  if (!reportPath) return code;
  // Stays null without --dump, so the report is then given no dump entry.
  nlohmann::ordered_json appended;
  if (Options.dumpDir) appended["dump"] = scenario::DumpJson(*Options.dumpDir, dumped);
  const std::string report =
      scenario::ReportText(*result, loaded->source, loaded->platform.description, appended);
  if (reportToStdout) {
    // The flush forces buffered text out, so that the test below sees a write error, for example
    // on a full disk.
    std::cout << report << std::flush;
    if (!std::cout) {
      std::cerr << "tollvane-sim: cannot write the report to standard output\n";
      return kRunFailed;
    }
    // Returning code and not kOk keeps an earlier dump, page or timeline failure visible.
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

}  // namespace

Verb AddRunVerb(CLI::App &App) {
  struct Arguments {
    std::string scenario;
    RunOptions options;
  };
  // The options bind to fields of this object by reference, and parsing happens after this
  // function returns; the closure's copy of the pointer keeps the fields alive until then.
  const auto arguments = std::make_shared<Arguments>();
  auto *run = App.add_subcommand(
      "run", "Run one scenario (the built-in default when none is given); print the log and a summary");
  // Not required: when it is left out, the string stays empty and RunCommand passes that empty
  // path to Load.
  run->add_option("SCENARIO", arguments->scenario, "Scenario file (YAML), or - for standard input")
      ->check(ScenarioExists());
  // The optional stays empty unless the option is given, which is how RunCommand knows whether an
  // output was asked for.
  run->add_option("--report", arguments->options.reportPath,
                  "Write the run as JSON to FILE (whole or not at all), or to standard output for -")
      ->type_name("FILE");
  run->add_option("--dump", arguments->options.dumpDir,
                  "Write each record copy a later boot component finds as a file under DIR "
                  "(cpu/socket<s>-entry<e>.bin, vek/region<i>.bin)")
      ->type_name("DIR");
  run->add_option("--html", arguments->options.htmlPath,
                  "Write the run as one self-contained HTML page to FILE: the summary, memory maps of the "
                  "windows and the SSRAM, the timeline, the published records, the log and the findings")
      ->type_name("FILE");
  run->add_option("--timeline", arguments->options.timelinePath,
                  "Write the run's timeline in modelled time to FILE as Chrome trace-event JSON (Perfetto "
                  "opens it)")
      ->type_name("FILE");
  run->add_flag("--trace", arguments->options.trace, "Print the access trace after the log");
  return {run, [arguments] { return RunCommand(arguments->scenario, arguments->options); }};
}

}  // namespace tollvane::cli
