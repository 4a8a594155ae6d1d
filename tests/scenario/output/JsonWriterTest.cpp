// The streaming JSON writer gives the bytes nlohmann-json's dump gives for the same document (as
// the report file is written: indent 2, non-UTF-8 bytes replaced), for hard values and for the
// report of every sample scenario.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/run/Run.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/scenario/output/JsonWriter.h"
#include "sim/scenario/output/Report.h"

namespace tollvane::scenario {
namespace {

using Json = nlohmann::ordered_json;

// Writes Document through the writer's own calls: containers, keys and scalars one by one.
void Emit(JsonWriter &W, const Json &Document) {
  switch (Document.type()) {
    case Json::value_t::object:
      W.BeginObject();
      for (const auto &[key, value] : Document.items()) {
        W.Key(key);
        Emit(W, value);
      }
      W.EndObject();
      break;
    case Json::value_t::array:
      W.BeginArray();
      for (const auto &item : Document) Emit(W, item);
      W.EndArray();
      break;
    case Json::value_t::string:
      W.Value(Document.get_ref<const std::string &>());
      break;
    case Json::value_t::boolean:
      W.Value(Document.get<bool>());
      break;
    case Json::value_t::number_unsigned:
      W.Value(Document.get<uint64_t>());
      break;
    case Json::value_t::number_integer:
      W.Value(Document.get<int64_t>());
      break;
    case Json::value_t::number_float:
      W.Value(Document.get<double>());
      break;
    default:
      W.Value(Document);  // null
      break;
  }
}

std::string Dumped(const Json &Document) {
  return Document.dump(2, ' ', false, Json::error_handler_t::replace);
}

struct HardCase {
  const char *name;
  Json document;
};

class WriterMatchesDump : public testing::TestWithParam<HardCase> {};

TEST_P(WriterMatchesDump, CallByCall) {
  std::string text;
  JsonWriter writer(text);
  Emit(writer, GetParam().document);
  EXPECT_EQ(text, Dumped(GetParam().document));
}

// A whole document handed over at some depth is indented as dump indents it there.
TEST_P(WriterMatchesDump, AsOneValueAtDepth) {
  const Json nested = {{"a", {{"b", Json::array({GetParam().document, 1})}}}};
  std::string text;
  JsonWriter writer(text);
  writer.BeginObject();
  writer.Key("a");
  writer.BeginObject();
  writer.Key("b");
  writer.BeginArray();
  writer.Value(GetParam().document);
  writer.Value(1);
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
  EXPECT_EQ(text, Dumped(nested));
}

INSTANTIATE_TEST_SUITE_P(
    Hard, WriterMatchesDump,
    testing::Values(
        HardCase{"EmptyObject", Json::object()}, HardCase{"EmptyArray", Json::array()},
        HardCase{"EmptyInsideFull",
                 {{"a", Json::array()}, {"b", Json::object()}, {"c", Json::array({Json::array()})}}},
        HardCase{"Escapes", Json::array({"quote \" back \\ slash /", "\n\r\t\b\f",
                                         std::string("\x01\x1f\x7f", 3), std::string("nul \0 inside", 12)})},
        HardCase{"NonAscii", Json::array({"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})},
        HardCase{"NotUtf8", Json::array({"\xFF", "cut \xC3", "\xED\xA0\x80 surrogate", "over\xC0\xAFlong"})},
        HardCase{"KeysToEscape", {{"k\"ey", 1}, {"\xC3\xA9", 2}, {"bad \xFE", 3}, {"", 4}}},
        HardCase{"BigAndNegativeNumbers",
                 Json::array({std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max(), -1, 0, uint64_t{1} << 63})},
        HardCase{"Floats", Json::array({1.5, -0.0, 1e300, 0.1, 123456789.125})},
        HardCase{"TrueFalseNull", Json::array({true, false, nullptr})},
        HardCase{"Deep", {{"a", {{"b", {{"c", Json::array({Json::object({{"d", "e"}}), "f"})}}}}}}},
        HardCase{"TopLevelScalar", "just text"}),
    [](const testing::TestParamInfo<HardCase> &Info) { return std::string(Info.param.name); });

std::vector<std::filesystem::path> SampleScenarios() {
  std::vector<std::filesystem::path> files;
  for (const char *dir : {TOLLVANE_SOURCE_DIR "/scenarios", TOLLVANE_SOURCE_DIR "/tests/scenarios",
                          TOLLVANE_SOURCE_DIR "/tests/scenario/fixtures"}) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file() && entry.path().extension() == ".yaml") files.push_back(entry.path());
    }
  }
  return files;
}

// Every sample's report, written as it is produced, is the tree's dump to the byte; so is a report
// with a member appended after the run's (the --dump listing).
TEST(ReportText, EverySampleIsTheTreesDump) {
  size_t compared = 0;
  for (const auto &path : SampleScenarios()) {
    std::optional<Scenario> s;
    std::optional<sim::RunResult> run;
    try {
      s = LoadScenarioFile(path);
      run = sim::RunDriver(s->platform);
    } catch (const std::exception &) {
      continue;  // a fixture that is meant to be refused
    }
    EXPECT_EQ(ReportText(*run, s->source, s->platform.description),
              ReportText(ReportJson(*run, s->source, s->platform.description)))
        << path;
    ++compared;
  }
  EXPECT_GT(compared, 50U) << "the samples were not found";

  const auto s = LoadScenarioFile(TOLLVANE_SOURCE_DIR "/scenarios/default.yaml");
  const auto run = sim::RunDriver(s.platform);
  Json tree = ReportJson(run, s.source, "d");
  const Json appended = {{"dump", {{"directory", "out"}, {"files", Json::array({"a \xFF"})}}}};
  tree["dump"] = appended["dump"];
  EXPECT_EQ(ReportText(run, s.source, "d", appended), ReportText(tree));
}

}  // namespace
}  // namespace tollvane::scenario
