/*
 * Turns a sim::TimeBreakdown into text for people and into JSON. TimeShares fixes the categories
 * with their keys, labels and order, and both TimeSummary and TimeJson walk that list, so a new
 * category is added in one place. Console time stays out of the list and is reported on its own,
 * because it comes on top of the modelled time.
 */
#include "sim/scenario/output/TimeReport.h"

#include <cstdio>

namespace tollvane::scenario {

std::vector<TimeShare> TimeShares(const sim::TimeBreakdown &Time) {
  return {
      {"mmioReads", "MMIO reads", Time.mmioReads},
      {"mmioWrites", "MMIO writes", Time.mmioWrites},
      {"ramAccesses", "RAM through the MMIO primitives", Time.ramAccesses},
      {"configuration", "configuration accesses", Time.configuration},
      {"processor", "CPUID and MSR reads", Time.processor},
      {"waits", "mailbox waits (PAUSE, counter reads)", Time.waits},
      {"bootServices", "boot services", Time.bootServices},
  };
}

std::string DurationText(uint64_t Picoseconds) {
  char text[64];
  const double ps = static_cast<double>(Picoseconds);
  // The largest unit that gives at least 1 is chosen: 87'000'000 ps is below the millisecond limit
  // and prints as "87.000 us". Zero falls through to "0.000 ns".
  if (Picoseconds >= 1'000'000'000'000ULL) {
    std::snprintf(text, sizeof text, "%.3f s", ps / 1e12);
  } else if (Picoseconds >= 1'000'000'000ULL) {
    std::snprintf(text, sizeof text, "%.3f ms", ps / 1e9);
  } else if (Picoseconds >= 1'000'000ULL) {
    std::snprintf(text, sizeof text, "%.3f us", ps / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.3f ns", ps / 1e3);
  }
  return text;
}

std::string TimeSummary(const sim::TimeBreakdown &Time) {
  std::string out = "Modelled time by category:\n";
  const uint64_t total = Time.Modelled();
  for (const TimeShare &share : TimeShares(Time)) {
    char line[160];
    // A run with no modelled time has a total of 0; each share is then 0.0 instead of a division
    // by zero.
    const double percent = total == 0 ? 0.0 : 100.0 * static_cast<double>(share.picoseconds) / total;
    std::snprintf(line, sizeof line, "  %-38s %12s %5.1f%%\n", share.label,
                  DurationText(share.picoseconds).c_str(), percent);
    out += line;
  }
  if (Time.consoleBaud == 0) {
    out += "Console: no serial console (" + std::to_string(Time.consoleBytes) + " bytes of log)\n";
  } else {
    out += "Console: " + std::to_string(Time.consoleBytes) + " bytes at " + std::to_string(Time.consoleBaud) +
           " baud: " + DurationText(Time.console) + " on top of the modelled time\n";
  }
  return out;
}

nlohmann::ordered_json TimeJson(const sim::TimeBreakdown &Time) {
  nlohmann::ordered_json categories = nlohmann::ordered_json::object();
  // An ordered_json object keeps insertion order, so the report lists the categories in
  // TimeShares' order.
  for (const TimeShare &share : TimeShares(Time)) categories[share.key] = share.picoseconds;
  return {
      {"picosecondsByCategory", categories},
      {"console", {{"baud", Time.consoleBaud}, {"bytes", Time.consoleBytes}, {"picoseconds", Time.console}}}};
}

}  // namespace tollvane::scenario
