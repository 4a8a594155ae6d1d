// expect: runs a scenario and prints an Expect section that the run meets, to paste into the
// scenario (or append to it: standard output holds the section alone) and edit down.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "tools/tollvane-sim/Common.h"
#include "tools/tollvane-sim/Verbs.h"
#include "sim/scenario/check/ExpectWriter.h"

namespace tollvane::cli {

namespace {

int ExpectCommand(const std::string &Path) {
  const auto loaded = Load(Path);
  if (!loaded) return kBadScenario;
  std::optional<sim::RunResult> result;
  if (const int code = Run(*loaded, result); code != kOk) return code;
  if (loaded->expect) {
    std::cerr << "tollvane-sim: " << loaded->source
              << " already has an Expect section: this one replaces it, it does not add to it\n";
  }
  std::cout << scenario::WriteExpectSection(*result) << std::flush;
  if (!std::cout) {
    std::cerr << "tollvane-sim: cannot write the Expect section to standard output\n";
    return kRunFailed;
  }
  return kOk;
}

}  // namespace

Verb AddExpectVerb(CLI::App &App) {
  const auto path = std::make_shared<std::string>();
  auto *expect = App.add_subcommand(
      "expect",
      "Run one scenario (the built-in default when none is given) and print an Expect section the "
      "run meets: status, log, PMC commands, the published entries with sizes and SHA-256, findings");
  expect->add_option("SCENARIO", *path, "Scenario file (YAML), or - for standard input")
      ->check(ScenarioExists());
  return {expect, [path] { return ExpectCommand(*path); }};
}

}  // namespace tollvane::cli
