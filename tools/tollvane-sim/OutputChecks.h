// The checks made before a run that an output of a verb lands where it may: never over a file
// the scenario was read from, never over anything but a regular file, never out of its directory.

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/file/Scenario.h"

namespace tollvane::cli {

/// Which input of Scenario Target is, as the end of a refusal, or nullopt when none. Compared by
/// identity, so another spelling, a symbolic link or a hard link to an input is found too.
std::optional<std::string> InputAt(const std::string &Target, const tollvane::scenario::Scenario &Scenario);

/// Why Target may not receive the output that Option writes for a run of Scenario, or nullopt
/// when it may. An output never replaces a file the scenario was read from, nor anything that is
/// not a regular file; "-" is standard output.
std::optional<std::string> RefusedOutput(const std::string &Option, const std::string &Target,
                                         const tollvane::scenario::Scenario &Scenario);

/// Why Dir may not receive the files that Option writes or removes there for a run of Scenario
/// (Targets, each a file under Dir or under one of its Folders), or nullopt when it may. Dir is a
/// directory or created as one in a directory that exists; each folder is a directory of its own
/// or absent, never a symbolic link that would lead the output out of Dir; and no target is
/// refused as an output.
std::optional<std::string> RefusedOutputDirectory(const std::string &Option, const std::string &Dir,
                                                  const std::vector<std::filesystem::path> &Folders,
                                                  const std::vector<std::filesystem::path> &Targets,
                                                  const tollvane::scenario::Scenario &Scenario);

}  // namespace tollvane::cli
