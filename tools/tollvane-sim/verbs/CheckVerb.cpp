// check: runs scenarios and reports every unmet expectation of their Expect sections, one line
// per scenario and a closing tally, and optionally as a JUnit XML report for a CI system.

#include <algorithm>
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
#include "sim/scenario/check/Check.h"
#include "sim/scenario/check/JUnit.h"
#include "sim/scenario/output/Report.h"

namespace tollvane::cli {

namespace {

namespace fs = std::filesystem;
using scenario::JUnitCase;

struct CheckOptions {
  std::vector<std::string> paths;
  bool showLog = false;
  std::optional<std::string> junitPath;
};

// The scenarios Paths name: a file as it is, a directory as every *.yaml file under it (its
// sub-directories too, symbolic links to directories not followed), in name order. Empty, with
// Error set, when a directory holds none or cannot be read.
std::vector<std::string> Expand(const std::vector<std::string> &Paths, std::string &Error) {
  std::vector<std::string> files;
  for (const std::string &path : Paths) {
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (it->path().extension() == ".yaml" && it->is_regular_file(ignored))
        found.push_back(it->path().string());
    }
    if (error) {
      Error = path + ": cannot read the directory: " + error.message();
      return {};
    }
    if (found.empty()) {
      Error = path + ": is a directory without any scenario (*.yaml) in it";
      return {};
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

// Why the JUnit report may not be written to Target, or nullopt: never over a scenario being
// checked (loaded or not) or a file one of them reads.
std::optional<std::string> RefusedReport(const std::string &Target, const std::vector<std::string> &Files,
                                         const std::vector<std::optional<scenario::Scenario>> &Loaded) {
  for (size_t i = 0; i < Files.size(); ++i) {
    scenario::Scenario named;
    if (Loaded[i]) {
      named = *Loaded[i];
    } else if (Files[i] != "-") {
      named.inputs = {Files[i]};
    }
    if (auto refused = RefusedOutput("--junit", Target, named)) return refused;
  }
  return std::nullopt;
}

int CheckCommand(const CheckOptions &Options) {
  std::string expandError;
  const std::vector<std::string> files = Expand(Options.paths, expandError);
  if (files.empty()) {
    std::cerr << "tollvane-sim: " << expandError << '\n';
    return kBadArguments;
  }
  if (StandardInputRepeated(files)) return kBadArguments;
  // With the JUnit report on standard output the console lines go to standard error.
  const bool junitToStdout = Options.junitPath && *Options.junitPath == "-";
  std::ostream &console = junitToStdout ? std::cerr : std::cout;

  // Every scenario is loaded before any runs, so a report that would overwrite one is refused
  // before anything was done.
  std::vector<std::optional<scenario::Scenario>> loaded(files.size());
  std::vector<std::string> loadErrors(files.size());
  for (size_t i = 0; i < files.size(); ++i) loaded[i] = Load(files[i], &loadErrors[i]);
  if (Options.junitPath) {
    if (const auto refused = RefusedReport(*Options.junitPath, files, loaded)) {
      std::cerr << "tollvane-sim: " << *refused << '\n';
      return kBadArguments;
    }
  }

  int code = kOk;
  const auto worse = [&](int Code) {
    // A refused scenario outranks a run that failed, which outranks an unmet expectation.
    const auto rank = [](int C) { return C == kBadScenario ? 3 : C == kRunFailed ? 2 : C == kUnmet ? 1 : 0; };
    if (rank(Code) > rank(code)) code = Code;
  };
  std::vector<JUnitCase> cases;
  size_t passed = 0, failed = 0, skipped = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = files[i] == "-" ? kStandardInputName : files[i];
    JUnitCase &result = cases.emplace_back(JUnitCase{path, JUnitCase::Result::kPassed, {}});
    const auto refused = [&](int Code, const std::string &Message) {
      console << std::flush;
      std::cerr << "tollvane-sim: " << Message << '\n';
      console << "ERROR " << path << '\n' << std::flush;
      result.result = JUnitCase::Result::kError;
      result.message = Message;
      ++failed;
      worse(Code);
    };
    if (!loaded[i]) {
      refused(kBadScenario, loadErrors[i]);
      continue;
    }
    if (!loaded[i]->expect) {
      console << "SKIP " << path << " (no Expect section)\n";
      result.result = JUnitCase::Result::kSkipped;
      result.message = "no Expect section: nothing to check";
      ++skipped;
      continue;
    }
    if (loaded[i]->expect->Empty()) {
      refused(kBadScenario, path + ": nothing to check: the Expect section asks nothing");
      continue;
    }
    std::optional<sim::RunResult> run;
    std::string runError;
    if (const int code = Run(*loaded[i], run, &runError); code != kOk) {
      refused(code, runError);
      continue;
    }
    const auto unmet = scenario::CheckExpectations(*loaded[i]->expect, *run);
    if (unmet.empty()) {
      console << "PASS " << path << '\n';
      ++passed;
      continue;
    }
    result.result = JUnitCase::Result::kFailed;
    for (const auto &u : unmet) {
      const std::string text = u.Text(loaded[i]->source);
      console << text << '\n';
      result.message += (result.message.empty() ? "" : "\n") + text;
    }
    console << "FAIL " << path << " (" << unmet.size()
            << (unmet.size() == 1 ? " unmet expectation)" : " unmet expectations)") << '\n';
    if (Options.showLog) {
      console << "--- log of " << path << " ---\n";
      PrintLog(*run, console);
      PrintSummary(*run, console);
    }
    ++failed;
    worse(kUnmet);
  }
  console << passed << " passed, " << failed << " failed";
  if (skipped != 0) console << ", " << skipped << " skipped";
  console << '\n' << std::flush;

  if (!Options.junitPath) return code;
  const std::string xml = scenario::JUnitXml("tollvane-sim check", cases);
  if (junitToStdout) {
    std::cout << xml << std::flush;
    if (!std::cout) {
      std::cerr << "tollvane-sim: cannot write the JUnit report to standard output\n";
      return kRunFailed;
    }
    return code;
  }
  try {
    scenario::WriteFileAtomically(*Options.junitPath, xml);
  } catch (const std::exception &failure) {
    std::cerr << "tollvane-sim: " << failure.what() << '\n';
    return kRunFailed;
  }
  return code;
}

}  // namespace

Verb AddCheckVerb(CLI::App &App) {
  const auto options = std::make_shared<CheckOptions>();
  auto *check = App.add_subcommand(
      "check",
      "Run scenarios and report every unmet expectation of their Expect sections: one line per "
      "scenario (PASS, FAIL, SKIP when it has no Expect section, ERROR when it is refused or its "
      "run fails), then 'N passed, N failed[, N skipped]'. Exit 0: none failed, 1: an expectation "
      "unmet, 2: a scenario refused, 3: a run failed");
  check
      ->add_option("SCENARIO", options->paths,
                   "Scenario files (YAML), directories (every *.yaml file under them) or - (standard input)")
      ->required()
      ->check(ScenarioExists());
  check->add_flag("--show-log", options->showLog, "Print the log and summary of every scenario that fails");
  check
      ->add_option("--junit", options->junitPath,
                   "Also write the results as JUnit XML to FILE (one test case per scenario), or to standard "
                   "output for -")
      ->type_name("FILE");
  return {check, [options] { return CheckCommand(*options); }};
}

}  // namespace tollvane::cli
