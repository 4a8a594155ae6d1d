#include "Harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include <nlohmann/json.hpp>

#include "sim/scenario/check/Check.h"
#include "sim/scenario/output/Report.h"
#include "sim/scenario/file/Scenario.h"
#include "sim/consumers/Bert.h"
#include "sim/run/Run.h"

#include <Protocol/CrashLogRecordRegion.h>

namespace tollvane::fuzz {

namespace {

// Scenario file names inside a fuzz input resolve here, where no file exists.
constexpr const char *kNoDirectory = "/nonexistent-fuzz-input-directory";

Outcome Refusal(const scenario::ScenarioError &Error) {
  if (const auto problem = NotALineAboutTheInput(Error.what())) {
    Violation("a scenario error " + *problem);
  }
  return {Outcome::Kind::Refused, Error.what()};
}

// Runs Body; a ScenarioError is the refusal it is, any other exception a violation.
template <typename Body>
Outcome Guarded(Body &&Run) {
  try {
    return Run();
  } catch (const scenario::ScenarioError &error) {
    return Refusal(error);
  } catch (const std::exception &error) {
    Violation(std::string("unexpected exception ") + typeid(error).name() + ": " + error.what());
  }
}

scenario::Scenario Load(std::string_view Input) {
  return scenario::LoadScenarioText(Input, std::string(kSourceName), kNoDirectory);
}

}  // namespace

std::optional<std::string> NotOneLine(std::string_view Message) {
  for (size_t i = 0; i < Message.size(); ++i) {
    const auto c = static_cast<unsigned char>(Message[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return "is not one line: control character " + std::to_string(c) + " at offset " + std::to_string(i) +
             " of: " + std::string(Message);
    }
  }
  return std::nullopt;
}

std::optional<std::string> NotALineAboutTheInput(std::string_view Message) {
  if (auto problem = NotOneLine(Message)) return problem;
  if (Message.substr(0, kSourceName.size()) != kSourceName || Message.substr(kSourceName.size(), 1) != ":") {
    return "does not start with the input's name: " + std::string(Message);
  }
  return std::nullopt;
}

namespace {

/// The driver's announcement that the chipset's descriptor table lists more regions than its
/// table holds, and that it copies only those (the clear of the log then takes the rest).
constexpr std::string_view kChipsetCutOff = "which is bigger than MAX_VEK_CRASHLOG_REGIONS";

/// Whether the record a record-lost finding names lies beyond the chipset table the driver cut
/// the descriptor table down to, after it said so: a limit the driver announces, not a promise
/// it broke. The finding stays in the run's report.
bool LostPastAnnouncedCutOff(const sim::RunResult &Run, const sim::Finding &Lost) {
  const auto fate = std::find_if(Run.plantedRecords.begin(), Run.plantedRecords.end(), [&](const auto &P) {
    return P.fate == "lost" && Lost.detail.starts_with(P.record + ": ");
  });
  if (fate == Run.plantedRecords.end() || fate->cpu || fate->region < MAX_VEK_CRASHLOG_REGIONS) return false;
  return std::any_of(Run.log.begin(), Run.log.end(),
                     [](const sim::LogLine &L) { return L.text.find(kChipsetCutOff) != std::string::npos; });
}

}  // namespace

std::optional<std::string> BrokenPromise(const sim::RunResult &Run) {
  for (const sim::Finding &f : Run.findings) {
    if ((f.kind == "record-lost" && !LostPastAnnouncedCutOff(Run, f)) || f.kind == "allocation-leaked") {
      return "the run broke the driver's promise: " + f.kind + ": " + f.detail;
    }
  }
  return std::nullopt;
}

void Violation(std::string_view What) {
  std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(What.size()), What.data());
  std::abort();
}

Outcome LoadOnly(std::string_view Input) {
  return Guarded([&] {
    Load(Input);
    return Outcome{Outcome::Kind::Loaded, "loaded"};
  });
}

Outcome LoadRunCheckReport(std::string_view Input) {
  return Guarded([&] {
    const auto loaded = Load(Input);
    std::optional<sim::RunResult> run;
    try {
      run = sim::RunDriver(loaded.platform);
    } catch (const std::invalid_argument &error) {
      // The tool's answer to a platform the bench cannot build: a one-line refusal.
      if (const auto problem = NotOneLine(error.what())) Violation("a platform refusal " + *problem);
      return Outcome{Outcome::Kind::PlatformRefused, error.what()};
    }
    if (const auto broken = BrokenPromise(*run)) Violation(*broken);
    size_t unmet = 0;
    if (loaded.expect) {
      for (const auto &u : scenario::CheckExpectations(*loaded.expect, *run)) {
        if (const auto problem = NotALineAboutTheInput(u.Text(loaded.source))) {
          Violation("an unmet expectation " + *problem);
        }
        ++unmet;
      }
    }
    const std::string report = scenario::ReportText(*run, loaded.source, loaded.platform.description);
    if (report.empty() || report.back() != '\n') Violation("the report does not end in a line break");
    if (!nlohmann::json::accept(report.data(), report.data() + report.size())) {
      Violation("the report is not JSON: " + report);
    }
    return Outcome{Outcome::Kind::Ran, "status " + scenario::StatusText(run->status) + ", " +
                                           std::to_string(run->log.size()) + " log messages, " +
                                           std::to_string(unmet) + " unmet expectations"};
  });
}

Outcome DecodeBert(std::string_view Input) {
  sim::BertRegion region;
  try {
    region = sim::DecodeBertRegion(std::span(reinterpret_cast<const uint8_t *>(Input.data()), Input.size()));
  } catch (const sim::BertFormatError &error) {
    const std::string text = error.what();
    if (const auto problem = NotOneLine(text)) Violation("a region refusal " + *problem);
    if (text.rfind("offset 0x", 0) != 0) Violation("a region refusal names no offset: " + text);
    if (error.Offset() >= Input.size() && !Input.empty() && Input.size() >= 20) {
      Violation("a region refusal names an offset outside the region: " + text);
    }
    return {Outcome::Kind::Refused, text};
  } catch (const std::exception &error) {
    Violation(std::string("unexpected exception ") + typeid(error).name() + ": " + error.what());
  }
  size_t sections = 0;
  for (const auto &block : region.blocks) sections += block.sections.size();
  // Every line of the text stands alone: the FRU texts from the input are escaped.
  const std::string text = scenario::BertRegionText(region, "  ");
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) Violation("the decoded text does not end in a line break");
    if (const auto problem = NotOneLine(std::string_view(text).substr(at, end - at))) {
      Violation("a decoded line " + *problem);
    }
    at = end + 1;
  }
  const std::string json = scenario::ReportText(scenario::BertRegionJson(region));
  if (!nlohmann::json::accept(json)) Violation("the decoded region is not JSON: " + json);
  // Whatever the region holds, what is shown of it stays within the listing bounds: a block's
  // line or object is a few hundred bytes, an entry's well under a kilobyte.
  const size_t bound = sim::kBertListedBlocks * 512 + sim::kBertListedSections * 1024 + 4096;
  if (text.size() > bound || json.size() > bound) {
    Violation("the decoded region takes " + std::to_string(text.size()) + " bytes of text and " +
              std::to_string(json.size()) + " of JSON, past the bound of " + std::to_string(bound));
  }
  return {Outcome::Kind::Ran,
          std::to_string(region.blocks.size()) + " blocks, " + std::to_string(sections) + " sections"};
}

}  // namespace tollvane::fuzz
