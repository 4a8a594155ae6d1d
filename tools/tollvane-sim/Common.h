// What the verbs of tollvane-sim share: the exit codes, loading a scenario, running it, and the
// check that a scenario named on the command line exists.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/scenario/file/Scenario.h"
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

/// How a scenario read from standard input is named in messages.
inline constexpr const char *kStandardInputName = "<standard input>";

/// Loads the scenario at Path, the embedded default for an empty Path, or standard input for
/// "-" (at most a scenario file's size; names in it are resolved against the current
/// directory); nullopt, having printed the loader's one-line error, when it is refused. Given
/// Error, the error goes there instead, without the program's name.
std::optional<scenario::Scenario> Load(const std::string &Path, std::string *Error = nullptr);

/// Whether Paths name standard input ("-") more than once, which can be read only once; then
/// the one-line error is printed.
bool StandardInputRepeated(const std::vector<std::string> &Paths);

/// Runs the scenario's platform into Result; returns kOk, kBadScenario (a platform the bench
/// cannot build) or kRunFailed, having printed the one-line error (put in Error instead when
/// given).
int Run(const scenario::Scenario &Scenario, std::optional<sim::RunResult> &Result,
        std::string *Error = nullptr);

/// A scenario that does not exist is a bad argument; every other fault of the file (what it
/// is, its size, its permissions) is the scenario reader's to name, as a refused scenario. "-"
/// (standard input) passes when StandardInput is set; otherwise it is a file name like another.
CLI::Validator ScenarioExists(bool StandardInput = true);

}  // namespace tollvane::cli
