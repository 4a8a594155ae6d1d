/*
 * Turns one scenario into a series of driver runs and tallies their verdicts. The clean run has to
 * come first, because its call counts feed the enumeration of fault points and its published
 * records become the baseline the other runs are judged against. An extra run in which the
 * register-access protocol never appears supplies the lookup counts that fold its appearance
 * points. Each outcome then goes through one reporting step that judges it, prints its line and
 * adds it to the tally.
 */
#include "sim/sweep/Sweep.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "sim/run/Run.h"
#include "sim/sweep/CrashGuard.h"
#include "sim/sweep/FaultPoints.h"
#include "sim/sweep/Judge.h"

namespace tollvane::sweep {
namespace {

std::string Calls(uint64_t Count, const char *Service) { return std::to_string(Count) + " " + Service; }

std::string Header(const std::string &Source, const CallCounts &Clean, size_t Runs) {
  std::string installed;
  for (size_t i = 0; i < Clean.installed.size(); ++i) installed += (i == 0 ? "" : ", ") + Clean.installed[i];
  return "sweep " + Source + ": " + std::to_string(Runs) + " runs" + "; the clean run made " +
         Calls(Clean.pageAllocations, "AllocatePages") + ", " + Calls(Clean.poolAllocations, "AllocatePool") +
         " and " + Calls(Clean.freePages, "FreePages") + " calls and " +
         std::to_string(Clean.registerAccesses) + " register accesses, and installed " +
         (installed.empty() ? "no protocol" : installed);
}

/// One run of the driver under the crash guard: the result, or why it has none.
struct Outcome {
  // Empty when the run threw; thrown then holds the cause that becomes the verdict.
  std::optional<sim::RunResult> result;
  std::string thrown;
};

Outcome RunPoint(const sim::PlatformConfig &Platform, const std::string &Source, const FaultPoint &Point,
                 std::ostream &Out, bool Clean) {
  // A copy for each run, so the faults of one point do not carry over into the next.
  sim::PlatformConfig config = Platform;
  ApplyFaultPoint(Point, config.faults);
  Out.flush();  // what was printed survives a crash of this run
  Outcome outcome;
  RunGuarded(Source + ": " + Point.Label(), [&] {
    try {
      // Exceptions are caught inside the guarded call, so a throwing run becomes an outcome and
      // the sweep goes on. The std::invalid_argument handler must stay ahead of the std::exception
      // one, its base class, or the clean run's refusal would no longer reach the caller.
      outcome.result = sim::RunDriver(config);
    } catch (const std::invalid_argument &) {
      if (Clean) throw;  // the scenario itself is refused
      outcome.thrown = "the run threw: the platform cannot be built";
    } catch (const std::exception &error) {
      outcome.thrown = std::string("the run threw: ") + error.what();
    } catch (...) {
      outcome.thrown = "the run threw something that is no exception";
    }
  });
  return outcome;
}

}  // namespace

std::string TallyText(const SweepTally &Tally) {
  return std::to_string(Tally.passed) + " passed, " + std::to_string(Tally.failed) + " failed";
}

SweepTally SweepScenario(const scenario::Scenario &Scenario, std::ostream &Out) {
  const sim::PlatformConfig &platform = Scenario.platform;
  const std::string &source = Scenario.source;
  SweepTally tally;
  const auto report = [&](const FaultPoint &Point, const Outcome &Run, const Baseline &Clean) {
    Verdict verdict;
    if (Run.result) {
      verdict = Judge(*Run.result, Clean, Point);
    } else {
      // Judge needs a result to look at, so a run that threw fails with its exception as the only
      // cause.
      verdict.causes.push_back(Run.thrown);
    }
    Out << "  " << RunLine(Point, Run.result ? &*Run.result : nullptr, verdict) << '\n';
    (verdict.Passed() ? tally.passed : tally.failed) += 1;
  };

  const FaultPoint cleanPoint;
  const Outcome clean = RunPoint(platform, source, cleanPoint, Out, true);
  if (!clean.result) {
    Out << "sweep " << source << ": the clean run failed, so there are no fault points to run\n";
    report(cleanPoint, clean, Baseline{});
    Out << source << ": " << TallyText(tally) << '\n';
    return tally;
  }
  const CallCounts counts = CountCalls(*clean.result);
  const Baseline baseline = BaselineOf(*clean.result);

  // The register-access protocol's lookups when it never appears, to fold its appearance
  // counts. That run is also the one for the counts past its last lookup.
  std::vector<uint64_t> lookups;
  // Three states: empty when these points are not swept, an outcome without a result when the run
  // threw, otherwise a run whose trace gives the lookups.
  std::optional<Outcome> never;
  const FaultPoint neverPoint{FaultKind::ArvexAppearsAfter, kNeverAppears, kNeverAppears, 0, ""};
  if (!ArvexNotSwept(platform)) {
    never = RunPoint(platform, source, neverPoint, Out, false);
    if (never->result) lookups = ArvexLookupCounts(never->result->trace);
  }
  const bool probeFailed = never && !never->result;
  Enumeration enumeration = EnumerateFaultPoints(counts, platform, lookups);
  // Without a trace there are no lookup counts to fold by, so the appearance points are dropped
  // and the failed run is reported once in their place.
  if (probeFailed) {
    std::erase_if(enumeration.points,
                  [](const FaultPoint &P) { return P.kind == FaultKind::ArvexAppearsAfter; });
  }

  // The 1 is the clean run. With 10 points left and a failed never-appears run the header says 12;
  // had that run succeeded, it would add nothing here, since it is reported only through a point
  // that reuses it.
  Out << Header(source, counts, 1 + enumeration.points.size() + (probeFailed ? 1 : 0)) << '\n';
  for (const std::string &skipped : enumeration.skipped) Out << "  not swept: " << skipped << '\n';
  report(cleanPoint, clean, baseline);
  if (probeFailed) report(neverPoint, *never, baseline);
  for (const FaultPoint &point : enumeration.points) {
    // A firstFindingLookup of 0 means no lookup finds the protocol, which is the run already made,
    // so its outcome is judged under this point instead of running the driver again.
    if (point.kind == FaultKind::ArvexAppearsAfter && point.firstFindingLookup == 0 && never) {
      report(point, *never, baseline);
    } else {
      report(point, RunPoint(platform, source, point, Out, false), baseline);
    }
  }
  Out << source << ": " << TallyText(tally) << '\n';
  return tally;
}

}  // namespace tollvane::sweep
