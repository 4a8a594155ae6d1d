// The host data tests' fixture: the driver's allocations and installations as the run shows
// them, and a HOB list put in place of the platform's.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"
#include "sim/dxe/DxeEnvironment.h"
#include "sim/dxe/HobListBuilder.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/RasRcDataLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>

namespace tollvane::test {

/// The status check's report.
inline constexpr const char *kStatusCheck = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";

class HostDataTest : public FirmwareTest {
 protected:
  std::vector<sim::Allocation> DriverAllocations() {
    std::vector<sim::Allocation> Out;
    for (const auto &A : Collect().allocations) {
      if (A.byDriver) {
        Out.push_back(A);
      }
    }
    return Out;
  }
  bool InstalledByDriver(const std::string &Name) {
    for (const auto &P : Collect().installedProtocols) {
      if (P.name == Name && P.byDriver) {
        return true;
      }
    }
    return false;
  }
  /// The interface of the FerrinHostData protocol that the driver (or else the platform) installed.
  uint64_t FerrinInterface(bool ByDriver) {
    for (const auto &P : Collect().installedProtocols) {
      if (P.name == "FerrinHostData" && P.byDriver == ByDriver) {
        return P.interface;
      }
    }
    return 0;
  }
  /// Replaces the platform's HOB list with Builder's.
  void UseHobs(const sim::HobListBuilder &Builder) {
    Platform().Environment().SetConfigurationTable(gEfiHobListGuid, Builder.Build(Platform().Environment()));
  }
};

}  // namespace tollvane::test
