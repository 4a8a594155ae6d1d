// What the verbs of tollvane-sim share: the exit codes, loading a scenario, running it, and the
// check that a scenario named on the command line exists.

#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "tollvane/scenario/Scenario.h"
#include "sim/run/Run.h"

namespace tollvane::cli {

namespace scenario = tollvane::scenario;
namespace sim = tollvane::sim;

/// The program's exit codes (docs/report.md lists them for users).
enum ExitCode : int {
  kOk = 0,
  kUnmet = 1,
  kBadScenario = 2,
  kRunFailed = 3,
  kNotHostable = 4,
  kBadArguments = 64,
};

/// Loads the scenario at Path, or the embedded default for an empty Path; nullopt, having
/// printed the loader's one-line error, when it is refused.
std::optional<scenario::Scenario> Load(const std::string &Path);

/// Runs the scenario's platform into Result; returns kOk, kBadScenario (a platform the bench
/// cannot build) or kRunFailed, having printed the one-line error.
int Run(const scenario::Scenario &Scenario, std::optional<sim::RunResult> &Result);

/// A scenario that does not exist is a bad argument; every other fault of the file (what it
/// is, its size, its permissions) is the scenario reader's to name, as a refused scenario.
CLI::Validator ScenarioExists();

}  // namespace tollvane::cli
