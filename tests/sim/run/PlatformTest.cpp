// Platforms and runs: each one independent of the ones before it in the same process.
#include "sim/run/Platform.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/machine/EmulatedMachine.h"
#include "sim/dxe/HobListBuilder.h"
#include "sim/run/Run.h"

#include <Guid/RasRcData.h>
#include <Library/ProcessorLib.h>
#include <Protocol/Arvex.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

#include "tests/sim/PlatformFixture.h"

namespace tollvane::sim {
namespace {

TEST(Platform, RunsAreIndependent) {
  PlatformConfig config;
  auto addresses = [&config] {
    Platform platform(config);
    EFI_BOOT_SERVICES *bs = platform.SystemTable()->BootServices;
    EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
    bs->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, 5, &page);
    host::ActiveMachine()->MmioRead32(0xFE000004);
    return std::vector<uint64_t>{reinterpret_cast<uintptr_t>(platform.SystemTable()), page,
                                 reinterpret_cast<uintptr_t>(Locate<void>(bs, gDebugPrintProtocolGuid)),
                                 platform.Collect(0).trace.size()};
  };
  const auto first = addresses();
  EXPECT_EQ(host::ActiveMachine(), nullptr);
  EXPECT_EQ(first, addresses());
  Platform one(config);
  EXPECT_THROW(Platform two(config), std::runtime_error);
}

// The counter primitives reach the clock of the machine active now: a platform made after an
// earlier one has gone counts on its own clock from zero, and with none active they abort.
TEST(Platform, CounterPrimitivesReachTheActiveMachinesClock) {
  PlatformConfig config;
  config.processor.msrs[0xCE] = 0x1800;  // ratio 24
  config.processor.tscStart = 1000;
  for (int round = 0; round < 2; round++) {
    Platform platform(config);
    VirtualClock &clock = platform.Machine().Clock();
    clock.Advance(5'000'000, TimeCategory::BootService);
    CpuPause();
    CpuPause();
    // 5 us, two PAUSEs and this read: 5,126,000 ps, 12,302 ticks after the start.
    EXPECT_EQ(AsmReadTsc(), 1000u + 12'302u) << "round " << round;
    EXPECT_EQ(platform.Machine().Cpu().Tsc(), 1000u + 12'302u);
    EXPECT_EQ(clock.Pauses(), 2u);
    EXPECT_EQ(clock.TscReads(), 1u);
    EXPECT_EQ(clock.Picoseconds(), 5'126'000u);
  }
  EXPECT_DEATH(AsmReadTsc(), "AsmReadTsc called with no emulated machine active");
  EXPECT_DEATH(CpuPause(), "CpuPause called with no emulated machine active");
}

// Everything a run shows, in a form two runs can be compared by.
std::vector<std::string> Fingerprint(const RunResult &R) {
  std::vector<std::string> out{R.statusName};
  for (const LogLine &l : R.log) {
    out.push_back(std::to_string(l.level) + l.text);
  }
  for (const TraceEntry &e : R.trace) {
    out.push_back(e.kind + std::to_string(e.address) + "=" + std::to_string(e.value) + "x" +
                  std::to_string(e.repeat));
  }
  for (const InstalledProtocol &p : R.installedProtocols) {
    out.push_back(p.name + std::to_string(p.interface));
  }
  for (const Allocation &a : R.allocations) {
    out.push_back(std::to_string(a.address) + "/" + std::to_string(a.pages));
  }
  out.push_back(std::to_string(R.modelledNanoseconds));
  return out;
}

// A run leaves nothing behind for the next one: not in the module data, not in the RAM, not in
// the protocol database.
TEST(RunDriver, RunsInOneProcessAreIndependent) {
  PlatformConfig healthy;
  PlatformConfig failing;
  PmcCommandBehaviour stuck;
  stuck.mode = PmcCommandBehaviour::Mode::BusyPolls;
  stuck.busyPolls = 3;
  stuck.error = true;
  failing.pmc.commands[5] = stuck;
  failing.debugPrint.revision = 0x10000;

  const auto first = Fingerprint(RunDriver(healthy));
  const auto other = Fingerprint(RunDriver(failing));
  const auto second = Fingerprint(RunDriver(healthy));
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_EQ(host::ActiveMachine(), nullptr);
}

}  // namespace
}  // namespace tollvane::sim
