// The platform's ACPI table protocol: a driver hands it a table, it keeps a copy under a key, as
// the platform's ACPI support does before it publishes the tables to the operating system. Its
// interface lives in the arena; each call is traced as a service call of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/consumers/Bert.h"

#include <Protocol/AcpiTable.h>
#include <Uefi.h>

namespace tollvane::sim {

class DxeEnvironment;

class AcpiTableProtocol {
 public:
  /// Builds the interface and installs it as a platform protocol. With InstallStatus, every
  /// InstallAcpiTable call fails with that status and keeps nothing.
  AcpiTableProtocol(DxeEnvironment &Environment, std::optional<uint64_t> InstallStatus);

  /// The tables installed and not uninstalled, in the order they came.
  const std::vector<AcpiTable> &Tables() const { return tables_; }
  EFI_ACPI_TABLE_PROTOCOL *Interface() const { return interface_; }

  // What the interface's callbacks do.
  EFI_STATUS Install(VOID *Buffer, UINTN Size, UINTN *Key);
  EFI_STATUS Uninstall(UINTN Key);

 private:
  DxeEnvironment &environment_;
  std::optional<uint64_t> installStatus_;
  EFI_ACPI_TABLE_PROTOCOL *interface_ = nullptr;
  std::vector<AcpiTable> tables_;
  uint64_t nextKey_ = 1;
};

}  // namespace tollvane::sim
