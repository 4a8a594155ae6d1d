// What the fuzz targets and the regression replay do with one input: the loader alone, or the
// whole of what `tollvane-sim check` and `run --report` do with a scenario file. Both return
// only for an input the tool answers properly (a run, or a one-line refusal naming the input);
// anything else ends the process through Violation, which the fuzzer reports as a crash.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sim/run/RunResult.h"

namespace tollvane::fuzz {

/// The name the inputs are loaded under; every refusal must start with it.
inline constexpr std::string_view kSourceName = "fuzz-input.yaml";

/// How the tool answered an input.
struct Outcome {
  enum class Kind { Loaded, Refused, PlatformRefused, Ran };
  Kind kind;
  std::string detail;  ///< the refusal's message, or a short account of the run
};

/// Loads Input as a scenario. A scenario error is a normal answer.
Outcome LoadOnly(std::string_view Input);

/// Loads Input; when it loads, runs the driver on its platform, checks its expectations when it
/// has any and renders the JSON report (which must read back as JSON). A run that lost a crash
/// record or leaked memory is a violation (see BrokenPromise).
Outcome LoadRunCheckReport(std::string_view Input);

/// The first finding of Run that says the driver broke a promise the bench checks on every run
/// (a crash record lost, memory leaked: kinds "record-lost" and "allocation-leaked"), as the
/// violation's text; nullopt when there is none. A chipset record beyond the six regions the
/// driver's table holds, lost after the driver said it cut the descriptor table off, is the
/// limit it announces, not a broken promise.
std::optional<std::string> BrokenPromise(const sim::RunResult &Run);

/// Decodes Input as a Boot Error Region, as `tollvane-sim bert` does, and renders the result as
/// text and as JSON (which must read back). A refusal must be one line naming an offset.
Outcome DecodeBert(std::string_view Input);

/// What keeps Message from being one line of the tool's output (its first control character; a
/// tab is allowed), or nullopt.
std::optional<std::string> NotOneLine(std::string_view Message);

/// What keeps Message from being a line about the input, as a refusal or an unmet expectation
/// is: not one line, or not starting with kSourceName and a colon. nullopt when it is one.
std::optional<std::string> NotALineAboutTheInput(std::string_view Message);

/// Reports a broken property of the tool on stderr and aborts.
[[noreturn]] void Violation(std::string_view What);

}  // namespace tollvane::fuzz
