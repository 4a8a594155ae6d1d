/*
 * Checks the firmware message formatter by comparing complete output strings, since one wrong pad
 * character or misread argument shows up there. Most tests pass arguments straight to
 * FormatFirmwareMessageV and look at the returned text and, where it matters, at the list of
 * unknown conversions that comes back with it. One helper goes through FormatFirmwareMessage with
 * a va_list, to see what happens to the caller's list. Plain conversions sit in a table, while
 * argument order, unrecognised conversions, long fields and the width limit have tests of their
 * own.
 */
#include "sim/siblings/Formatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tollvane::sim {
namespace {

// The top bit of a 64-bit EFI_STATUS marks an error, and the code sits below it. kError | 18 is
// therefore EFI_TIMEOUT, while a small value without the bit is a warning: 4 prints as
// EFI_WARN_BUFFER_TOO_SMALL.
constexpr uint64_t kError = 0x8000000000000000ULL;

// The text is already formatted when a row is built, because each row needs a variadic call with
// its own argument types; the loop over the rows only compares.
struct Case {
  // A label for the failure message, not the string given to the formatter, so it may carry a note
  // such as "%a null" or leave out the brackets used in the call.
  const char *format;
  std::string actual;
  const char *expected;
};

TEST(Formatter, ConversionsWidthsAndPadding) {
  // The less obvious rules pinned here: zeros go after a minus sign (-42 in %05d is -0042) but
  // before a pointer's 0x (0xAB in %06p is 000xab). Left alignment beats the zero flag, and text,
  // characters and status names pad with spaces even when zeros are asked for. A negative star
  // width pads nothing. A status without a name prints as sixteen hex digits, so kError | 36 ends
  // in 24.
  const std::vector<Case> cases = {
      {"%d", FormatFirmwareMessageV("%d", -42).text, "-42"},
      {"%d", FormatFirmwareMessageV("%d", 7).text, "7"},
      {"%d zero", FormatFirmwareMessageV("%d", 0).text, "0"},
      {"%u zero", FormatFirmwareMessageV("%u", 0u).text, "0"},
      {"%x zero", FormatFirmwareMessageV("%x", 0u).text, "0"},
      {"%p null", FormatFirmwareMessageV("%p", static_cast<void *>(nullptr)).text, "0x0"},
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
      {"%r unknown warning", FormatFirmwareMessageV("%r", uint64_t{0x99}).text,
       "EFI_STATUS 0x0000000000000099"},
      {"%r past the error names", FormatFirmwareMessageV("%r", kError | 36).text,
       "EFI_STATUS 0x8000000000000024"},
      {"%r past the warning names", FormatFirmwareMessageV("%r", uint64_t{8}).text,
       "EFI_STATUS 0x0000000000000008"},
      {"%r hole in the names", FormatFirmwareMessageV("%r", kError | 29).text,
       "EFI_STATUS 0x800000000000001D"},
      {"%-14r", FormatFirmwareMessageV("[%-14r]", uint64_t{0}).text, "[EFI_SUCCESS   ]"},
      {"%014r", FormatFirmwareMessageV("[%014r]", uint64_t{0}).text, "[   EFI_SUCCESS]"},
      {"%i", FormatFirmwareMessageV("%i", -7).text, "-7"},
      {"%d INT32 min", FormatFirmwareMessageV("%d", INT32_MIN).text, "-2147483648"},
      {"%ld INT64 min", FormatFirmwareMessageV("%ld", INT64_MIN).text, "-9223372036854775808"},
      {"%lld", FormatFirmwareMessageV("%lld", -1234567890123LL).text, "-1234567890123"},
      {"%Li", FormatFirmwareMessageV("%Li", 1LL << 40).text, "1099511627776"},
      {"%u", FormatFirmwareMessageV("%u", 0xFFFFFFFFu).text, "4294967295"},
      {"%lu", FormatFirmwareMessageV("%lu", UINT64_MAX).text, "18446744073709551615"},
      {"%-5d", FormatFirmwareMessageV("[%-5d]", -3).text, "[-3   ]"},
      {"%-05d left wins", FormatFirmwareMessageV("[%-05d]", 3).text, "[3    ]"},
      {"%0-5d left wins", FormatFirmwareMessageV("[%0-5d]", 3).text, "[3    ]"},
      {"%3d narrower than the number", FormatFirmwareMessageV("%3d", 123456).text, "123456"},
      {"%*d", FormatFirmwareMessageV("[%*d]", 4, 9).text, "[   9]"},
      {"%-*d", FormatFirmwareMessageV("[%-*d]", 4, 9).text, "[9   ]"},
      {"%0*x", FormatFirmwareMessageV("[%0*x]", 4, 0xAu).text, "[000a]"},
      {"%*d negative width", FormatFirmwareMessageV("[%*d]", -4, 9).text, "[9]"},
      {"%p", FormatFirmwareMessageV("%p", reinterpret_cast<void *>(0x1234ABCD)).text, "0x1234abcd"},
      {"%12p", FormatFirmwareMessageV("[%12p]", reinterpret_cast<void *>(0xAB)).text, "[        0xab]"},
      {"%06p zeros before 0x", FormatFirmwareMessageV("[%06p]", reinterpret_cast<void *>(0xAB)).text,
       "[000xab]"},
      {"%c", FormatFirmwareMessageV("[%c]", 'Z').text, "[Z]"},
      {"%03c pads with spaces", FormatFirmwareMessageV("[%03c]", 'Z').text, "[  Z]"},
      {"%-3c", FormatFirmwareMessageV("[%-3c]", 'Z').text, "[Z  ]"},
      {"%06a pads with spaces", FormatFirmwareMessageV("[%06a]", "ab").text, "[    ab]"},
      {"%s", FormatFirmwareMessageV("[%s]", u"wide").text, "[wide]"},
      {"%s past ASCII", FormatFirmwareMessageV("[%s]", u"caf\u00e9").text, "[caf?]"},
      {"%s ASCII's last and the next", FormatFirmwareMessageV("[%s]", u"\u007f\u0080").text, "[\x7f?]"},
      {"%6s", FormatFirmwareMessageV("[%6s]", u"ab").text, "[    ab]"},
      {"%-6s", FormatFirmwareMessageV("[%-6s]", u"ab").text, "[ab    ]"},
      {"%06s pads with spaces", FormatFirmwareMessageV("[%06s]", u"ab").text, "[    ab]"},
      {"%s null", FormatFirmwareMessageV("[%8s]", static_cast<const char16_t *>(nullptr)).text, "[  (null)]"},
      {"%5% takes no width", FormatFirmwareMessageV("[%5%]").text, "[%]"},
  };
  for (const Case &c : cases) {
    // EXPECT rather than ASSERT, so that one wrong row does not hide the results of the rows after
    // it.
    EXPECT_EQ(c.actual, c.expected) << "format " << c.format;
  }
}

// A 32-bit conversion must take exactly one argument slot, and a 64-bit one must take the whole
// value: if either consumed the wrong width, every argument after it would come out wrong.
TEST(Formatter, MixedWidthsKeepArgumentsInStep) {
  const FormattedMessage m = FormatFirmwareMessageV(
      "PmcSendCommand(): IPC_COMMAND=0x%02X, IPC_SUB_CMD = 0x%02X, IPC_SIZE=0x%02X \n", 0xA6u, 0x1u, 0x4u);
  EXPECT_EQ(m.text, "PmcSendCommand(): IPC_COMMAND=0xA6, IPC_SUB_CMD = 0x01, IPC_SIZE=0x04 \n");
  // The 64-bit value stands second, with different digits in each half, so taking only part of it
  // would spoil its own text as well as the string, the -1 and the status behind it.
  const FormattedMessage mixed = FormatFirmwareMessageV("%x|%lx|%a|%d|%r|%X", 0x11u, 0x2222222233333333ULL,
                                                        "s", -1, kError | 18, 0xBEEFu);
  EXPECT_EQ(mixed.text, "11|2222222233333333|s|-1|EFI_TIMEOUT|BEEF");
  EXPECT_TRUE(mixed.unknownConversions.empty());
}

TEST(Formatter, UnknownConversionIsShownAndReported) {
  // The unknown %q takes no argument, so the 5 is still there for the %d that follows.
  const FormattedMessage m = FormatFirmwareMessageV("a%qb%d", 5);
  EXPECT_EQ(m.text, "a%qb5");
  ASSERT_EQ(m.unknownConversions.size(), 1u);
  EXPECT_EQ(m.unknownConversions[0], "%q");

  // A percent sign as the last character has no conversion to name; it is printed as it stands and
  // still reported once.
  const FormattedMessage trailing = FormatFirmwareMessageV("end%");
  EXPECT_EQ(trailing.text, "end%");
  EXPECT_EQ(trailing.unknownConversions.size(), 1u);
}

TEST(Formatter, UnknownConversionsAreReportedWithTheirFlagsWidthAndLength) {
  const FormattedMessage m = FormatFirmwareMessageV("<%-5lq|%*y|%.3d>", 7, 9);
  EXPECT_EQ(m.text, "<%-5lq|%*y|%.3d>");
  // Precision is not supported, so the third conversion ends at its dot: "%." is reported and the
  // "3d" after it comes out as ordinary text.
  EXPECT_EQ(m.unknownConversions, (std::vector<std::string>{"%-5lq", "%*y", "%."}));

  // A format that ends inside a conversion is reported as far as it goes, nothing past its end.
  for (const char *format : {"x%-", "x%05", "x%l", "x%*"}) {
    // The 3 is there so that the star in "x%*" has an argument available; the other formats have
    // no star.
    const FormattedMessage cut = FormatFirmwareMessageV(format, 3);
    EXPECT_EQ(cut.text, format);
    // Adding one skips the leading x, which leaves the conversion from its percent sign to the end
    // of the format.
    EXPECT_EQ(cut.unknownConversions, std::vector<std::string>{format + 1}) << format;
  }
}

// Fields and strings longer than the formatter's blocks of padding and of converted characters.
TEST(Formatter, LongFieldsAndStringsComeOutWhole) {
  // The width counts the converted digit too: 200 columns are 199 spaces and the 5. The bar after
  // each field shows that output carries on correctly behind it.
  EXPECT_EQ(FormatFirmwareMessageV("%200d|", 5).text, std::string(199, ' ') + "5|");
  EXPECT_EQ(FormatFirmwareMessageV("%0150x|", 0xFu).text, std::string(149, '0') + "f|");
  EXPECT_EQ(FormatFirmwareMessageV("%-130a|", "a").text, "a" + std::string(129, ' ') + "|");
  const std::u16string wide(150, u'w');
  EXPECT_EQ(FormatFirmwareMessageV("%s|", wide.c_str()).text, std::string(150, 'w') + "|");
  // Width 152 is two more than the 150 characters, so exactly two spaces follow the text.
  EXPECT_EQ(FormatFirmwareMessageV("%-152s|", wide.c_str()).text, std::string(150, 'w') + "  |");
}

// The debug print module parses a width without wrapping and fills no more than its buffer; a
// width past the widest field (or one that overflows 32 bits, which once came out as its low
// bits: "%4294967301d" as a 5-wide field) gives the widest field.
TEST(Formatter, WidthsPastTheWidestFieldGiveTheWidestField) {
  // The widest field in characters, padding included; anything wider is cut down to this and not
  // rejected.
  constexpr size_t kWidest = 4096;
  // The rows run from the limit itself to one past it, to 2^32 + 5, whose low 32 bits are 5, to a
  // number too large for 64 bits, and finally to a width taken from an argument.
  const struct {
    const char *format;
    std::string text;
  } cases[] = {
      {"%4096d", FormatFirmwareMessageV("%4096d", 5).text},
      {"%4097d", FormatFirmwareMessageV("%4097d", 5).text},
      {"%4294967301d", FormatFirmwareMessageV("%4294967301d", 5).text},
      {"%99999999999999999999999d", FormatFirmwareMessageV("%99999999999999999999999d", 5).text},
      {"%*d INT32_MAX", FormatFirmwareMessageV("%*d", INT32_MAX, 5).text},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.text, std::string(kWidest - 1, ' ') + "5") << c.format;
  }
  // One below the limit must keep its exact width, which shows that the limit does not take effect
  // early.
  EXPECT_EQ(FormatFirmwareMessageV("%4095d", 5).text.size(), kWidest - 1);
}

// Formats one va_list twice without restarting it in between, which works only if the formatter
// reads from its own va_copy. Both results are returned, joined by a bar.
std::string FormatTwice(const char *Format, ...) {
  va_list args;
  va_start(args, Format);
  const std::string first = FormatFirmwareMessage(Format, args).text;
  const std::string second = FormatFirmwareMessage(Format, args).text;
  va_end(args);
  return first + "|" + second;
}

// A caller may format one list more than once (for two sinks, say): the formatter works on a
// copy and leaves the caller's list where it was.
TEST(Formatter, LeavesTheCallersArgumentsWhereTheyWere) {
  // Had the first call moved the list on, the second would read past the two arguments and the
  // halves would differ.
  EXPECT_EQ(FormatTwice("%d %a", 1, "one"), "1 one|1 one");
}

// A null format is accepted and gives empty text, unlike a null string argument, which prints as
// "(null)".
TEST(Formatter, NullFormatGivesEmptyText) { EXPECT_EQ(FormatFirmwareMessageV(nullptr).text, ""); }

}  // namespace
}  // namespace tollvane::sim
