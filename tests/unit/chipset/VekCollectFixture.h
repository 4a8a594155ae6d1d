// The chipset collector's tests run the whole module entry on a platform with the chipset and no
// socket: the policy's chipset clear and re-arm switches, the run, the chipset protocol as a later
// boot component finds it, the log's lines and levels, the PMC sub-commands and the SSRAM
// function's configuration accesses.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/CrashLogFixture.h"

#include <Driver/Dxe/Tollvane/RecordRegions.h>
#include <Driver/Dxe/Tollvane/Tollvane.h>

namespace tollvane::test {

inline constexpr uint32_t kPage = 4096;
inline constexpr uint64_t kBar = PMC_SSRAM_DEFAULT_BAR;

class VekCollectTest : public crashlog::CrashLogTest {
 protected:
  /// The platform with the chipset V and no socket, the policy's chipset switches as given.
  void Build(const sim::VekConfig &V, bool Clear = true, bool ReArm = true, sim::PlatformConfig C = {}) {
    C.systemInfo.socketPresentBitmap = 0;
    C.vek = V;
    C.policy.bytes[0x10] = 0;  // no ON_ALL_RESET: the chipset collector's commands alone
    C.policy.bytes[0x11] = Clear ? 1 : 0;
    C.policy.bytes[0x12] = ReArm ? 1 : 0;
    Start(C);
  }
  sim::RunResult Run() {
    EFI_STATUS Status = TollvaneModuleEntryPoint(Platform().ImageHandle(), Platform().SystemTable());
    sim::RunResult R = Platform().Finish(Status);
    log_ = LogTexts(R);
    levels_.clear();
    for (const auto &Line : R.log) levels_.push_back(Line.level);
    return R;
  }
  static const sim::RecordRegionView &Vek(const sim::RunResult &R) { return R.recordRegions.at(1); }
  bool Logged(const std::string &Text) const {
    return std::find(log_.begin(), log_.end(), Text) != log_.end();
  }
  UINT64 LevelOf(const std::string &Text) const {
    const auto At = std::find(log_.begin(), log_.end(), Text);
    return At == log_.end() ? 0 : levels_[static_cast<size_t>(At - log_.begin())];
  }
  size_t CountLogged(const std::string &Prefix) const {
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(),
                                             [&](const std::string &T) { return T.rfind(Prefix, 0) == 0; }));
  }
  static std::vector<uint8_t> SubCommands(const sim::RunResult &R) {
    std::vector<uint8_t> Out;
    for (const auto &T : R.pmc) Out.push_back(T.subCommand);
    return Out;
  }
  /// The SSRAM function's PCI accesses of the run, in order.
  static std::vector<Access> FunctionAccesses(const sim::RunResult &R) {
    std::vector<Access> Out;
    for (const Access &A :
         ExpandTrace(R.trace, [](const std::string &K) { return K.rfind("pci-", 0) == 0; })) {
      if (A.address >= PMC_SSRAM_FUNCTION_BASE && A.address < PMC_SSRAM_FUNCTION_BASE + 0x1000)
        Out.push_back(A);
    }
    return Out;
  }
  std::vector<std::string> log_;
  std::vector<UINT64> levels_;
};

}  // namespace tollvane::test
