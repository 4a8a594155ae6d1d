// export: what the UEFI harness needs to play a scenario's platform in real firmware, and what
// the bench expects it to see.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/tollvane-sim/Common.h"
#include "tools/tollvane-sim/OutputChecks.h"
#include "tools/tollvane-sim/Verbs.h"
#include "sim/export/FirmwareExport.h"
#include "sim/scenario/output/OutputDirectory.h"

namespace tollvane::cli {

namespace {

/// The files export writes into its directory.
constexpr const char *kExportFiles[] = {"platform.bin", "expected.txt", "qemu-cpu.txt"};

/// export: what the UEFI harness needs to play Path's platform in real firmware and what the
/// bench expects it to see, as DIR/platform.bin, DIR/expected.txt and DIR/qemu-cpu.txt, written
/// as one set: all three or, on any failure, none (DIR keeps what it held). A scenario real
/// firmware cannot host is named with every reason, and nothing is written; a DIR that would
/// overwrite one of the scenario's inputs is refused before anything runs.
int ExportCommand(const std::string &Path, const std::string &Dir) {
  std::optional<scenario::Scenario> loaded = Load(Path);
  if (!loaded) return kBadScenario;
  std::vector<std::filesystem::path> targets;
  for (const char *name : kExportFiles) targets.push_back(std::filesystem::path(Dir) / name);
  if (const auto refused = RefusedOutputDirectory("export", Dir, {}, targets, *loaded)) {
    std::cerr << "tollvane-sim: " << *refused << '\n';
    return kBadArguments;
  }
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
  std::cout << Path << ": exported to " << Dir << " (platform.bin " << description.size() << " bytes)\n";
  return kOk;
}

}  // namespace

Verb AddExportVerb(CLI::App &App) {
  struct Arguments {
    std::string scenario;
    std::string dir;
  };
  const auto arguments = std::make_shared<Arguments>();
  auto *exportCommand = App.add_subcommand(
      "export",
      "Write what the UEFI harness needs to run SCENARIO in real firmware, and what the bench expects");
  exportCommand->add_option("SCENARIO", arguments->scenario, "Scenario file (YAML), or - for standard input")
      ->required()
      ->check(ScenarioExists());
  exportCommand
      ->add_option("DIR", arguments->dir, "Directory for platform.bin, expected.txt and qemu-cpu.txt")
      ->required();
  return {exportCommand, [arguments] { return ExportCommand(arguments->scenario, arguments->dir); }};
}

}  // namespace tollvane::cli
