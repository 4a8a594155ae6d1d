/*
 * Passes benchmark results on to the inner reporter while collecting the harvest runs, then prints
 * how time, reads and trace length change with the scale. ReportRuns files each usable run under
 * its benchmark's function name and its scale counter; Print reads that store, so it has to come
 * after the benchmarks have run. Print returns false when a harvest's structure broke or its trace
 * length varied with the scale, and main turns that into the exit code.
 */
#include "ScalingSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tollvane::bench {

namespace {

/// The prefix of every harvest benchmark's structural failure (see RunHarvest).
constexpr const char *kBroken = "STRUCTURE BROKEN";

// A missing name gives 0, not an error, so a counter renamed in RunHarvest would show up as 0 in
// the table.
double Counter(const std::map<std::string, double> &Counters, const std::string &Name) {
  auto it = Counters.find(Name);
  return it == Counters.end() ? 0 : it->second;
}

std::string Format(const char *Pattern, double Value) {
  char text[64];
  std::snprintf(text, sizeof text, Pattern, Value);
  return text;
}

std::string Count(double Value) { return Format("%.0f", Value); }

}  // namespace

void ScalingSummary::ReportRuns(const std::vector<Run> &Runs) {
  inner_.ReportRuns(Runs);
  for (const Run &run : Runs) {
    // Each repetition's run; with --benchmark_report_aggregates_only only their median.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // Other aggregates, such as the mean and the standard deviation, are dropped: taken as points
    // they would distort the times.
    if (run.run_type != Run::RT_Iteration && !median) {
      continue;
    }
    if (run.error_occurred) {
      if (run.error_message.rfind(kBroken, 0) == 0) {
        // Once, however many repetitions broke the same way.
        auto &errors = families_[run.run_name.function_name].errors;
        const std::string error = run.benchmark_name() + ": " + run.error_message;
        if (std::find(errors.begin(), errors.end(), error) == errors.end()) {
          errors.push_back(error);
        }
      }
      continue;
    }
    auto scale = run.counters.find("scale");
    // Benchmarks without a scale counter, such as BM_DefaultRun, are no harvest and stay out of
    // the summary.
    if (scale == run.counters.end() || run.iterations == 0) {
      continue;
    }
    Point point;
    // The adjusted time is per iteration in the run's own unit; dividing by the units per second
    // gives seconds: 12.5 ms / 1000 = 0.0125.
    point.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    point.label = run.report_label;
    for (const auto &[name, counter] : run.counters) {
      point.counters[name] = counter.value;
    }
    // Medians are kept apart from single repetitions, because both can be reported and Print would
    // otherwise mix the median in with the times it came from.
    Family &family = families_[run.run_name.function_name];
    (median ? family.medians : family.scales)[static_cast<int64_t>(scale->second.value)].push_back(point);
  }
}

