// The fuzz dictionary holds every name the scenario loader declares, so mutations can reach each
// key without guessing its spelling.

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/scenario/keys/Keys.h"

namespace tollvane::fuzz {
namespace {

// A data key written as a placeholder in a key's path (`N`, `SUBCOMMAND`, `BlockN`), not a name:
// declared names end in a lower-case letter or a digit.
bool IsPlaceholder(const std::string &Step) {
  return !Step.empty() && std::isupper(static_cast<unsigned char>(Step.back())) != 0;
}

// The names a scenario can spell out: each section, each named step of a key's path, and the
// names its type lists in backticks (`Block0`, `Done`, `none`).
std::set<std::string> DeclaredNames(const std::vector<scenario::KeyRow> &Rows) {
  std::set<std::string> names;
  for (const auto &row : Rows) {
    names.insert(row.section);
    std::string step;
    for (const char c : row.path + ".") {
      if (c == '.' || c == '[') {
        if (!step.empty() && !IsPlaceholder(step)) names.insert(step);
        step.clear();
      } else if (c != ']') {
        step += c;
      }
    }
    for (size_t open = row.type.find('`'); open != std::string::npos; open = row.type.find('`', open + 1)) {
      const size_t close = row.type.find('`', open + 1);
      if (close == std::string::npos) break;
      names.insert(row.type.substr(open + 1, close - open - 1));
      open = close;
    }
  }
  return names;
}

struct Dictionary {
  std::set<std::string> entries;
  std::vector<std::string> malformed;  ///< "line N: text" of each line libFuzzer would refuse
};

// Reads libFuzzer's dictionary format: comments, blank lines, and `"entry"` or `name="entry"`.
Dictionary ParseDictionary(std::istream &In) {
  Dictionary dictionary;
  int number = 0;
  for (std::string line; std::getline(In, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const size_t open = line.find('"');
    const bool named = open != std::string::npos && open > 0 && line[open - 1] == '=';
    if (open == std::string::npos || (open != 0 && !named) || line.size() < open + 2 || line.back() != '"') {
      dictionary.malformed.push_back("line " + std::to_string(number) + ": " + line);
      continue;
    }
    dictionary.entries.insert(line.substr(open + 1, line.size() - open - 2));
  }
  return dictionary;
}

const std::string kDictionary = TOLLVANE_SOURCE_DIR "/tests/fuzz/scenario.dict";

TEST(FuzzDictionary, NamesEveryDeclaredKey) {
  const auto names = DeclaredNames(scenario::KeyReference());
  ASSERT_TRUE(names.count("Expect") && names.count("TrelmBarBase") && names.count("Text"))
      << "the declarations no longer read as expected";
  std::ifstream in(kDictionary);
  ASSERT_TRUE(in) << kDictionary << " cannot be read";
  const auto dictionary = ParseDictionary(in);
  std::vector<std::string> missing;
  for (const auto &name : names) {
    if (dictionary.entries.count(name) == 0) missing.push_back(name);
  }
  EXPECT_EQ(missing, std::vector<std::string>{}) << "add them to " << kDictionary;
  EXPECT_EQ(dictionary.malformed, std::vector<std::string>{});
}

TEST(FuzzDictionary, LinesLibFuzzerRefusesAreMalformed) {
  std::istringstream text(
      "# comment\n"
      "\n"
      "\"Present\"\n"
      "key=\"Policy\"\n"
      "\"\\x22\"\n"
      "Present\n"
      "\"unclosed\n"
      "x \"Expect\"\n"
      "\"\n");
  const auto dictionary = ParseDictionary(text);
  EXPECT_EQ(dictionary.entries, (std::set<std::string>{"Present", "Policy", "\\x22"}));
  EXPECT_EQ(dictionary.malformed, (std::vector<std::string>{"line 6: Present", "line 7: \"unclosed",
                                                            "line 8: x \"Expect\"", "line 9: \""}));
}

TEST(FuzzDictionary, PlaceholdersAreNotNames) {
  const auto names = DeclaredNames({{"Pmc", "Commands.SUBCOMMAND.Mode", "`Done`, `Busy`", "", ""},
                                    {"FerrinHostData", "Hobs.BlockN.Present", "bool", "", ""},
                                    {"Csr", "N", "mapping", "", ""},
                                    {"Expect", "Log[].Text", "text", "", ""}});
  EXPECT_EQ(names, (std::set<std::string>{"Pmc", "Commands", "Mode", "Done", "Busy", "FerrinHostData", "Hobs",
                                          "Present", "Csr", "Expect", "Log", "Text"}));
}

}  // namespace
}  // namespace tollvane::fuzz
