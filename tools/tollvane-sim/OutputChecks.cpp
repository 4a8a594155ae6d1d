/*
 * Looks at the file system, without changing it, to decide whether an output may be written, and
 * returns the refusal's text or nullopt. InputAt finds a clash with the scenario's inputs; the
 * check of a single file builds on it, and the check of a directory builds on both. Each stops at
 * the first reason found, so the order of the tests decides which message the user sees.
 */
#include "tools/tollvane-sim/OutputChecks.h"

#include <sys/stat.h>

#include "sim/scenario/output/Dump.h"
#include "sim/scenario/file/ScenarioFile.h"

namespace tollvane::cli {

namespace scenario = tollvane::scenario;

std::optional<std::string> InputAt(const std::string &Target, const scenario::Scenario &Scenario) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // An existing target is compared by file identity, which also finds hard links. A missing one
  // has no identity, so resolved paths are compared instead; weakly_canonical accepts a path whose
  // end does not exist. An error in equivalent counts as no match.
  const bool exists = fs::exists(Target, ignored);
  const fs::path canonicalTarget = exists ? fs::path() : fs::weakly_canonical(Target, ignored);
  for (const fs::path &input : Scenario.inputs) {
    const bool same = exists ? fs::equivalent(Target, input, ignored)
                             : fs::weakly_canonical(input, ignored) == canonicalTarget;
    if (same) {
      // Compares addresses, not paths: the first entry of inputs is taken as the scenario file
      // itself. This works only while input is a reference into that vector; a copy would never
      // match.
      const bool scenarioFile = &input == &Scenario.inputs.front();
      return (scenarioFile ? "is the scenario file " : "is a file the scenario reads, ") + input.string() +
             ", which an output must not overwrite";
    }
  }
  return std::nullopt;
}

std::optional<std::string> RefusedOutput(const std::string &Option, const std::string &Target,
                                         const scenario::Scenario &Scenario) {
  if (Target.empty()) return Option + ": empty file name (write - for standard output)";
  if (Target == "-") return std::nullopt;
  const std::string named = Option + " " + Target + ": ";
  struct stat info {};
  // stat follows symbolic links, so a link is judged by what it leads to. If stat fails, as for a
  // file not yet there, the target goes on to the input check.
  if (::stat(Target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return named + scenario::NotARegularFile(info.st_mode);
  }
  if (const auto input = InputAt(Target, Scenario)) return named + *input;
  return std::nullopt;
}

std::optional<std::string> RefusedOutputDirectory(const std::string &Option, const std::string &Dir,
                                                  const std::vector<std::filesystem::path> &Folders,
                                                  const std::vector<std::filesystem::path> &Targets,
                                                  const scenario::Scenario &Scenario) {
  namespace fs = std::filesystem;
  if (Dir.empty()) return Option + ": empty directory name";
  const std::string named = Option + " " + Dir + ": ";
  struct stat info {};
  if (::stat(Dir.c_str(), &info) == 0) {
    // Tested before the directory check so that a Dir naming an input file is refused as that
    // input, not merely as something other than a directory.
    if (const auto input = InputAt(Dir, Scenario)) return named + *input;
    if (!S_ISDIR(info.st_mode)) return named + scenario::NotADirectory(info.st_mode);
  } else {
    // A bare name such as "out" has no parent path and is looked for in the current directory;
    // "a/out" needs "a" to exist.
    const fs::path parent = fs::path(Dir).has_parent_path() ? fs::path(Dir).parent_path() : fs::path(".");
    if (::stat(parent.c_str(), &info) != 0) {
      return named + "its parent " + parent.string() +
             " does not exist (only the directory itself is created)";
    }
    if (!S_ISDIR(info.st_mode))
      return named + "its parent " + parent.string() + " " + scenario::NotADirectory(info.st_mode);
  }
  for (const fs::path &folder : Folders) {
    // lstat looks at the link itself. With stat, a link to a directory would appear as a directory
    // and pass both tests below. A folder that is absent is accepted.
    if (::lstat(folder.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) return Option + " " + folder.string() + ": " + scenario::NotAFolderOfItsOwn();
    if (!S_ISDIR(info.st_mode))
      return Option + " " + folder.string() + ": " + scenario::NotADirectory(info.st_mode);
  }
  for (const fs::path &target : Targets) {
    if (auto refused = RefusedOutput(Option, target.string(), Scenario)) return refused;
  }
  return std::nullopt;
}

}  // namespace tollvane::cli
