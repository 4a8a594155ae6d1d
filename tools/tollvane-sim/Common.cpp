#include "Common.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace tollvane::cli {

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

CLI::Validator ScenarioExists() {
  return CLI::Validator(
      [](std::string &Path) -> std::string {
        std::error_code ignored;
        if (std::filesystem::status(Path, ignored).type() == std::filesystem::file_type::not_found) {
          return "no such file: " + Path;
        }
        return "";
      },
      "FILE");
}

}  // namespace tollvane::cli
