// The key tables of docs/scenarios.md say exactly what the loader's declarations say.

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "sim/scenario/keys/Keys.h"
#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario {
namespace {

using Row = std::array<std::string, 3>;                            // type, default, meaning
using Table = std::map<std::pair<std::string, std::string>, Row>;  // (section, path) -> row

std::string Trim(const std::string &Text) {
  const size_t first = Text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}

// The rows `| `key` | type | default | meaning |` of the document, each under the top-level key
// that the heading above it names first in backticks. Rows under other headings are not keys.
// A heading `## `Key`: meaning` gives the section's own row (empty path, type "mapping").
Table DocumentedKeys(const std::string &Markdown, std::vector<std::string> &Problems) {
  std::set<std::string> sections;
  for (const KeyRow &row : KeyReference()) sections.insert(row.section);
  Table table;
  std::string section;
  std::istringstream in(Markdown);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind('#', 0) == 0) {
      section.clear();
      const size_t open = line.find('`');
      const size_t close = open == std::string::npos ? open : line.find('`', open + 1);
      if (close != std::string::npos && sections.count(line.substr(open + 1, close - open - 1)) != 0) {
        section = line.substr(open + 1, close - open - 1);
        if (line.compare(close + 1, 2, ": ") == 0) {
          table.emplace(std::pair(section, std::string()), Row{"mapping", "", line.substr(close + 3)});
        }
      }
      continue;
    }
    if (section.empty() || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trim(cell));
    if (cells.size() != 4 || cells[0].size() < 2 || cells[0].back() != '`') {
      Problems.push_back("not a key row of four cells: " + line);
      continue;
    }
    const std::string path = cells[0].substr(1, cells[0].size() - 2);
    if (!table.emplace(std::pair(section, path), Row{cells[1], cells[2], cells[3]}).second) {
      Problems.push_back(section + ": `" + path + "` is listed twice");
    }
  }
  return table;
}

// What differs between the declarations and the document, one line per difference.
std::vector<std::string> Differences(const std::string &Markdown) {
  std::vector<std::string> problems;
  Table documented = DocumentedKeys(Markdown, problems);
  for (const KeyRow &key : KeyReference()) {
    const std::string name = key.section + ": `" + key.path + "`";
    const auto it = documented.find({key.section, key.path});
    if (it == documented.end()) {
      problems.push_back(name + " is declared but not documented; its row: | `" + key.path + "` | " +
                         key.type + " | " + key.defaultText + " | " + key.meaning + " |");
      continue;
    }
    const Row declared{key.type, key.defaultText, key.meaning};
    static constexpr const char *kColumns[] = {"type", "default", "meaning"};
    for (size_t c = 0; c < declared.size(); ++c) {
      if (it->second[c] != declared[c]) {
        problems.push_back(name + ": the document's " + kColumns[c] + " is '" + it->second[c] +
                           "', the declaration's '" + declared[c] + "'");
      }
    }
    documented.erase(it);
  }
  for (const auto &[key, row] : documented) {
    problems.push_back(key.first + ": `" + key.second + "` is documented but the loader does not know it");
  }
  return problems;
}

std::string Document() {
  std::ifstream in(TOLLVANE_SOURCE_DIR "/docs/scenarios.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(KeyReference, DocumentedTablesMatchTheDeclarations) {
  const std::string document = Document();
  ASSERT_FALSE(document.empty());
  const auto problems = Differences(document);
  for (const auto &problem : problems) ADD_FAILURE() << problem;
}

TEST(KeyReference, DriftInTheDocumentIsCaught) {
  const std::string document = Document();
  const auto replaced = [&](const std::string &From, const std::string &To) {
    std::string text = document;
    const size_t at = text.find(From);
    EXPECT_NE(at, std::string::npos) << From;
    return at == std::string::npos ? text : text.replace(at, From.size(), To);
  };
  const std::pair<std::string, std::string> drifts[] = {
      {"| `ChopSocketIndex` | byte | `0` |", "| `ChopSocketIndex` | byte | `1` |"},  // default
      {"| `TscStart` | 64-bit |", "| `TscStart` | 32-bit |"},                        // type
      {"| `Present` | bool | `true` | the config HOB exists |\n", ""},               // a key left out
      {"| `Tpl` | 0-0x1F |", "| `Tpl` | 0-0x1F | `4` | x |\n| `TplX` | 0-0x1F |"},   // an unknown key
      {"the reply registers |", "the reply register |"},                             // meaning
  };
  for (const auto &[from, to] : drifts) {
    SCOPED_TRACE(from);
    EXPECT_FALSE(Differences(replaced(from, to)).empty());
  }
}

TEST(KeyReference, EveryDeclaredPathIsAKeyTheLoaderTakes) {
  // Each row names a key that loads, so the reference cannot list keys the walk ignores. Data
  // keys are written with a value the key accepts.
  const std::map<std::string, std::string> placeholders = {
      {"N", "1"},  {"BlockN", "Block1"}, {"SUBCOMMAND", "CLEAR"}, {"INDEX", "0x17"}, {"ADDRESS", "0x1000"},
      {"ID", "5"}, {"PROTOCOL", "Pcd"},  {"KIND", "msr"}};
  size_t loaded = 0;
  for (const KeyRow &key : KeyReference()) {
    if (key.path.find("[]") != std::string::npos || key.path == key.section) continue;
    std::string yaml = key.section + ":";
    std::string indent = "\n  ";
    std::istringstream parts(key.path);
    for (std::string part; std::getline(parts, part, '.');) {
      const auto p = placeholders.find(part);
      yaml += indent + (p == placeholders.end() ? part : p->second) + ":";
      indent += "  ";
    }
    SCOPED_TRACE(yaml);
    try {
      LoadScenarioText(yaml + "\n", "reference.yaml");
      ++loaded;
    } catch (const ScenarioError &error) {
      // A key with nothing under it may be refused for its value, never as unknown.
      EXPECT_EQ(std::string(error.what()).find("unknown"), std::string::npos) << error.what();
    }
  }
  EXPECT_GT(loaded, 0U);
}

}  // namespace
}  // namespace tollvane::scenario
