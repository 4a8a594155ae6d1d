// Checking a run against the expectations of its scenario.
#pragma once

#include <string>
#include <vector>

#include "sim/scenario/file/Scenario.h"
#include "sim/run/RunResult.h"

namespace tollvane::scenario {

/// One expectation the run did not meet.
struct UnmetExpectation {
  Location where;
  std::string message;  ///< what was expected and what was seen instead

  /// "file:line:column: key.path: message".
  std::string Text(const std::string &Source) const;
};

/// Every unmet expectation of Expect for Run, in the order of the scenario's keys. Empty when
/// the run meets them all.
std::vector<UnmetExpectation> CheckExpectations(const Expectations &Expect, const sim::RunResult &Run);

/// The unmet expectations of Expect for the companion driver's BERT in Run, appended to Unmet.
void CheckBert(const BertExpectation &Expect, const sim::RunResult &Run,
               std::vector<UnmetExpectation> &Unmet);

/// Whether a log message's text meets a log-line expectation: a pattern is searched in the whole
/// text; an exact text equals the message without its one final line break, or, when the
/// expected text ends in a line break itself, the whole message.
bool LogLineMatches(const LogLineExpectation &Expected, const std::string &Text);
/// The same, and the message was printed at the expected level if one is given.
bool LogLineMatches(const LogLineExpectation &Expected, const sim::LogLine &Line);

}  // namespace tollvane::scenario
