// sweep: every scenario run clean and once per fault point (see docs/sweep.md).

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/tollvane-sim/Common.h"
#include "tools/tollvane-sim/Verbs.h"
#include "sim/sweep/Sweep.h"

namespace tollvane::cli {

namespace {

// Sweeps each scenario in the order given, adds the tallies up and turns the total into one exit
// code. AddSweepVerb collects the paths in a shared vector that the returned closure reads after
// parsing. A scenario that cannot be loaded or built is noted and passed over, so the others still
// run and the total line is still printed.
int SweepCommand(const std::vector<std::string> &Paths) {
  // Checked before any scenario runs, because standard input can be read through only once.
  if (StandardInputRepeated(Paths)) return kBadArguments;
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
  // A refusal outranks failed runs: one refused scenario and three failures give kBadScenario, not
  // kUnmet.
  return refused ? kBadScenario : total.failed != 0 ? kUnmet : kOk;
}

}  // namespace

Verb AddSweepVerb(CLI::App &App) {
  const auto scenarios = std::make_shared<std::vector<std::string>>();
  auto *sweep = App.add_subcommand(
      "sweep",
      "Run each scenario clean, then once per fault point (every failing allocation, FreePages "
      "and protocol installation the clean run made, the register-access protocol appearing "
      "after each access count), and judge every run: a crash, a crash record lost, an "
      "allocation leaked or a copy published outside the driver's pages fails it. Exit 0: all "
      "passed, 1: any failed, 2: a scenario refused");
  // Being required, it keeps a sweep of nothing from reporting success.
  sweep->add_option("SCENARIO", *scenarios, "Scenario files (YAML), or - for standard input")
      ->required()
      ->check(ScenarioExists());
  return {sweep, [scenarios] { return SweepCommand(*scenarios); }};
}

}  // namespace tollvane::cli
