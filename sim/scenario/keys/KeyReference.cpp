// The key reference: one row for every key the declarations hold, with its type, default and
// meaning, as docs/scenarios.md lists them and --keys prints them.

#include <limits>
#include <string>
#include <vector>

#include "sim/scenario/keys/Schema.h"
#include "sim/run/RunResult.h"
#include "sim/scenario/keys/Keys.h"

namespace tollvane::scenario {

namespace {

using keys::Decl;
using keys::Type;
using sim::Hex;

std::string TypeText(const Decl &D) {
  if (!D.typeText.empty()) return std::string(D.typeText);
  switch (D.type) {
    case Type::Bool:
      return "bool";
    case Type::Number:
      if (D.max == 0xFF) return "byte";
      if (D.max == 0xFFFFFFFF) return "32-bit";
      if (D.max == std::numeric_limits<uint64_t>::max()) return "64-bit";
      return "0-" + Hex(D.max);
    case Type::Text:
      return "text";
    case Type::Pattern:
      return "pattern";
    case Type::Status:
      return "status";
    case Type::Level:
      return "level";
    case Type::SubCommand:
      return "sub-command";
    case Type::Choice: {
      std::string text;
      for (const auto &choice : D.choices) text += (text.empty() ? "`" : ", `") + std::string(choice) + "`";
      return text;
    }
    case Type::Dwords4:
      return "list of 4 DWORDs";
    case Type::Bytes:
      return "list of bytes";
    case Type::Numbers:
      return D.max == 0xFFFFFFFF ? "list of 32-bit" : "list of 64-bit";
    case Type::Section:
      return "mapping";
    default:
      return "";
  }
}

// Rows for D's descendants; Prefix is D's path within its section ("" for the section itself).
void AddRows(const std::string &Section, const Decl &D, const std::string &Prefix,
             std::vector<KeyRow> &Rows) {
  const auto childPrefix = [&](const std::string &Inner) { return Prefix.empty() ? Inner : Prefix + Inner; };
  if (D.type == Type::Section) {
    for (const Decl &child : D.children) {
      const std::string path = childPrefix(std::string(child.name));
      Rows.push_back(
          {Section, path, TypeText(child), std::string(child.defaultText), std::string(child.meaning)});
      AddRows(Section, child, path + ".", Rows);
    }
  } else if (D.type == Type::Entries) {
    // A plain value is described by the mapping's own row; a mapping of values gets a row of its own.
    const Decl &value = D.children.front();
    const std::string path = childPrefix(std::string(D.placeholder));
    if (value.type == Type::Entries) {
      Rows.push_back(
          {Section, path, TypeText(value), std::string(value.defaultText), std::string(value.meaning)});
    }
    AddRows(Section, value, path + ".", Rows);
  } else if (D.type == Type::List) {
    AddRows(Section, D.children.front(), Prefix.substr(0, Prefix.size() - 1) + "[].", Rows);
  }
}

}  // namespace

std::vector<KeyRow> KeyReference() {
  std::vector<KeyRow> rows;
  for (const Decl &key : keys::ScenarioKeys().children) {
    const std::string section(key.name);
    if (key.type == Type::Section) {
      rows.push_back({section, "", TypeText(key), "", std::string(key.meaning)});
      AddRows(section, key, "", rows);
    } else {
      rows.push_back(
          {section, section, TypeText(key), std::string(key.defaultText), std::string(key.meaning)});
      AddRows(section, key, "", rows);
    }
  }
  return rows;
}

}  // namespace tollvane::scenario
