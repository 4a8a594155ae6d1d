// The results of checking scenarios as a JUnit XML report, the form CI systems read test
// results in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tollvane::scenario {

/// One scenario checked: a test case of the report.
struct JUnitCase {
  enum class Result { kPassed, kFailed, kError, kSkipped };
  std::string name;  ///< the scenario as it was named
  Result result = Result::kPassed;
  /// kFailed: the unmet expectations, one a line; kError: why the scenario could not be
  /// checked; kSkipped: why there was nothing to check.
  std::string message;
};

/// The report: one <testsuite> named Suite holding one <testcase> per case, in order, inside
/// <testsuites>, with the counts of tests, failures, errors and skipped cases on both. A failed
/// case carries a <failure> whose message attribute is its first line and whose text is all of
/// it; an error an <error>, a skipped case a <skipped>. Text that XML cannot hold (control
/// characters, bytes that are not UTF-8) is written as \xNN escapes.
std::string JUnitXml(std::string_view Suite, const std::vector<JUnitCase> &Cases);

}  // namespace tollvane::scenario
