// The driver's calls to the platform's software, as the UEFI harness compares them with the
// firmware's: every register-access protocol call and every memory and protocol service call
// of the bench's run, in order and folded, and the faults the harness's service wrappers play
// in place of the firmware's answer (sections 14, 15 and 16 of PlatformDescription.h).
#pragma once

#include <string>
#include <vector>

#include "sim/export/PlatformDescription.h"
#include "sim/run/PlatformConfig.h"
#include "sim/run/RunResult.h"

namespace tollvane::sim {

/// Every register-access protocol call of Run, in order; equal calls in a row are one entry.
std::vector<TVP_CONFIG_ACCESS> ConfigConversation(const RunResult &Run);

/// Every memory and protocol service call of Run, in order; equal calls in a row are one entry.
/// Addresses are masked: a free refers to the call that allocated what it frees.
std::vector<TVP_SERVICE_CALL> ServiceConversation(const RunResult &Run);

/// What the harness's wrappers answer to play Config's Faults, given the bench's Run of it, and
/// to hide the firmware's protocols that the scenario's platform has not (Pcd, with the companion
/// the ACPI table protocol) or fail its InstallAcpiTable (Bert.InstallStatus). A fault they cannot
/// play adds its reason to Unhostable.
std::vector<TVP_FAULT> FaultPlan(const PlatformConfig &Config, const RunResult &Run,
                                 std::vector<std::string> &Unhostable);

/// The GUID a scenario's protocol name stands for (see ProtocolName), or nullopt when it names
/// none.
std::optional<EFI_GUID> ProtocolGuid(const std::string &Name);

}  // namespace tollvane::sim
