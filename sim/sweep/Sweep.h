// tollvane-sim sweep: a scenario run clean, then once per fault point (see FaultPoints.h), each
// run judged (see Judge.h) and printed on a line of its own.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "sim/scenario/file/Scenario.h"

namespace tollvane::sweep {

struct SweepTally {
  uint32_t passed = 0;
  uint32_t failed = 0;
  SweepTally &operator+=(const SweepTally &Other) {
    passed += Other.passed;
    failed += Other.failed;
    return *this;
  }
};

/// "N passed, N failed".
std::string TallyText(const SweepTally &Tally);

/// Sweeps Scenario, printing to Out a header (the clean run's calls, the kinds left out), a
/// line per run (the clean run first), and "SOURCE: N passed, N failed". A run that throws
/// fails; a run that dies of a signal ends the process with exit code 1 after its line (see
/// RunGuarded). Throws std::invalid_argument, before printing anything, when the scenario's
/// platform cannot be built.
SweepTally SweepScenario(const scenario::Scenario &Scenario, std::ostream &Out);

}  // namespace tollvane::sweep
