// The system table's configuration table: entries the platform sets before the run, and the
// InstallConfigurationTable service that adds, replaces and removes them.

#include <cstring>
#include <stdexcept>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/dxe/ServiceSupport.h"

namespace tollvane::sim {

using dxe::Address;
using dxe::SameGuid;
using dxe::SealHeader;

// The platform's way in: no TPL check and no trace entry. A null Table is stored like any other
// pointer and removes nothing, and a full table throws instead of returning a status.
void DxeEnvironment::SetConfigurationTable(const EFI_GUID &Guid, void *Table) {
  EFI_CONFIGURATION_TABLE *entries = systemTable_->ConfigurationTable;
  // A reference into the system table, so the increment below changes what the driver sees, and
  // the header is sealed afterwards.
  UINTN &count = systemTable_->NumberOfTableEntries;
  for (UINTN i = 0; i < count; ++i) {
    if (SameGuid(entries[i].VendorGuid, Guid)) {
      entries[i].VendorTable = Table;
      SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
      return;
    }
  }
  if (count == kConfigTableCapacity) {
    throw std::runtime_error("configuration table full");
  }
  entries[count].VendorGuid = Guid;
  entries[count].VendorTable = Table;
  ++count;
  SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
}

EFI_STATUS DxeEnvironment::InstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  CheckTpl("InstallConfigurationTable");
  EFI_STATUS result = EFI_SUCCESS;
  if (Guid == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else {
    EFI_CONFIGURATION_TABLE *entries = systemTable_->ConfigurationTable;
    UINTN &count = systemTable_->NumberOfTableEntries;
    UINTN i = 0;
    // Ending with i equal to count means the GUID is not in the table.
    while (i < count && !SameGuid(entries[i].VendorGuid, *Guid)) {
      ++i;
    }
    if (Table == nullptr) {
      if (i == count) {
        result = EFI_NOT_FOUND;
      } else {
        // Closes the gap and keeps the order: with five entries and i at 1, three move down. The
        // ranges overlap, which memmove allows.
        std::memmove(&entries[i], &entries[i + 1], (count - i - 1) * sizeof *entries);
        --count;
      }
    } else if (i < count) {
      entries[i].VendorTable = Table;
    } else if (count == kConfigTableCapacity) {
      result = EFI_OUT_OF_RESOURCES;
    } else {
      entries[count].VendorGuid = *Guid;
      entries[count].VendorTable = Table;
      ++count;
    }
    SealHeader(systemTable_, EFI_SYSTEM_TABLE_SIGNATURE);
  }
  // Rejected calls are traced too, hence the text for a null GUID.
  TraceCall("InstallConfigurationTable", Address(Table), result,
            Guid != nullptr ? GuidText(*Guid) : "(null)");
  return result;
}

}  // namespace tollvane::sim
