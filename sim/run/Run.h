// Running the driver on the bench: build the emulated platform from a config, load the image
// afresh, call the module entry as the firmware core would, and collect the result.
#pragma once

#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

/// One complete run. Independent of any earlier run in the same process. Throws
/// std::invalid_argument (the message names the key) for a configuration no platform can be
/// built from, std::runtime_error when another Platform is alive.
RunResult RunDriver(const PlatformConfig &Config);

}  // namespace tollvane::sim
