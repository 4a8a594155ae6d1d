// The CPU collector's tests run the whole module entry on a platform of Trelm functions laid out
// by CrashLogFixture.h: the policy's clear and re-arm switches, the run, the CPU protocol as a later
// boot component finds it, and the log's lines.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/unit/CrashLogFixture.h"

#include <Driver/Dxe/Tollvane/RecordRegions.h>
#include <Driver/Dxe/Tollvane/Tollvane.h>

namespace tollvane::test {

inline constexpr uint32_t kPage = 4096;

class CollectTest : public crashlog::CrashLogTest {
 protected:
  /// The platform with the sockets given, the policy's CPU switches as given.
  void Build(sim::PlatformConfig C, bool Clear = true, bool ReArm = true) {
    C.policy.bytes[0x0D] = Clear ? 1 : 0;
    C.policy.bytes[0x0E] = ReArm ? 1 : 0;
    Start(C);
  }
  crashlog::Window W(uint8_t Socket) { return crashlog::Window(Platform(), Socket); }
  /// Runs the module entry and reads the protocols as a later boot component.
  sim::RunResult Run() {
    EFI_STATUS Status = TollvaneModuleEntryPoint(Platform().ImageHandle(), Platform().SystemTable());
    sim::RunResult R = Platform().Finish(Status);
    log_ = LogTexts(R);
    return R;
  }
  /// The CPU protocol as found after the run; fails the test when it is not installed.
  static const sim::RecordRegionView &Cpu(const sim::RunResult &R) {
    for (const auto &View : R.recordRegions) {
      if (View.name == "CpuCrashLogRecordRegion") {
        return View;
      }
    }
    throw std::runtime_error("no CPU view");
  }
  bool Logged(const std::string &Text) const {
    return std::find(log_.begin(), log_.end(), Text) != log_.end();
  }
  size_t CountLogged(const std::string &Prefix) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(),
                                             [&](const std::string &T) { return T.rfind(Prefix, 0) == 0; }));
  }
  std::vector<std::string> log_;
};

}  // namespace tollvane::test
