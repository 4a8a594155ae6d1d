// The formatter's sink contract, as the freestanding UEFI harness uses it: a sink of its own that
// collects runs of text, with or without a place for unknown conversions. The conventions
// themselves are tested through the bench's form of the formatter (tests/sim/FormatterTest.cpp).
#include "common/print/FirmwarePrint.h"

#include <gtest/gtest.h>

#include <string>

namespace tollvane::print {
namespace {

struct Collected {
  std::string text;
  std::string unknown;
};

void Text(void *Context, const char *Run, size_t Length) {
  static_cast<Collected *>(Context)->text.append(Run, Length);
}

void Unknown(void *Context, const char *Conversion, size_t Length) {
  static_cast<Collected *>(Context)->unknown.append(Conversion, Length).append(";");
}

TEST(FirmwarePrint, ASinkWithoutAPlaceForUnknownConversionsStillGetsTheirText) {
  Collected out;
  FirmwarePrintV(PrintSink{Text, nullptr, &out}, "a%qb%dc%", 5);
  EXPECT_EQ(out.text, "a%qb5c%");
}

TEST(FirmwarePrint, UnknownConversionsReachTheSinkAfterTheirText) {
  Collected out;
  FirmwarePrintV(PrintSink{Text, Unknown, &out}, "%d%q%-", 1);
  EXPECT_EQ(out.text, "1%q%-");
  EXPECT_EQ(out.unknown, "%q;%-;");
}

TEST(FirmwarePrint, NullFormatWritesNothing) {
  Collected out;
  FirmwarePrintV(PrintSink{Text, Unknown, &out}, nullptr);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(out.unknown, "");
}

}  // namespace
}  // namespace tollvane::print
