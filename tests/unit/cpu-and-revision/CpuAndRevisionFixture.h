// The processor identification and silicon workaround tests' platform: a record whose revision
// is already known or still to be looked up, and a fixture that runs the start-up steps the query
// depends on and reads back the trace, the log and the driver's pool blocks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/FirmwareFixture.h"

#include <Library/CpuAndRevisionLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>

namespace tollvane::test {

using Record = sim::WorkaroundsConfig::Record;
using Place = sim::WorkaroundsConfig::Place;

inline constexpr const char *kFailed = "((BOOLEAN)(0==1))";
inline constexpr uint64_t kBusNumbers = 0x8000000000002A05ULL;  // valid; bus 0x05 and bus 0x2A
inline constexpr uint64_t kMmcfgBase = 0x80000000ULL;

/// A platform whose record holds Type and a revision already looked up (so no lookup runs).
inline sim::PlatformConfig WithRevision(uint8_t Type, uint16_t Revision) {
  sim::PlatformConfig C;
  C.workarounds.cpuType = Type;
  C.workarounds.revision = Revision;
  return C;
}

/// A platform whose record still needs its revision, with the host data giving Chop.
inline sim::PlatformConfig NeedingLookup(uint8_t Type, uint8_t Stepping, uint8_t Chop = 0) {
  sim::PlatformConfig C;
  C.workarounds.cpuType = Type;
  C.workarounds.steppingId = Stepping;
  C.ferrin.sockets[0].chopValid = 1;
  C.ferrin.sockets[0].chop = Chop;
  return C;
}

class CpuAndRevisionTest : public FirmwareTest {
 protected:
  /// Builds the platform and runs the start-up steps the query depends on.
  void Boot(const sim::PlatformConfig &Config) {
    Start(Config);
    ASSERT_EQ(InitStaticPointerTable(), EFI_SUCCESS);
    if (Config.systemInfo.present) {
      ASSERT_EQ(InitSystemInfo(), EFI_SUCCESS);
    }
    ASSERT_EQ(InitFerrinHostData(), EFI_SUCCESS);
  }

  static CPU_AND_REVISION_INFO *Slot() {
    return static_cast<CPU_AND_REVISION_INFO *>(GetCpuAndRevisionInfo());
  }

  std::vector<Access> Accesses(const std::string &Kind) const {
    return ExpandTrace(Collect().trace, [&Kind](const std::string &K) { return K == Kind; });
  }
  uint64_t Count(const std::string &Kind, uint64_t Address) const {
    uint64_t N = 0;
    for (const Access &A : Accesses(Kind)) {
      N += A.address == Address ? 1 : 0;
    }
    return N;
  }
  std::vector<std::string> Log() const { return LogTexts(Collect()); }
  /// The sizes of the pool blocks the driver asked for.
  std::vector<uint64_t> DriverPools() const {
    std::vector<uint64_t> Out;
    for (const sim::Allocation &A : Collect().allocations) {
      if (A.byDriver && A.pool) {
        Out.push_back(A.poolSize);
      }
    }
    return Out;
  }
  uint64_t LogCount(const std::string &Text) const {
    uint64_t N = 0;
    for (const std::string &Line : Log()) {
      N += Line == Text ? 1 : 0;
    }
    return N;
  }
};

}  // namespace tollvane::test
