// Writing the JUnit XML report of a check.

#include "sim/scenario/check/JUnit.h"

#include <sstream>

#include "sim/scenario/check/Utf8.h"

namespace tollvane::scenario {

namespace {

// Text as XML character data or an attribute value: markup characters as entities, and what
// XML 1.0 cannot hold (control characters other than tab and line breaks, bytes that are not
// well-formed UTF-8) as visible \xNN escapes.
std::string Escaped(std::string_view Text, bool Attribute) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < Text.size();) {
    const char c = Text[i];
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t length = Utf8SequenceLength(Text, i);
    if (length > 1) {
      out.append(Text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\n':
      case '\r':
      case '\t':
        // An attribute value's line breaks and tabs would be normalised to spaces by a reader.
        if (Attribute) {
          out += c == '\n' ? "&#10;" : c == '\r' ? "&#13;" : "&#9;";
        } else {
          out += c;
        }
        continue;
      default:
        break;
    }
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string FirstLine(const std::string &Text) { return Text.substr(0, Text.find('\n')); }

}  // namespace

std::string JUnitXml(std::string_view Suite, const std::vector<JUnitCase> &Cases) {
  std::size_t failures = 0, errors = 0, skipped = 0;
  for (const auto &c : Cases) {
    failures += c.result == JUnitCase::Result::kFailed;
    errors += c.result == JUnitCase::Result::kError;
    skipped += c.result == JUnitCase::Result::kSkipped;
  }
  std::ostringstream counts;
  counts << " tests=\"" << Cases.size() << "\" failures=\"" << failures << "\" errors=\"" << errors
         << "\" skipped=\"" << skipped << "\"";
  const std::string suite = Escaped(Suite, true);
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"" << suite << "\"" << counts.str() << ">\n";
  out << "  <testsuite name=\"" << suite << "\"" << counts.str() << ">\n";
  for (const auto &c : Cases) {
    out << "    <testcase classname=\"" << suite << "\" name=\"" << Escaped(c.name, true) << "\"";
    const char *element = c.result == JUnitCase::Result::kFailed    ? "failure"
                          : c.result == JUnitCase::Result::kError   ? "error"
                          : c.result == JUnitCase::Result::kSkipped ? "skipped"
                                                                    : nullptr;
    if (element == nullptr) {
      out << "/>\n";
      continue;
    }
    out << ">\n      <" << element << " message=\"" << Escaped(FirstLine(c.message), true) << "\"";
    if (c.result == JUnitCase::Result::kSkipped) {
      out << "/>\n";
    } else {
      out << ">" << Escaped(c.message, false) << "</" << element << ">\n";
    }
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
  return out.str();
}

}  // namespace tollvane::scenario
