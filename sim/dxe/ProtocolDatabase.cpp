// The protocol database: handles and the protocols installed on them, the services that install
// and find them with the faults a platform injects, and the names runs give protocols.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/dxe/DxeEnvironment.h"
#include "sim/dxe/ServiceSupport.h"
#include "sim/run/RunResult.h"

#include <Guid/RasRcData.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/Arvex.h>
#include <Protocol/CrashLogRecordRegion.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {

using dxe::Address;
using dxe::SameGuid;

// The text is 36 characters plus the terminator, which fits the 40-byte buffer. Data4 is printed
// byte by byte, the first two bytes as a group of their own.
std::string GuidText(const EFI_GUID &Guid) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return text;
}

// The names are also keys: failInstall, locateStatus and locateNullInterface are matched against
// this result. Changing a string here changes which configured faults take effect, and a GUID
// missing from the table can only be named by its registry text.
std::string ProtocolName(const EFI_GUID &Guid) {
  const std::pair<const EFI_GUID *, const char *> known[] = {
      {&gDebugPrintProtocolGuid, "DebugPrint"},
      {&gPcdProtocolGuid, "Pcd"},
      {&gSystemInfoProtocolGuid, "SystemInfo"},
      {&gArvexProtocolGuid, "Arvex"},
      {&gFerrinHostDataProtocolGuid, "FerrinHostData"},
      {&gCpuCrashLogRecordRegionProtocolGuid, "CpuCrashLogRecordRegion"},
      {&gVekCrashLogRecordRegionProtocolGuid, "VekCrashLogRecordRegion"},
      {&gEfiAcpiTableProtocolGuid, "AcpiTable"},
  };
  for (const auto &[guid, name] : known) {
    if (SameGuid(*guid, Guid)) {
      return name;
    }
  }
  return GuidText(Guid);
}

// A handle is the address of its own 16-byte slot, which makes it unique and non-null. Slots are
// never given back here, so one page sets the limit: 256 handles if a page is 4096 bytes.
// Appending to handles_ may move its elements, so a Handle pointer obtained earlier must not be
// used after this call.
EFI_HANDLE DxeEnvironment::NewHandle() {
  constexpr size_t kSlot = 16;
  if ((handleCount_ + 1) * kSlot > kPageSize) {
    throw std::runtime_error("too many handles");
  }
  uint8_t *slot = handleSlots_ + handleCount_++ * kSlot;
  std::memcpy(slot, "handle", 6);
  handles_.push_back(Handle{slot, {}});
  return slot;
}

// Compares the value without dereferencing it, so an arbitrary pointer from the driver simply
// gives null.
DxeEnvironment::Handle *DxeEnvironment::FindHandle(EFI_HANDLE Value) {
  for (Handle &h : handles_) {
    if (h.handle == Value) {
      return &h;
    }
  }
  return nullptr;
}

// Starting from a null handle makes Install create a fresh one. That handle has no protocols yet,
// so neither of Install's refusals can occur and its status needs no check.
EFI_HANDLE DxeEnvironment::InstallPlatformProtocol(const EFI_GUID &Guid, void *Interface) {
  EFI_HANDLE handle = nullptr;
  Install(&handle, Guid, Interface, false);
  return handle;
}

