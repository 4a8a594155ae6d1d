/*
 * Runs the driver's entry once on a platform that lives only for the call.
 */
#include "sim/run/Run.h"

#include "sim/run/Platform.h"

#include <Driver/Dxe/Tollvane/Tollvane.h>

namespace tollvane::sim {

RunResult RunDriver(const PlatformConfig &Config) {
  Platform platform(Config);
  const EFI_STATUS status = TollvaneModuleEntryPoint(platform.ImageHandle(), platform.SystemTable());
  // Must precede Finish, which reports the companion status dropped here.
  if (Config.bert.run) platform.RunCompanion();
  return platform.Finish(status);
}

}  // namespace tollvane::sim
