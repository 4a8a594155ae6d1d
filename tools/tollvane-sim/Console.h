// What a run prints on the console: the driver's log, the access trace and the summary.

#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "sim/run/Run.h"

namespace tollvane::cli {

/// A PMC sub-command by name, or by number when it has none.
std::string SubCommandText(uint8_t Sub);

/// Nanoseconds in the largest unit of s, ms and us that keeps the figure at 1 or more.
std::string Duration(uint64_t Nanoseconds);

/// The debug log as the serial console shows it: the messages' text as the driver wrote it.
void PrintLog(const tollvane::sim::RunResult &Run, std::ostream &Out);

void PrintTrace(const tollvane::sim::RunResult &Run, std::ostream &Out);

void PrintSummary(const tollvane::sim::RunResult &Run, std::ostream &Out);

}  // namespace tollvane::cli
