// bert: decodes a Boot Error Region file and prints every section.

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <span>
#include <string>

#include "tools/tollvane-sim/Common.h"
#include "tools/tollvane-sim/Verbs.h"
#include "sim/consumers/Bert.h"
#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/ScenarioFile.h"

namespace tollvane::cli {

namespace {

/// The largest Boot Error Region file read: a region holds at most a few records of a few
/// megabytes; the limit keeps memory bounded whatever the file is.
constexpr std::size_t kMaxBertFileBytes = 256u * 1024u * 1024u;

int BertCommand(const std::string &Path, bool Json) {
  std::string bytes;
  try {
    bytes = scenario::ReadRegularFile(Path, kMaxBertFileBytes, "a Boot Error Region file");
  } catch (const scenario::ScenarioError &error) {
    std::cerr << "tollvane-sim: " << error.what() << '\n';
    return kBadScenario;
  }
  sim::BertRegion region;
  try {
    region = sim::DecodeBertRegion(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
  } catch (const sim::BertFormatError &error) {
    std::cerr << "tollvane-sim: " << Path << ": " << error.what() << '\n';
    return kBadScenario;
  }
  if (Json) {
    std::cout << scenario::ReportText(scenario::BertRegionJson(region)) << std::flush;
  } else {
    std::cout << Path << ": Boot Error Region of " << region.length << " bytes\n"
              << scenario::BertRegionText(region, "  ");
  }
  return std::cout ? kOk : kRunFailed;
}

}  // namespace

Verb AddBertVerb(CLI::App &App) {
  struct Arguments {
    std::string file;
    bool json = false;
  };
  const auto arguments = std::make_shared<Arguments>();
  auto *bert = App.add_subcommand(
      "bert",
      "Decode a Boot Error Region (the bytes of /sys/firmware/acpi/tables/data/BERT) and print "
      "every section");
  bert->add_option("FILE", arguments->file, "The region, as a binary file")
      ->required()
      ->check(ScenarioExists(false));
  bert->add_flag("--json", arguments->json, "Print the decoded region as JSON");
  return {bert, [arguments] { return BertCommand(arguments->file, arguments->json); }};
}

}  // namespace tollvane::cli
