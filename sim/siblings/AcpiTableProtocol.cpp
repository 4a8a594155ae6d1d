/*
 * Serves a driver's ACPI table installs and uninstalls from a list in memory. The constructor
 * fills an interface with two free functions and publishes it; these find the object through the
 * active DxeEnvironment and pass the call on. Install checks the buffer and copies it under a new
 * key, which Uninstall later takes to drop the copy. Both trace the call with its status, and
 * Install adds a finding for bad arguments or a wrong checksum.
 */
#include "sim/siblings/AcpiTableProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/dxe/DxeEnvironment.h"

#include <IndustryStandard/Acpi.h>

namespace tollvane::sim {

namespace {

AcpiTableProtocol &Active() {
  AcpiTableProtocol *p = DxeEnvironment::Active().AcpiTables();
  if (p == nullptr) {
    // The interface exists only while its platform does.
    std::fprintf(stderr, "tollvane-sim: the ACPI table protocol was called on a platform without one\n");
    std::abort();
  }
  return *p;
}

EFI_STATUS EFIAPI InstallAcpiTableService(EFI_ACPI_TABLE_PROTOCOL *, VOID *Buffer, UINTN Size, UINTN *Key) {
  return Active().Install(Buffer, Size, Key);
}
EFI_STATUS EFIAPI UninstallAcpiTableService(EFI_ACPI_TABLE_PROTOCOL *, UINTN Key) {
  return Active().Uninstall(Key);
}

// Reads exactly four bytes, so callers check the size first. Bytes outside printable ASCII become
// '?', so 'B', 'E', 0, 'T' gives "BE?T".
std::string Signature(const uint8_t *Bytes) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += Bytes[i] >= 0x20 && Bytes[i] < 0x7F ? static_cast<char>(Bytes[i]) : '?';
  return text;
}

}  // namespace

AcpiTableProtocol::AcpiTableProtocol(DxeEnvironment &Environment, std::optional<uint64_t> InstallStatus)
    : environment_(Environment), installStatus_(InstallStatus) {
  interface_ = static_cast<EFI_ACPI_TABLE_PROTOCOL *>(Environment.AllocatePlatformPages(sizeof(*interface_)));
  // Both members are set before the install, so whoever locates the protocol finds it complete.
  interface_->InstallAcpiTable = InstallAcpiTableService;
  interface_->UninstallAcpiTable = UninstallAcpiTableService;
  Environment.InstallPlatformProtocol(gEfiAcpiTableProtocolGuid, interface_);
}

EFI_STATUS AcpiTableProtocol::Install(VOID *Buffer, UINTN Size, UINTN *Key) {
  EFI_STATUS result = EFI_SUCCESS;
  std::string detail = std::to_string(Size) + " bytes";
  const auto *bytes = static_cast<const uint8_t *>(Buffer);
  uint32_t length = 0;
  if (Buffer != nullptr && Size >= sizeof(EFI_ACPI_DESCRIPTION_HEADER)) {
    // Copied rather than read through a header pointer, as the caller's buffer need not be
    // aligned.
    std::memcpy(&length, bytes + OFFSET_OF(EFI_ACPI_DESCRIPTION_HEADER, Length), sizeof length);
    detail = Signature(bytes) + ", " + detail;
  }
  // Arguments are judged before the injected status, so misuse is reported even in a run that
  // makes installs fail. A header Length of 0x30 with a Size of 0x40 is refused.
  if (Buffer == nullptr || Key == nullptr || Size < sizeof(EFI_ACPI_DESCRIPTION_HEADER) || length != Size) {
    result = EFI_INVALID_PARAMETER;
    environment_.Machine().Findings().Add(
        "boot-service-misuse",
        "InstallAcpiTable: " + detail +
            (Buffer == nullptr || Key == nullptr ? ", a null buffer or key"
                                                 : ", not a whole table of its header's Length"));
  } else if (installStatus_) {
    result = *installStatus_;
    detail += " (injected failure)";
  } else {
    AcpiTable table;
    // Keys start at 1 and are not reused after an uninstall, so a stale key cannot hit a newer
    // table.
    table.key = nextKey_++;
    table.signature = Signature(bytes);
    table.bytes.assign(bytes, bytes + Size);
    uint8_t sum = 0;
    // The sum wraps at 256, and a correct checksum byte brings the whole table to 0.
    for (uint8_t b : table.bytes) sum = static_cast<uint8_t>(sum + b);
    table.checksumValid = sum == 0;
    // A wrong checksum is only noted; the table is still kept and the call succeeds.
    if (!table.checksumValid) {
      environment_.Machine().Findings().Add("acpi-table", "InstallAcpiTable: the " + table.signature +
                                                              " table's bytes sum to " + Hex(sum) +
                                                              ", not zero: its checksum is wrong");
    }
    *Key = table.key;
    tables_.push_back(std::move(table));
  }
  // The key handed out stands for the call in the trace: the caller's buffer is usually on its
  // stack, whose address differs from process to process.
  environment_.TraceCall("InstallAcpiTable", result == EFI_SUCCESS ? *Key : 0, result, std::move(detail));
  return result;
}

EFI_STATUS AcpiTableProtocol::Uninstall(UINTN Key) {
  const auto it =
      std::find_if(tables_.begin(), tables_.end(), [&](const AcpiTable &T) { return T.key == Key; });
  // The status is settled before the erase, which invalidates the iterator. Uninstalling the same
  // key twice gives EFI_NOT_FOUND the second time.
  const EFI_STATUS result = it == tables_.end() ? EFI_NOT_FOUND : EFI_SUCCESS;
  if (it != tables_.end()) tables_.erase(it);
  environment_.TraceCall("UninstallAcpiTable", Key, result);
  return result;
}

}  // namespace tollvane::sim
