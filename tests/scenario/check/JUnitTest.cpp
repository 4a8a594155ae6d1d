// The JUnit XML report: counts, one test case per scenario, and text XML cannot hold escaped.

#include <gtest/gtest.h>

#include "sim/scenario/check/JUnit.h"

namespace tollvane::scenario {
namespace {

using Result = JUnitCase::Result;

// Renders small lists of cases with JUnitXml and compares the result with literal XML. The first
// test fixes the whole document for one case of each outcome, the second the escaping of awkward
// text in attributes and in element content.
TEST(JUnit, OneTestCasePerScenarioWithCountsAndEachOutcome) {
  const std::string xml =
      JUnitXml("suite", {{"a.yaml", Result::kPassed, ""},
                         {"b.yaml", Result::kFailed, "b.yaml:3:11: first\nb.yaml:4:3: second"},
                         {"c.yaml", Result::kError, "c.yaml:1:1: refused"},
                         {"d.yaml", Result::kSkipped, "no Expect section"}});
  // With one case per outcome, tests is 4 and each other count is 1. The message attribute takes
  // just the first line of b.yaml's text, while the element keeps both.
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites name=\"suite\" tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\">\n"
            "  <testsuite name=\"suite\" tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\">\n"
            "    <testcase classname=\"suite\" name=\"a.yaml\"/>\n"
            "    <testcase classname=\"suite\" name=\"b.yaml\">\n"
            "      <failure message=\"b.yaml:3:11: first\">b.yaml:3:11: first\nb.yaml:4:3: second</failure>\n"
            "    </testcase>\n"
            "    <testcase classname=\"suite\" name=\"c.yaml\">\n"
            "      <error message=\"c.yaml:1:1: refused\">c.yaml:1:1: refused</error>\n"
            "    </testcase>\n"
            "    <testcase classname=\"suite\" name=\"d.yaml\">\n"
            "      <skipped message=\"no Expect section\"/>\n"
            "    </testcase>\n"
            "  </testsuite>\n"
            "</testsuites>\n");
}

TEST(JUnit, EscapesMarkupControlCharactersAndBytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    // Differs from the element form for a tab: XML parsers normalize a raw tab in an attribute to
    // a space, so it is written as &#9; there.
    std::string attribute;  // as the message attribute
    std::string element;    // as the failure's text
  };
  // The explicit length 11 keeps the text from ending at its embedded NUL. Malformed UTF-8 is
  // escaped byte by byte: C0 AF is an overlong form, ED A0 80 a surrogate.
  const Case cases[] = {
      {"a<b & \"c\" > d", "a&lt;b &amp; &quot;c&quot; &gt; d", "a&lt;b &amp; &quot;c&quot; &gt; d"},
      {"bell \x07 nul", "bell \\x07 nul", "bell \\x07 nul"},
      {std::string("nul \0 del \x7F", 11), "nul \\x00 del \\x7F", "nul \\x00 del \\x7F"},
      {"tab\there", "tab&#9;here", "tab\there"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"stray \x80 cut \xC3", "stray \\x80 cut \\xC3", "stray \\x80 cut \\xC3"},
      {"overlong \xC0\xAF surrogate \xED\xA0\x80", "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80",
       "overlong \\xC0\\xAF surrogate \\xED\\xA0\\x80"},
  };
  for (const Case &c : cases) {
    // The same text serves as name and as failure text, so one report shows both attributes and
    // the element.
    const std::string xml = JUnitXml("s", {{c.text, Result::kFailed, c.text}});
    EXPECT_NE(xml.find("name=\"" + c.attribute + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"" + c.attribute + "\">" + c.element + "</failure>"),
              std::string::npos)
        << xml;
  }
}

}  // namespace
}  // namespace tollvane::scenario
