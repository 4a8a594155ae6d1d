// The scaling summary of the harvest benchmarks: a reporter that passes every run on to the
// display reporter and keeps the harvest runs (those with a "scale" counter), then prints per
// family how time, bytes, trace and reads compare across the scales.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace tollvane::bench {

class ScalingSummary : public benchmark::BenchmarkReporter {
 public:
  /// Inner receives every call; it must outlive this reporter.
  explicit ScalingSummary(benchmark::BenchmarkReporter &Inner) : inner_(Inner) {}

  bool ReportContext(const Context &Context) override { return inner_.ReportContext(Context); }
  void ReportRuns(const std::vector<Run> &Runs) override;
  void Finalize() override { inner_.Finalize(); }

  /// Prints the summary of every family seen to Out. Returns false when a harvest benchmark
  /// failed its structural check or a family's trace size differs between scales; each such
  /// failure is printed as a line that begins with "FAILED".
  bool Print(std::ostream &Out) const;

 private:
  struct Point {
    double seconds = 0;  ///< per run
    std::string label;
    std::map<std::string, double> counters;
  };
  struct Family {
    std::map<int64_t, std::vector<Point>> scales;   ///< every repetition's run
    std::map<int64_t, std::vector<Point>> medians;  ///< the median aggregate, when reported
    std::vector<std::string> errors;
  };
  benchmark::BenchmarkReporter &inner_;
  std::map<std::string, Family> families_;
};

}  // namespace tollvane::bench
