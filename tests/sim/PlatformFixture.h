// What the platform tests share: a finding looked up by kind, a protocol looked up through the
// boot services, and a print through the debug print protocol with variable arguments.
#pragma once

#include <string>

#include "sim/run/RunResult.h"

#include <Protocol/DebugPrint.h>
#include <Uefi.h>

namespace tollvane::sim {

inline bool HasFinding(const RunResult &R, const std::string &Kind) {
  for (const Finding &f : R.findings) {
    if (f.kind == Kind) {
      return true;
    }
  }
  return false;
}

template <typename T>
inline T *Locate(EFI_BOOT_SERVICES *Bs, const EFI_GUID &Guid, EFI_STATUS *Status = nullptr) {
  void *interface = nullptr;
  const EFI_STATUS s = Bs->LocateProtocol(const_cast<EFI_GUID *>(&Guid), nullptr, &interface);
  if (Status != nullptr) {
    *Status = s;
  }
  return static_cast<T *>(interface);
}

inline void PrintThrough(DEBUG_PRINT_PROTOCOL *P, bool WithModule, UINT64 Level, const char *Format, ...) {
  VA_LIST args;
  VA_START(args, Format);
  if (WithModule) {
    P->PrintWithModule(Level, "Tollvane", Format, args);
  } else {
    P->Print(Level, Format, args);
  }
  VA_END(args);
}

}  // namespace tollvane::sim