bool ScalingSummary::Print(std::ostream &Out) const {
  bool ok = true;
  for (const auto &[name, family] : families_) {
    const auto &scales = family.scales.empty() ? family.medians : family.scales;
    Out << "\nHarvest scaling of " << name;
    if (!scales.empty()) {
      Out << " (" << scales.begin()->second.front().label << ")";
    }
    Out << "\n";
    for (const std::string &error : family.errors) {
      Out << "FAILED " << error << "\n";
      ok = false;
    }
    if (scales.empty()) {
      continue;
    }
    // One point per scale: the median time of its repetitions; the counters do not vary.
    struct Row {
      int64_t scale;
      double seconds, bytes;
      std::map<std::string, double> counters;
    };
    std::vector<Row> rows;
    for (const auto &[scale, points] : scales) {
      std::vector<double> times;
      for (const Point &p : points) {
        times.push_back(p.seconds);
      }
      std::sort(times.begin(), times.end());
      // An even count averages the middle two: 2, 3, 5 and 9 give (3 + 5) / 2 = 4.
      const double median = times.size() % 2 == 1
                                ? times[times.size() / 2]
                                : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
      const auto &counters = points.front().counters;
      rows.push_back({scale, median, Counter(counters, "bytes"), counters});
    }

    const double width = Counter(rows.front().counters, "copy_width");
    const std::string unit = width == 8 ? "QWORDs" : width == 4 ? "DWORDs" : Count(width) + "-byte units";
    Out << "| scale | bytes copied | ms per run | ns per byte | MiB/s | trace entries (ranged) | most trace "
           "entries "
           "on one region | "
        << Count(width * 8) << "-bit reads / whole " << unit
        << " | 32-bit reads of an odd last DWORD / regions with one | other region reads | data lines per "
           "region "
           "|\n|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Row &r : rows) {
      const auto c = [&](const char *Name) { return Count(Counter(r.counters, Name)); };
      // For example, 2000000 bytes in 0.01 s print as 10.000 ms, 5.00 ns per byte and 190.7 MiB/s.
      Out << "| " << r.scale << "x | " << Count(r.bytes) << " | " << Format("%.3f", r.seconds * 1e3) << " | "
          << Format("%.2f", r.seconds * 1e9 / r.bytes) << " | "
          << Format("%.1f", r.bytes / r.seconds / (1 << 20)) << " | " << c("trace_entries") << " ("
          << c("ranged_entries") << ") | " << c("entries_per_region") << " | " << c("unit_reads") << " / "
          << c("whole_units") << " | " << c("tail_reads32") << " / " << c("odd_dwords") << " | "
          << c("other_reads") << " | " << c("log_lines_per_region") << " |\n";
    }

    const Row &base = rows.front();
    for (size_t i = 1; i < rows.size(); ++i) {
      const Row &r = rows[i];
      // A fixed cost shows here: 4 times the bytes in 3 times the time gives a time per byte of 3
      // / 4 = 0.75.
      Out << r.scale << "x/" << base.scale << "x: bytes " << Format("%.2f", r.bytes / base.bytes) << ", time "
          << Format("%.2f", r.seconds / base.seconds) << ", time per byte "
          << Format("%.2f", (r.seconds / r.bytes) / (base.seconds / base.bytes)) << "\n";
    }
    if (rows.size() >= 2) {
      // Linear growth: each step costs the same per added byte; a fixed part is what the
      // straight line through the points leaves at zero bytes.
      for (size_t i = 1; i < rows.size(); ++i) {
        // Going from 1000000 bytes in 10 ms to 4000000 in 25 ms adds 15 ms for 3000000 bytes, 5.00
        // ns each; the fixed part cancels out.
        Out << "added time per added byte " << rows[i - 1].scale << "x->" << rows[i].scale << "x: "
            << Format("%.2f",
                      (rows[i].seconds - rows[i - 1].seconds) * 1e9 / (rows[i].bytes - rows[i - 1].bytes))
            << " ns\n";
      }
      // Least-squares fit of seconds = fixed + slope * bytes. The points 1000000 bytes in 10 ms
      // and 4000000 in 25 ms give a slope of 5 ns and a fixed part of (35 - 5 * 5) / 2 = 5 ms. The
      // rows need at least two different byte counts, or the divisor of slope is 0.
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      for (const Row &r : rows) {
        sx += r.bytes;
        sy += r.seconds;
        sxx += r.bytes * r.bytes;
        sxy += r.bytes * r.seconds;
      }
      const double n = static_cast<double>(rows.size());
      const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
      const double fixed = (sy - slope * sx) / n;
      double worst = 0;
      for (const Row &r : rows) {
        // The gap is relative to the row's own time: 10 ms measured against 11 ms on the line is
        // 10%.
        worst = std::max(worst, std::fabs(r.seconds - (fixed + slope * r.bytes)) / r.seconds);
      }
      Out << "straight line: " << Format("%.3f", fixed * 1e3) << " ms + " << Format("%.2f", slope * 1e9)
          << " ns per byte (" << Format("%.1f", 1 / slope / (1 << 20))
          << " MiB/s per added byte), farthest point " << Format("%.1f", worst * 100) << "% off it\n";
    }

    std::vector<double> traces;
    for (const Row &r : rows) {
      traces.push_back(Counter(r.counters, "trace_entries"));
    }
    // adjacent_find returns the end when no neighbours differ, so 40, 40, 40 passes and 40, 40, 52
    // fails; a single scale passes. Larger records have to lengthen the ranged entries, not add to
    // their number.
    if (std::adjacent_find(traces.begin(), traces.end(), std::not_equal_to<>()) == traces.end()) {
      Out << "trace: " << Count(traces.front()) << " entries at every scale (bounded)\n";
    } else {
      Out << "FAILED " << name << ": the trace grows with the records:";
      for (const Row &r : rows) {
        Out << " " << Count(Counter(r.counters, "trace_entries")) << " at " << r.scale << "x";
      }
      Out << "\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace tollvane::bench
