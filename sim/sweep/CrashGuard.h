// Running a piece of the sweep in-process such that a crash still says which run crashed.
#pragma once

#include <functional>
#include <string>

namespace tollvane::sweep {

/// Runs Body. Should a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) arrive while it
/// runs, "CRASH " Notice and the signal's name are written to standard output and standard
/// error and the process ends with exit code 1: a run that crashed leaves the bench in no state
/// to go on, but the sweep's output says which run it was. The handlers that were installed
/// before are back when Body returns or throws. Notice is cut at 900 bytes.
void RunGuarded(const std::string &Notice, const std::function<void()> &Body);

}  // namespace tollvane::sweep
