// The run as a timeline in modelled time: what the driver was doing when, on one track per thing
// it talked to (the boot services, each socket, the PMC mailbox, the chipset's SSRAM, the
// processor), built from the time-stamped access trace and log. The page draws it; --timeline
// writes it as Chrome trace-event JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::scenario {

/// One stretch of time that consecutive trace entries of one kind of work took.
struct TimelineSpan {
  std::string track;     ///< "boot services", "socket 0", "PMC mailbox", "chipset SSRAM", ...
  std::string name;      ///< what was done: "configuration", "copy of 0x100 bytes", "PMC CLEAR" ...
  std::string category;  ///< "start-up", "configuration", "mailbox", "copy", "clear", "re-arm", ...
  uint64_t startPs = 0;
  uint64_t endPs = 0;
  uint64_t accesses = 0;  ///< accesses the span folds (every repeat counted)
  std::string detail;     ///< e.g. the PMC command's status and polls
};

/// A moment without duration: a log message.
struct TimelineMark {
  std::string name;
  uint64_t ps = 0;
};

/// An access of the driver inside a device's window: "socket 0" or "chipset SSRAM".
struct WindowAccess {
  std::string window;
  uint64_t offset = 0;
  uint64_t bytes = 0;
  std::string kind;  ///< "read", "copy" (a ranged read) or "write"
};

/// A base the driver gave a window's BAR during the run (0: it took the window away).
struct WindowPlacement {
  std::string window;
  uint64_t base = 0;
  uint64_t ps = 0;
};

struct Timeline {
  std::vector<TimelineSpan> spans;  ///< in time order
  std::vector<TimelineMark> marks;  ///< the log, in order
  uint64_t endPs = 0;               ///< the run's modelled time
  /// The tracks in the order they first appear.
  std::vector<std::string> tracks;
  /// What the driver touched in the windows, in trace order.
  std::vector<WindowAccess> windowAccesses;
  /// Every BAR placement the trace shows, in order.
  std::vector<WindowPlacement> placements;
};

/// The timeline of Run, a run of Platform.
Timeline BuildTimeline(const sim::RunResult &Run, const sim::PlatformConfig &Platform);

/// Timeline as Chrome trace-event JSON (an object with "traceEvents"; times in microseconds),
/// which Perfetto and chrome://tracing open: one thread per track, spans as complete events, log
/// messages as instant events.
nlohmann::ordered_json TimelineTraceEvents(const Timeline &Timeline);

}  // namespace tollvane::scenario
