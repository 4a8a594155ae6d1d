// What a run's modelled time was spent on, as the summary, the JSON report and the page show it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/run/RunResult.h"

namespace tollvane::scenario {

/// One category of the modelled time.
struct TimeShare {
  const char *key;    ///< its name in the JSON report ("mmioReads")
  const char *label;  ///< its name for people ("MMIO reads")
  uint64_t picoseconds;
};

/// The categories of Time that the modelled clock counts, in a fixed order; they add up to
/// Time.Modelled().
std::vector<TimeShare> TimeShares(const sim::TimeBreakdown &Time);

/// Picoseconds as people read them: "1.234 ms", "87.000 us", "400 ns".
std::string DurationText(uint64_t Picoseconds);

/// The summary's lines: each category with its share, then what the console adds.
std::string TimeSummary(const sim::TimeBreakdown &Time);

/// The report's form: picoseconds by category, and the console's baud, bytes and picoseconds.
nlohmann::ordered_json TimeJson(const sim::TimeBreakdown &Time);

}  // namespace tollvane::scenario
