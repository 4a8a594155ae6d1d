// The bench's check that the driver leaks no memory: after the run, every page or pool block the
// driver still holds is published, kept in its module data, or one it tried to give back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/run/RunResult.h"

namespace tollvane::sim {

/// The bytes of every module global of the firmware as they are now (host::ModuleData).
std::vector<std::span<const uint8_t>> ModuleDataBytes();

/// Adds an "allocation-leaked" finding, naming its address, size and memory type, for each
/// allocation of Run.allocations (what the driver allocated and still holds) that is none of:
/// - published: it holds the buffer of an entry of a record-region protocol that a later boot
///   component finds (Run.recordRegions), the interface of a protocol the driver installed
///   (Run.installedProtocols), or data at an address one of those interfaces' allocations or one
///   of the installed ACPI tables (Run.acpiTables) holds;
/// - kept: an address that ModuleData holds lies in it, or in data reached from it that way;
/// - given back: the driver called FreePages or FreePool on it and the platform refused (a
///   FreePages or FreePool entry of Run.trace names its address).
/// An address is held as a 64-bit value: at any 8-byte aligned offset of module data or of an
/// allocation, at any offset of an ACPI table (whose fields are packed). A record copy's
/// contents are data, never searched for addresses.
void AuditAllocations(const RunResult &Run, const std::vector<std::span<const uint8_t>> &ModuleData,
                      std::vector<Finding> &Findings);

}  // namespace tollvane::sim
