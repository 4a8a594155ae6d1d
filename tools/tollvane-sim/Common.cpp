/*
 * Turns a scenario's name from the command line into a loaded scenario and runs it, giving
 * failures back as a nullopt or an exit code with one line of text. Load comes first, and the
 * scenario it returns is what Run takes. Both pass their error text to Complain, which chooses
 * between the caller's string and standard error.
 */
#include "tools/tollvane-sim/Common.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "sim/scenario/file/ScenarioFile.h"

namespace tollvane::cli {

namespace {

// Puts Message in Error when given, or else prints it as the program's one-line error.
void Complain(const std::string &Message, std::string *Error) {
  if (Error != nullptr) {
    *Error = Message;
  } else {
    std::cerr << "tollvane-sim: " << Message << '\n';
  }
}

scenario::Scenario LoadStandardInput() {
  std::string text;
  try {
    text = scenario::ReadAtMost(0, scenario::kMaxScenarioFileBytes);
  } catch (const std::system_error &error) {
    // Converted because Load catches ScenarioError and would let a std::system_error through; the
    // new error also names standard input as the source.
    throw scenario::ScenarioFileError(kStandardInputName, std::string("cannot read: ") + error.what());
  }
  // A text of exactly the limit is accepted; one byte more is refused.
  if (text.size() > scenario::kMaxScenarioFileBytes) {
    throw scenario::ScenarioFileError(kStandardInputName,
                                      "holds more than the limit of " +
                                          std::to_string(scenario::kMaxScenarioFileBytes) +
                                          " bytes (4 MiB) for a scenario file");
  }
  return scenario::LoadScenarioText(text, kStandardInputName, std::filesystem::current_path());
}

}  // namespace

std::optional<scenario::Scenario> Load(const std::string &Path, std::string *Error) {
  try {
    if (Path == "-") return LoadStandardInput();
    if (Path.empty()) {
      auto loaded =
          scenario::LoadScenarioText(scenario::EmbeddedDefaultScenarioText(), scenario::kEmbeddedDefaultName);
      loaded.platform.source.clear();  // the platform's way of saying "the embedded default"
      return loaded;
    }
    return scenario::LoadScenarioFile(Path);
  } catch (const scenario::ScenarioError &error) {
    Complain(error.what(), Error);
    return std::nullopt;
  }
}

bool StandardInputRepeated(const std::vector<std::string> &Paths) {
  if (std::count(Paths.begin(), Paths.end(), "-") <= 1) return false;
  std::cerr << "tollvane-sim: - (standard input) is given more than once\n";
  return true;
}

int Run(const scenario::Scenario &Scenario, std::optional<sim::RunResult> &Result, std::string *Error) {
  try {
    // Result is assigned only once RunDriver has returned, so after a failure it still holds
    // whatever the caller had in it.
    Result = sim::RunDriver(Scenario.platform);
    return kOk;
  } catch (const std::invalid_argument &error) {
    // std::invalid_argument is itself a std::exception, so this handler has to stand before the
    // general one; the other way round, a platform that cannot be built would come back as
    // kRunFailed.
    Complain(Scenario.source + ": the platform cannot be built: " + error.what(), Error);
    return kBadScenario;
  } catch (const std::exception &error) {
    Complain(Scenario.source + ": the run failed: " + error.what(), Error);
    return kRunFailed;
  }
}

CLI::Validator ScenarioExists(bool StandardInput) {
  return CLI::Validator(
      [StandardInput](std::string &Path) -> std::string {
        if (StandardInput && Path == "-") return "";
        std::error_code ignored;
        // For CLI11 an empty string means valid and any other text is the error. The error_code
        // overload does not throw, and only not_found is refused here, so a directory, for one,
        // passes.
        if (std::filesystem::status(Path, ignored).type() == std::filesystem::file_type::not_found) {
          return "no such file: " + Path;
        }
        return "";
      },
      "FILE");
}

}  // namespace tollvane::cli
