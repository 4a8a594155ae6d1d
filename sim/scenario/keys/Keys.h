// The reference of every scenario key, as the loader declares them: what docs/scenarios.md
// lists, and what tools that write scenarios (a fuzzer's dictionary) can draw on.
#pragma once

#include <string>
#include <vector>

namespace tollvane::scenario {

/// One key: the top-level key it belongs to, its path inside it (mapping keys joined with `.`,
/// any data key written as a placeholder such as `N`, list items as `[]`; a top-level key that is
/// not a mapping is its own path, one that is has a row of its own with an empty path), how its
/// type and default read, and what it means.
struct KeyRow {
  std::string section;
  std::string path;
  std::string type;
  std::string defaultText;
  std::string meaning;
};

/// Every key, in declaration order.
std::vector<KeyRow> KeyReference();

}  // namespace tollvane::scenario
