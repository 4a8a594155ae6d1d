// Runs single firmware library functions on an emulated platform: the platform is built for
// each test, and the UEFI tables are captured as the module entry's start-up would.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/run/Platform.h"
#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"
#include "sim/run/TraceWalk.h"

#include <Library/UefiBootServicesTableLib.h>

namespace tollvane::test {

/// One access of the trace, with repeats and groups expanded back into single accesses.
struct Access {
  std::string kind;
  uint64_t address = 0;
  uint64_t value = 0;
  std::array<uint32_t, 4> arvex{};

  bool operator==(const Access &Other) const {
    return kind == Other.kind && address == Other.address && value == Other.value && arvex == Other.arvex;
  }
};

inline std::ostream &operator<<(std::ostream &Out, const Access &A) {
  return Out << A.kind << " @0x" << std::hex << A.address << " = 0x" << A.value << std::dec;
}

/// Expands the folded trace into its single accesses (see sim::ForEachAccess); only kinds for
/// which Keep is true stay.
template <typename Predicate>
std::vector<Access> ExpandTrace(const std::vector<sim::TraceEntry> &Trace, Predicate Keep) {
  std::vector<Access> Out;
  sim::ForEachAccess(Trace, [&](const sim::TraceEntry &E, uint64_t Address, uint64_t Value) {
    if (Keep(E.kind)) {
      Out.push_back(Access{E.kind, Address, Value, E.arvex});
    }
  });
  return Out;
}

class FirmwareTest : public ::testing::Test {
 protected:
  /// Builds the platform from Config and captures its tables into gImageHandle, gST, gBS, gRT.
  void Start(const sim::PlatformConfig &Config) {
    platform_.reset();
    platform_ = std::make_unique<sim::Platform>(Config);
    gImageHandle = platform_->ImageHandle();
    gST = platform_->SystemTable();
    gBS = gST->BootServices;
    gRT = gST->RuntimeServices;
  }

  void TearDown() override { platform_.reset(); }

  sim::Platform &Platform() { return *platform_; }
  sim::RunResult Collect() const { return platform_->Collect(0); }

  static std::vector<std::string> Expressions(const sim::RunResult &Result) {
    std::vector<std::string> Out;
    for (const auto &Report : Result.assertions) {
      Out.push_back(Report.expression);
    }
    return Out;
  }

  /// How often the driver asked the boot services for the protocol Name (see sim::ProtocolName).
  uint64_t Lookups(const std::string &Name) const {
    uint64_t Count = 0;
    for (const auto &Entry : Collect().trace) {
      if (Entry.kind == "bs:LocateProtocol" && Entry.detail == Name) {
        Count += Entry.repeat;
      }
    }
    return Count;
  }

  static std::vector<std::string> LogTexts(const sim::RunResult &Result) {
    std::vector<std::string> Out;
    for (const auto &Line : Result.log) {
      Out.push_back(Line.text);
    }
    return Out;
  }

 private:
  std::unique_ptr<sim::Platform> platform_;
};

}  // namespace tollvane::test
