// A scenario the loader must refuse, and the check that it is refused where and as the case says.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "sim/scenario/file/Scenario.h"

namespace tollvane::scenario::testing_support {

struct RefusedCase {
  const char *name;
  std::string yaml;
  int line;
  int column;
  std::string keyPath;
  const char *message;  // the whole message, or its start when it ends in "..."
};

// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const RefusedCase &Case, std::ostream *Out) { *Out << Case.name; }

/// Loads the case's text as test.yaml and checks the refusal: file, line, column, key path, the
/// message, and the one-line text that carries them.
inline void ExpectRefused(const RefusedCase &c) {
  try {
    LoadScenarioText(c.yaml, "test.yaml", "/scenarios/dir");
    FAIL() << "scenario was accepted";
  } catch (const ScenarioError &error) {
    EXPECT_EQ(error.File(), "test.yaml");
    EXPECT_EQ(error.Line(), c.line);
    EXPECT_EQ(error.Column(), c.column);
    EXPECT_EQ(error.KeyPath(), c.keyPath);
    std::string expected = c.message;
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      expected.resize(expected.size() - 3);
      EXPECT_EQ(error.Message().substr(0, expected.size()), expected) << error.Message();
    } else {
      EXPECT_EQ(error.Message(), expected);
    }
    const std::string prefix = "test.yaml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix);
    if (!c.keyPath.empty()) {
      EXPECT_NE(std::string(error.what()).find(c.keyPath + ": "), std::string::npos);
    }
    EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
    EXPECT_LT(std::string(error.what()).size(), 600U) << "the message echoes too much";
  }
}

}  // namespace tollvane::scenario::testing_support
