// Every run starts from a freshly loaded driver: whatever the runs before left in the driver's
// module data, a scenario's report is byte for byte the report of a process that ran nothing
// else. The fresh reports come from child processes forked before this process runs the driver
// at all (this test has an executable of its own for that reason); the same scenarios are then
// run one after another here. A module global the bench forgets to reset keeps what an earlier
// run left, and the report differs.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/run/Run.h"

namespace tollvane::scenario {
namespace {

std::vector<std::filesystem::path> ScenarioFiles() {
  std::vector<std::filesystem::path> files;
  for (const char *dir : {TOLLVANE_SOURCE_DIR "/scenarios", TOLLVANE_SOURCE_DIR "/tests/scenarios"}) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".yaml") files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Report(const Scenario &S) {
  return ReportText(ReportJson(sim::RunDriver(S.platform), S.source, ""));
}

// The report of S from a child process that runs nothing else.
std::string FreshReport(const Scenario &S) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string text = Report(S);
    size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(fds[1], text.data() + written, text.size() - written);
      if (n <= 0) _exit(1);
      written += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child process failed";
}

TEST(FreshLoad, EveryScenarioRunAfterTheOthersReportsWhatAFreshProcessReports) {
  std::vector<Scenario> scenarios;
  for (const auto &file : ScenarioFiles()) scenarios.push_back(LoadScenarioFile(file));
  ASSERT_GT(scenarios.size(), 2U);
  std::vector<std::string> fresh;
  for (const auto &s : scenarios) fresh.push_back(FreshReport(s));
  // In order, and then in reverse, so each scenario runs after a different one each time.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < scenarios.size(); ++k) {
      const size_t i = pass == 0 ? k : scenarios.size() - 1 - k;
      SCOPED_TRACE(scenarios[i].source);
      EXPECT_EQ(Report(scenarios[i]), fresh[i]);
    }
  }
}

}  // namespace
}  // namespace tollvane::scenario