// HandlePtr must not be null; the callers see to that. A null *HandlePtr asks for a new handle,
// which is written back, while any other value must already be in handles_.
EFI_STATUS DxeEnvironment::Install(EFI_HANDLE *HandlePtr, const EFI_GUID &Guid, void *Interface,
                                   bool ByDriver) {
  Handle *h = nullptr;
  if (*HandlePtr == nullptr) {
    *HandlePtr = NewHandle();
    h = &handles_.back();
  } else {
    h = FindHandle(*HandlePtr);
    if (h == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Keeps each GUID at most once per handle, which HandleProtocol relies on. The same GUID on two
  // different handles is allowed.
  for (const ProtocolEntry &p : h->protocols) {
    if (SameGuid(p.guid, Guid)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  h->protocols.push_back(ProtocolEntry{Guid, Interface, ByDriver});
  return EFI_SUCCESS;
}

std::vector<InstalledProtocol> DxeEnvironment::Protocols() const {
  std::vector<InstalledProtocol> out;
  for (const Handle &h : handles_) {
    for (const ProtocolEntry &p : h.protocols) {
      out.push_back(InstalledProtocol{ProtocolName(p.guid), GuidText(p.guid), Address(h.handle),
                                      Address(p.interface), p.byDriver});
    }
  }
  return out;
}

// Searches handles in the order they were created, then each handle's protocols in the order they
// were installed. The first match decides, even if its interface is null.
void *DxeEnvironment::InstalledInterface(const EFI_GUID &Guid) const {
  for (const Handle &h : handles_) {
    for (const ProtocolEntry &p : h.protocols) {
      if (SameGuid(p.guid, Guid)) return p.interface;
    }
  }
  return nullptr;
}

EFI_STATUS DxeEnvironment::InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                    EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  CheckTpl("InstallProtocolInterface");
  EFI_STATUS result;
  std::string name = Protocol != nullptr ? ProtocolName(*Protocol) : "(null)";
  ServiceCall call;
  call.service = ServiceCall::Service::InstallProtocolInterface;
  if (Protocol != nullptr) std::memcpy(call.guid.data(), Protocol, sizeof *Protocol);
  // Must be read before Install, which fills in *Handle when it creates one.
  call.newHandle = Handle != nullptr && *Handle == nullptr;
  bool injected = false;
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    result = EFI_INVALID_PARAMETER;
  } else {
    for (const std::string &failing : config_.faults.failInstall) {
      injected = injected || failing == name;
    }
    // An injected failure never reaches Install, so no handle is created and *Handle keeps its
    // value.
    if (injected) {
      result = EFI_OUT_OF_RESOURCES;
    } else {
      result = Install(Handle, *Protocol, Interface, true);
    }
  }
  // Also covers Install's own refusals, an unknown handle or a GUID already on it. Injected
  // failures have another status and are not reported as misuse.
  if (result == EFI_INVALID_PARAMETER) {
    machine_.Findings().Add("boot-service-misuse", "InstallProtocolInterface of " + name + " refused");
  }
  call.status = result;
  serviceCalls_.push_back(call);
  TraceCall("InstallProtocolInterface", Address(Interface), result,
            name + (injected ? " (injected failure)" : ""));
  return result;
}

EFI_STATUS DxeEnvironment::HandleProtocol(EFI_HANDLE HandleValue, EFI_GUID *Protocol, VOID **Interface) {
  CheckTpl("HandleProtocol");
  // This status remains when the handle is valid but does not carry the protocol.
  EFI_STATUS result = EFI_UNSUPPORTED;
  Handle *h = FindHandle(HandleValue);
  if (h == nullptr || Protocol == nullptr || Interface == nullptr) {
    result = EFI_INVALID_PARAMETER;
  } else {
    *Interface = nullptr;
    // The loop runs to the end without harm, since at most one entry per handle has this GUID.
    for (const ProtocolEntry &p : h->protocols) {
      if (SameGuid(p.guid, *Protocol)) {
        *Interface = p.interface;
        result = EFI_SUCCESS;
      }
    }
  }
  TraceCall("HandleProtocol", Address(HandleValue), result,
            Protocol != nullptr ? ProtocolName(*Protocol) : "(null)");
  return result;
}

EFI_STATUS DxeEnvironment::LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  CheckTpl("LocateProtocol");
  ServiceCall call;
  call.service = ServiceCall::Service::LocateProtocol;
  if (Protocol != nullptr) std::memcpy(call.guid.data(), Protocol, sizeof *Protocol);
  if (Protocol == nullptr || Interface == nullptr) {
    call.status = EFI_INVALID_PARAMETER;
    serviceCalls_.push_back(call);
    machine_.Findings().Add("boot-service-misuse", "LocateProtocol with a null argument");
    TraceCall("LocateProtocol", 0, EFI_INVALID_PARAMETER, "(null)");
    return EFI_INVALID_PARAMETER;
  }
  // The registration is only reported; the lookup goes on as if it were null.
  if (Registration != nullptr) {
    machine_.Findings().Add("boot-service-misuse",
                            "LocateProtocol with a registration (no notifications here)");
  }
  const std::string name = ProtocolName(*Protocol);
  void *found = nullptr;
  for (const Handle &h : handles_) {
    for (const ProtocolEntry &p : h.protocols) {
      // An entry with a null interface leaves found null, so the search moves on to a later
      // handle. If no match has a non-null interface, the result is EFI_NOT_FOUND, unlike
      // InstalledInterface, which stops at the first match.
      if (found == nullptr && SameGuid(p.guid, *Protocol)) {
        found = p.interface;
      }
    }
  }
  EFI_STATUS result = found != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
  auto forced = config_.faults.locateStatus.find(name);
  const auto &nullNames = config_.faults.locateNullInterface;
  // This fault wins over a forced status: a name listed in both gets EFI_SUCCESS with a null
  // interface.
  if (std::find(nullNames.begin(), nullNames.end(), name) != nullNames.end()) {
    result = EFI_SUCCESS;
    found = nullptr;
  } else if (forced != config_.faults.locateStatus.end()) {
    // The forced status replaces the real one whether or not the protocol was found, so forcing
    // EFI_SUCCESS on a protocol that is not installed returns success with a null interface.
    result = forced->second;
    // A warning still hands out what was found, so a caller that looks only at the interface
    // pointer is caught; an error hands out nothing, as the service does.
    if (EFI_ERROR(result)) {
      found = nullptr;
    }
  }
  *Interface = found;
  call.found = found != nullptr;
  call.status = result;
  serviceCalls_.push_back(call);
  TraceCall("LocateProtocol", Address(found), result, name);
  // Tests the status after faults, so a forced EFI_NOT_FOUND counts as well, while other forced
  // errors do not.
  if (result == EFI_NOT_FOUND && SameGuid(*Protocol, gArvexProtocolGuid)) {
    // The driver wanted to reach a register and had no way to: that counts as an attempt.
    machine_.CountFailedRegisterAccess();
  }
  return result;
}

}  // namespace tollvane::sim
