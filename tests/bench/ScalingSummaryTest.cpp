// The scaling summary: ratios and the straight line from the runs it saw, and a failure (printed
// and returned) for a broken structure or a trace that grows with the records.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScalingSummary.h"

namespace tollvane::bench {
namespace {

class NullReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &Runs) override { seen += Runs.size(); }
  size_t seen = 0;
};

benchmark::BenchmarkReporter::Run HarvestRun(const std::string &Family, int64_t Scale, double Seconds,
                                             double Bytes, double TraceEntries) {
  benchmark::BenchmarkReporter::Run run;
  run.run_name.function_name = Family;
  run.iterations = 10;
  run.real_accumulated_time = Seconds * 10;
  run.counters["scale"] = static_cast<double>(Scale);
  run.counters["bytes"] = Bytes;
  run.counters["copy_width"] = 8;
  run.counters["trace_entries"] = TraceEntries;
  return run;
}

struct Summary {
  bool ok;
  std::string text;
};

Summary Print(const std::vector<benchmark::BenchmarkReporter::Run> &Runs) {
  NullReporter inner;
  ScalingSummary summary(inner);
  summary.ReportRuns(Runs);
  EXPECT_EQ(inner.seen, Runs.size()) << "every run is passed on";
  std::ostringstream out;
  const bool ok = summary.Print(out);
  return {ok, out.str()};
}

// 1 ms fixed and 10 ns per byte: ratios to the smallest scale, the cost of each step and the line.
TEST(ScalingSummary, RatiosAndTheStraightLine) {
  const Summary s =
      Print({HarvestRun("RunHarvest/X", 1, 0.002, 1e5, 50), HarvestRun("RunHarvest/X", 4, 0.005, 4e5, 50),
             HarvestRun("RunHarvest/X", 16, 0.017, 16e5, 50)});
  EXPECT_TRUE(s.ok) << s.text;
  for (const char *line :
       {"| 1x | 100000 | 2.000 | 20.00 | 47.7 | 50 (0) |",
        "4x/1x: bytes 4.00, time 2.50, time per byte 0.62\n",
        "16x/1x: bytes 16.00, time 8.50, time per byte 0.53\n",
        "added time per added byte 1x->4x: 10.00 ns\n", "added time per added byte 4x->16x: 10.00 ns\n",
        "straight line: 1.000 ms + 10.00 ns per byte (95.4 MiB/s per added byte), farthest point 0.0% off "
        "it\n",
        "trace: 50 entries at every scale (bounded)\n", "64-bit reads / whole QWORDs"}) {
    EXPECT_NE(s.text.find(line), std::string::npos) << line << "\n" << s.text;
  }
  EXPECT_EQ(s.text.find("FAILED"), std::string::npos);
}

// The median of the repetitions stands for a scale.
TEST(ScalingSummary, RepetitionsByTheirMedian) {
  const Summary s =
      Print({HarvestRun("RunHarvest/X", 1, 0.001, 1e5, 50), HarvestRun("RunHarvest/X", 1, 0.009, 1e5, 50),
             HarvestRun("RunHarvest/X", 1, 0.002, 1e5, 50)});
  EXPECT_NE(s.text.find("| 1x | 100000 | 2.000 |"), std::string::npos) << s.text;
  const Summary even =
      Print({HarvestRun("RunHarvest/X", 1, 0.001, 1e5, 50), HarvestRun("RunHarvest/X", 1, 0.004, 1e5, 50)});
  EXPECT_NE(even.text.find("| 1x | 100000 | 2.500 |"), std::string::npos) << even.text;
}

TEST(ScalingSummary, ATraceThatGrowsFails) {
  const Summary s =
      Print({HarvestRun("RunHarvest/X", 1, 0.001, 1e5, 50), HarvestRun("RunHarvest/X", 4, 0.004, 4e5, 51)});
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.text.find("FAILED RunHarvest/X: the trace grows with the records: 50 at 1x 51 at 4x\n"),
            std::string::npos)
      << s.text;
}

TEST(ScalingSummary, ABrokenStructureFails) {
  benchmark::BenchmarkReporter::Run broken;
  broken.run_name.function_name = "RunHarvest/X";
  broken.run_name.args = "4";
  broken.error_occurred = true;
  broken.error_message = "STRUCTURE BROKEN at 4x: socket 0 entry 1: ...";
  // Two repetitions broken alike: said once.
  const Summary s = Print({HarvestRun("RunHarvest/X", 1, 0.001, 1e5, 50), broken, broken});
  EXPECT_FALSE(s.ok);
  const std::string line = "FAILED RunHarvest/X/4: STRUCTURE BROKEN at 4x: socket 0 entry 1: ...\n";
  const size_t at = s.text.find(line);
  EXPECT_NE(at, std::string::npos) << s.text;
  EXPECT_EQ(s.text.find(line, at + 1), std::string::npos) << s.text;
}

// With --benchmark_report_aggregates_only the median aggregate stands for a scale; the other
// aggregates are left out.
TEST(ScalingSummary, TheMedianAggregateWhenOnlyAggregatesAreReported) {
  benchmark::BenchmarkReporter::Run median = HarvestRun("RunHarvest/X", 1, 0.003, 1e5, 50);
  median.run_type = benchmark::BenchmarkReporter::Run::RT_Aggregate;
  median.aggregate_name = "median";
  benchmark::BenchmarkReporter::Run mean = HarvestRun("RunHarvest/X", 1, 0.009, 1e5, 50);
  mean.run_type = benchmark::BenchmarkReporter::Run::RT_Aggregate;
  mean.aggregate_name = "mean";
  const Summary s = Print({mean, median});
  EXPECT_NE(s.text.find("| 1x | 100000 | 3.000 |"), std::string::npos) << s.text;
  EXPECT_EQ(s.text.find("| 1x | 100000 | 9.000 |"), std::string::npos) << s.text;
}

// Runs without a scale (the other benchmarks) are no family, and their errors fail nothing here.
TEST(ScalingSummary, OtherBenchmarksAreLeftOut) {
  benchmark::BenchmarkReporter::Run other;
  other.run_name.function_name = "BM_DefaultRun";
  benchmark::BenchmarkReporter::Run failed = other;
  failed.error_occurred = true;
  failed.error_message = "something else";
  const Summary s = Print({other, failed});
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.text, "");
}

}  // namespace
}  // namespace tollvane::bench
