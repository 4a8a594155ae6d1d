#include "sim/siblings/Formatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tollvane::sim {
namespace {

constexpr uint64_t kError = 0x8000000000000000ULL;

struct Case {
  const char *format;
  std::string actual;
  const char *expected;
};

TEST(Formatter, ConversionsWidthsAndPadding) {
  const std::vector<Case> cases = {
      {"%d", FormatFirmwareMessageV("%d", -42).text, "-42"},
      {"%d", FormatFirmwareMessageV("%d", 7).text, "7"},
      {"%5d", FormatFirmwareMessageV("%5d", 42).text, "   42"},
      {"%05d", FormatFirmwareMessageV("%05d", -42).text, "-0042"},
      {"%x", FormatFirmwareMessageV("%x", 0xABCDu).text, "abcd"},
      {"%X", FormatFirmwareMessageV("%X", 0xABCDu).text, "ABCD"},
      {"%08x", FormatFirmwareMessageV("%08x", 0x1Fu).text, "0000001f"},
      {"%08X", FormatFirmwareMessageV("%08X", 0xFFFFFFFFu).text, "FFFFFFFF"},
      {"%8x", FormatFirmwareMessageV("%8x", 0x1Fu).text, "      1f"},
      {"%02X", FormatFirmwareMessageV("%02X", 0xA6u).text, "A6"},
      {"%02X", FormatFirmwareMessageV("%02X", 0x4u).text, "04"},
      {"%lx", FormatFirmwareMessageV("%lx", 0x123456789ABCDEF0ULL).text, "123456789abcdef0"},
      {"%lX", FormatFirmwareMessageV("%lX", 0x123456789ABCDEF0ULL).text, "123456789ABCDEF0"},
      {"%016lx", FormatFirmwareMessageV("%016lx", 0xFE000000ULL).text, "00000000fe000000"},
      {"%a", FormatFirmwareMessageV("[%a]", "Tollvane").text, "[Tollvane]"},
      {"%-6a", FormatFirmwareMessageV("[%-6a]", "ab").text, "[ab    ]"},
      {"%a null", FormatFirmwareMessageV("%a", static_cast<const char *>(nullptr)).text, "(null)"},
      {"%%", FormatFirmwareMessageV("100%% %d", 1).text, "100% 1"},
      {"%r success", FormatFirmwareMessageV("%r", uint64_t{0}).text, "EFI_SUCCESS"},
      {"%r timeout", FormatFirmwareMessageV("%r", kError | 18).text, "EFI_TIMEOUT"},
      {"%r device error", FormatFirmwareMessageV("%r", kError | 7).text, "EFI_DEVICE_ERROR"},
      {"%r not found", FormatFirmwareMessageV("%r", kError | 14).text, "EFI_NOT_FOUND"},
      {"%r out of resources", FormatFirmwareMessageV("%r", kError | 9).text, "EFI_OUT_OF_RESOURCES"},
      {"%r warning", FormatFirmwareMessageV("%r", uint64_t{4}).text, "EFI_WARN_BUFFER_TOO_SMALL"},
      {"%r unknown", FormatFirmwareMessageV("%r", kError | 0x1234).text, "EFI_STATUS 0x8000000000001234"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.actual, c.expected) << "format " << c.format;
  }
}

// A 32-bit conversion must take exactly one argument slot, and a 64-bit one must take the whole
// value: if either consumed the wrong width, every argument after it would come out wrong.
TEST(Formatter, MixedWidthsKeepArgumentsInStep) {
  const FormattedMessage m = FormatFirmwareMessageV(
      "PmcSendCommand(): IPC_COMMAND=0x%02X, IPC_SUB_CMD = 0x%02X, IPC_SIZE=0x%02X \n", 0xA6u, 0x1u, 0x4u);
  EXPECT_EQ(m.text, "PmcSendCommand(): IPC_COMMAND=0xA6, IPC_SUB_CMD = 0x01, IPC_SIZE=0x04 \n");
  const FormattedMessage mixed = FormatFirmwareMessageV("%x|%lx|%a|%d|%r|%X", 0x11u, 0x2222222233333333ULL,
                                                        "s", -1, kError | 18, 0xBEEFu);
  EXPECT_EQ(mixed.text, "11|2222222233333333|s|-1|EFI_TIMEOUT|BEEF");
  EXPECT_TRUE(mixed.unknownConversions.empty());
}

TEST(Formatter, UnknownConversionIsShownAndReported) {
  const FormattedMessage m = FormatFirmwareMessageV("a%qb%d", 5);
  EXPECT_EQ(m.text, "a%qb5");
  ASSERT_EQ(m.unknownConversions.size(), 1u);
  EXPECT_EQ(m.unknownConversions[0], "%q");

  const FormattedMessage trailing = FormatFirmwareMessageV("end%");
  EXPECT_EQ(trailing.text, "end%");
  EXPECT_EQ(trailing.unknownConversions.size(), 1u);
}

TEST(Formatter, NullFormatGivesEmptyText) { EXPECT_EQ(FormatFirmwareMessageV(nullptr).text, ""); }

}  // namespace
}  // namespace tollvane::sim
