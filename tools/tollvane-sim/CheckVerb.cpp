// check: runs scenarios and reports every unmet expectation of their Expect sections.

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common.h"
#include "Console.h"
#include "Verbs.h"
#include "tollvane/scenario/Check.h"

namespace tollvane::cli {

namespace {

// Goes through all of Paths even after a failure, so one command reports on each scenario. The
// worst outcome becomes the exit code; kOk remains when each one passed.
int CheckCommand(const std::vector<std::string> &Paths, bool ShowLog) {
  int code = kOk;
  // The exit codes' own order would not do: kRunFailed is 3 and kBadScenario 2, yet a command that
  // meets both returns 2. Equal ranks keep the code already held.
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
    // A missing or empty section counts as refused, since with no expectation to miss the scenario
    // would otherwise print PASS.
    if (!loaded->expect || loaded->expect->Empty()) {
      std::cerr << "tollvane-sim: " << path << ": nothing to check: the scenario has no Expect section\n";
      worse(kBadScenario);
      continue;
    }
    std::optional<sim::RunResult> result;
    // Run fills result only when it returns kOk, so the dereferences below rely on this continue.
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

}  // namespace

Verb AddCheckVerb(CLI::App &App) {
  struct Arguments {
    std::vector<std::string> scenarios;
    bool showLog = false;
  };
  // The parser writes into this struct and the returned callback reads it, both after this
  // function has returned; the callback's copy of the pointer keeps it alive.
  const auto arguments = std::make_shared<Arguments>();
  auto *check = App.add_subcommand(
      "check", "Run scenarios and report every unmet expectation of their Expect sections");
  check->add_option("SCENARIO", arguments->scenarios, "Scenario files (YAML)")
      ->required()
      ->check(ScenarioExists());
  check->add_flag("--show-log", arguments->showLog, "Print the log and summary of every scenario that fails");
  return {check, [arguments] { return CheckCommand(arguments->scenarios, arguments->showLog); }};
}

}  // namespace tollvane::cli
