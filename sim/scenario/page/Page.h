// The run as one self-contained HTML page to look at: the summary, a memory map of every socket's
// window and of the chipset's SSRAM, the timeline in modelled time, the published records with a
// hex view, the log with levels and the findings. Nothing is fetched: the styles are inline and
// there is no script. Every text that comes from the scenario or the run is escaped.
#pragma once

#include <string>

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::scenario {

/// Text as HTML character data or attribute value: &, <, >, " and ' escaped.
std::string HtmlEscape(const std::string &Text);

/// The page of Run, a run of Platform read from Source.
std::string PageHtml(const sim::RunResult &Run, const sim::PlatformConfig &Platform,
                     const std::string &Source);

}  // namespace tollvane::scenario
