#include "sim/export/CallConversation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "sim/dxe/DxeEnvironment.h"

#include <Guid/RasRcData.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/Arvex.h>
#include <Protocol/CrashLogRecordRegion.h>
#include <Protocol/DebugPrint.h>
#include <Protocol/FerrinHostData.h>
#include <Protocol/Pcd.h>
#include <Protocol/SystemInfo.h>

namespace tollvane::sim {

namespace {

/// Calls Visit(entry) for every access the trace stands for, in order: a lone entry `repeat`
/// times, a group's entries in turn `repeat` times. Ranged entries (MMIO copies) are visited
/// once; the configuration conversation has none.
template <typename Visitor>
void Unfold(const std::vector<TraceEntry> &Trace, Visitor &&Visit) {
  for (size_t i = 0; i < Trace.size();) {
    const TraceEntry &first = Trace[i];
    const size_t size = first.group > 1 ? first.group : 1;
    const uint64_t times = first.stride != 0 ? 1 : first.repeat;
    for (uint64_t t = 0; t < times; ++t) {
      for (size_t k = i; k < std::min(i + size, Trace.size()); ++k) Visit(Trace[k]);
    }
    i += size;
  }
}

bool SameAccess(const TVP_CONFIG_ACCESS &A, const TVP_CONFIG_ACCESS &B) {
  return std::memcmp(A.Record, B.Record, sizeof A.Record) == 0 && A.Value == B.Value &&
         A.Operation == B.Operation && A.Status == B.Status;
}

bool SameCall(const TVP_SERVICE_CALL &A, const TVP_SERVICE_CALL &B) {
  TVP_SERVICE_CALL a = A, b = B;
  a.Repeat = b.Repeat = 0;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

uint32_t ServiceCode(ServiceCall::Service Service) {
  switch (Service) {
    case ServiceCall::Service::AllocatePages:
      return TVP_SERVICE_ALLOCATE_PAGES;
    case ServiceCall::Service::FreePages:
      return TVP_SERVICE_FREE_PAGES;
    case ServiceCall::Service::AllocatePool:
      return TVP_SERVICE_ALLOCATE_POOL;
    case ServiceCall::Service::FreePool:
      return TVP_SERVICE_FREE_POOL;
    case ServiceCall::Service::InstallProtocolInterface:
      return TVP_SERVICE_INSTALL_PROTOCOL;
    case ServiceCall::Service::LocateProtocol:
      return TVP_SERVICE_LOCATE_PROTOCOL;
  }
  return 0;
}

EFI_GUID GuidOf(const std::array<uint8_t, 16> &Bytes) {
  EFI_GUID g;
  std::memcpy(&g, Bytes.data(), sizeof g);
  return g;
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

}  // namespace

std::vector<TVP_CONFIG_ACCESS> ConfigConversation(const RunResult &Run) {
  std::vector<TVP_CONFIG_ACCESS> out;
  Unfold(Run.trace, [&](const TraceEntry &E) {
    TVP_CONFIG_ACCESS a{};
    const bool rejected = E.kind == "register-access-rejected";
    const bool pciRead = E.kind.rfind("pci-read", 0) == 0, pciWrite = E.kind.rfind("pci-write", 0) == 0;
    if (!rejected && !pciRead && !pciWrite && E.kind != "csr-read" && E.kind != "csr-write") return;
    std::memcpy(a.Record, E.arvex.data(), sizeof a.Record);
    if (rejected) {
      // The bench names the direction first ("read: ...", "Write with a null buffer").
      a.Operation = !E.detail.empty() && (E.detail[0] == 'w' || E.detail[0] == 'W') ? TVP_CONFIG_WRITE
                                                                                    : TVP_CONFIG_READ;
      a.Status = EFI_INVALID_PARAMETER;
    } else {
      a.Operation = pciWrite || E.kind == "csr-write" ? TVP_CONFIG_WRITE : TVP_CONFIG_READ;
      a.Value = static_cast<uint32_t>(E.value);
      a.Status = EFI_SUCCESS;
    }
    a.Repeat = 1;
    if (!out.empty() && SameAccess(out.back(), a)) {
      ++out.back().Repeat;
    } else {
      out.push_back(a);
    }
  });
  return out;
}

std::vector<TVP_SERVICE_CALL> ServiceConversation(const RunResult &Run) {
  std::vector<TVP_SERVICE_CALL> out;
  // Every allocation that succeeded so far: its call's number, address and bytes.
  struct Held {
    uint64_t number, address, bytes;
    bool pool;
  };
  std::vector<Held> held;
  uint64_t number = 0;
  for (const ServiceCall &c : Run.serviceCalls) {
    ++number;
    TVP_SERVICE_CALL s{};
    s.Service = ServiceCode(c.service);
    s.Status = c.status;
    s.Repeat = 1;
    switch (c.service) {
      case ServiceCall::Service::AllocatePages:
        s.AllocateType = c.allocateType;
        s.MemoryType = c.memoryType;
        s.Size = c.size;
        if (c.allocateType == AllocateMaxAddress) s.Limit = c.requested;
        if (c.status == EFI_SUCCESS) held.push_back({number, c.address, c.size * EFI_PAGE_SIZE, false});
        break;
      case ServiceCall::Service::AllocatePool:
        s.MemoryType = c.memoryType;
        s.Size = c.size;
        if (c.status == EFI_SUCCESS) held.push_back({number, c.address, 0, true});
        break;
      case ServiceCall::Service::FreePages:
      case ServiceCall::Service::FreePool: {
        const bool pool = c.service == ServiceCall::Service::FreePool;
        if (!pool) s.Size = c.size;
        // The latest allocation of the same kind that holds the address: a pool block by its
        // address, pages anywhere in them.
        for (auto h = held.rbegin(); h != held.rend(); ++h) {
          const bool holds = pool ? c.address == h->address : c.address - h->address < h->bytes;
          if (h->pool == pool && c.address >= h->address && holds) {
            s.Reference = h->number;
            break;
          }
        }
        break;
      }
      case ServiceCall::Service::InstallProtocolInterface:
        s.Guid = GuidOf(c.guid);
        s.Flags = c.newHandle ? TVP_CALL_NEW_HANDLE : 0;
        break;
      case ServiceCall::Service::LocateProtocol:
        s.Guid = GuidOf(c.guid);
        s.Flags = c.found ? TVP_CALL_FOUND : 0;
        break;
    }
    if (!out.empty() && SameCall(out.back(), s)) {
      ++out.back().Repeat;
    } else {
      out.push_back(s);
    }
  }
  return out;
}

std::optional<EFI_GUID> ProtocolGuid(const std::string &Name) {
  const EFI_GUID *known[] = {&gDebugPrintProtocolGuid,
                             &gPcdProtocolGuid,
                             &gSystemInfoProtocolGuid,
                             &gArvexProtocolGuid,
                             &gFerrinHostDataProtocolGuid,
                             &gCpuCrashLogRecordRegionProtocolGuid,
                             &gVekCrashLogRecordRegionProtocolGuid,
                             &gEfiAcpiTableProtocolGuid};
  for (const EFI_GUID *g : known) {
    if (ProtocolName(*g) == Name) return *g;
  }
  // The registry text of any other GUID, as ProtocolName gives it.
  unsigned d1 = 0, d2 = 0, d3 = 0, b[sizeof(EFI_GUID::Data4)] = {};
  char tail = 0;
  if (std::sscanf(Name.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                  &b[3], &b[4], &b[5], &b[6], &b[7], &tail) == 11) {
    EFI_GUID g{d1, static_cast<UINT16>(d2), static_cast<UINT16>(d3), {}};
    std::transform(std::begin(b), std::end(b), g.Data4, [](unsigned V) { return static_cast<UINT8>(V); });
    // Only text that reads back the same: no digit too many or too few, nothing after it.
    if (GuidText(g) == Name) return g;
  }
  return std::nullopt;
}

std::vector<TVP_FAULT> FaultPlan(const PlatformConfig &Config, const RunResult &Run,
                                 std::vector<std::string> &Unhostable) {
  const FaultConfig &f = Config.faults;
  std::vector<TVP_FAULT> out;
  auto nth = [&](uint32_t Service, uint32_t Occurrence, EFI_STATUS Status) {
    if (Occurrence != 0) out.push_back(TVP_FAULT{Service, 0, Occurrence, Status, {}});
  };
  nth(TVP_SERVICE_ALLOCATE_PAGES, f.failPageAllocation, EFI_OUT_OF_RESOURCES);
  nth(TVP_SERVICE_ALLOCATE_POOL, f.failPoolAllocation, EFI_OUT_OF_RESOURCES);
  nth(TVP_SERVICE_FREE_PAGES, f.failFreePages, EFI_NOT_FOUND);
  // An allocation the bench's small platform memory could not grant: the QEMU machine's 2 GiB
  // would, and the driver would take another way there. A platform short of memory refuses it
  // just so, and the wrappers answer it as the bench did, by its number among the calls of its
  // service (the failure a fault injects is in the plan already).
  uint64_t pageCalls = 0, poolCalls = 0;
  for (const ServiceCall &c : Run.serviceCalls) {
    const bool pages = c.service == ServiceCall::Service::AllocatePages;
    if (!pages && c.service != ServiceCall::Service::AllocatePool) continue;
    const uint64_t number = pages ? ++pageCalls : ++poolCalls;
    const uint64_t injected = pages ? f.failPageAllocation : f.failPoolAllocation;
    if (c.status == EFI_OUT_OF_RESOURCES && number != injected) {
      out.push_back(TVP_FAULT{pages ? TVP_SERVICE_ALLOCATE_PAGES : TVP_SERVICE_ALLOCATE_POOL,
                              0,
                              number,
                              EFI_OUT_OF_RESOURCES,
                              {}});
    }
  }
  auto guidOf = [&](const std::string &Key, const std::string &Name) -> std::optional<EFI_GUID> {
    std::optional<EFI_GUID> g = ProtocolGuid(Name);
    if (!g)
      Unhostable.push_back("Faults." + Key + ": " + Name +
                           " names no protocol GUID the harness can look for");
    return g;
  };
  for (const std::string &name : f.failInstall) {
    if (auto g = guidOf("FailInstall", name)) {
      out.push_back(TVP_FAULT{TVP_SERVICE_INSTALL_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_OUT_OF_RESOURCES, *g});
    }
  }
  // A null interface takes precedence over a forced status, as on the bench.
  for (const std::string &name : f.locateNullInterface) {
    if (auto g = guidOf("LocateNullInterface", name)) {
      out.push_back(TVP_FAULT{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID | TVP_FAULT_NULL_INTERFACE, 0,
                              EFI_SUCCESS, *g});
    }
  }
  for (const auto &[name, status] : f.locateStatus) {
    if (auto g = guidOf("LocateStatus", name)) {
      out.push_back(TVP_FAULT{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, status, *g});
    }
  }
  // A protocol that appears only after some register accesses: the harness installs it before
  // the entry, so each lookup the bench answered "not found" is answered so again, by its number
  // among the lookups of that protocol; one that never appeared is not found by any lookup.
  for (const auto &[name, accesses] : f.appearAfterRegisterAccesses) {
    if (accesses == 0) continue;
    const std::optional<EFI_GUID> g = guidOf("AppearAfterRegisterAccesses", name);
    if (!g) continue;
    bool appeared = false;
    for (const InstalledProtocol &p : Run.installedProtocols) appeared |= !p.byDriver && p.name == name;
    if (!appeared) {
      out.push_back(TVP_FAULT{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_NOT_FOUND, *g});
      continue;
    }
    uint64_t lookup = 0;
    for (const ServiceCall &c : Run.serviceCalls) {
      if (c.service != ServiceCall::Service::LocateProtocol || !SameGuid(GuidOf(c.guid), *g)) continue;
      ++lookup;
      if (c.status == EFI_NOT_FOUND) {
        out.push_back(TVP_FAULT{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, lookup, EFI_NOT_FOUND, *g});
      }
    }
  }
  // Protocols the firmware has and the scenario's platform has not: no lookup of the images
  // finds them. (The harness installs the platform's other protocols only when it has them.)
  if (!Config.pcd.present) {
    out.push_back(
        TVP_FAULT{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_NOT_FOUND, gPcdProtocolGuid});
  }
  if (Config.bert.run && Config.bert.installStatus.value_or(EFI_SUCCESS) != EFI_SUCCESS) {
    out.push_back(TVP_FAULT{TVP_SERVICE_INSTALL_ACPI_TABLE, 0, 0, *Config.bert.installStatus, {}});
  }
  if (Config.bert.run && !Config.bert.acpiTableProtocol) {
    out.push_back(TVP_FAULT{TVP_SERVICE_LOCATE_PROTOCOL, TVP_FAULT_BY_GUID, 0, EFI_NOT_FOUND,
                            gEfiAcpiTableProtocolGuid});
  }
  if (out.size() > TVP_MAX_FAULTS) {
    Unhostable.push_back("the run needs " + std::to_string(out.size()) +
                         " answers of the service wrappers; the harness holds at most " +
                         std::to_string(TVP_MAX_FAULTS));
  }
  return out;
}

}  // namespace tollvane::sim
