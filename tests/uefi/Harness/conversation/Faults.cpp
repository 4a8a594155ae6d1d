/** @file
  The bench's faults, played by the service wrappers: the calls the description's faults
  section names are answered in place of the firmware (an allocation, free or install keeps
  nothing; a lookup is passed on and its status replaced), and the faults for every lookup
  answer the harness's own consumer after the run too.
**/
#include "Conversation.h"

namespace {

CONST TVP_FAULT *gFaults;
UINTN gFaultCount;
constexpr UINTN kMaxFaults = TVP_MAX_FAULTS;
UINT64 gFaultCalls[kMaxFaults];  ///< per fault: the images' calls it counted so far
/// The fault that answers every InstallAcpiTable (the images reach the firmware's ACPI table
/// protocol through the wrappers' proxy then), or null.
CONST TVP_FAULT *gAcpiTableFault;

}  // namespace

CONST TVP_FAULT *FaultFor(UINT32 Service, CONST EFI_GUID *Guid) {
  CONST TVP_FAULT *Answer = nullptr;
  for (UINTN I = 0; I < gFaultCount; I++) {
    CONST TVP_FAULT *F = &gFaults[I];
    if (F->Service != Service) continue;
    if ((F->Flags & TVP_FAULT_BY_GUID) != 0 &&
        (Guid == nullptr || !SameBytes(&F->Guid, Guid, sizeof(EFI_GUID)))) {
      continue;
    }
    gFaultCalls[I]++;
    if (Answer == nullptr && (F->Occurrence == 0 || F->Occurrence == gFaultCalls[I])) Answer = F;
  }
  return Answer;
}

EFI_STATUS AnswerLookup(CONST TVP_FAULT *Fault, EFI_STATUS Found, VOID **Interface) {
  if (Fault == nullptr) return Found;
  if (Interface != nullptr && (EFI_ERROR(Fault->Status) || (Fault->Flags & TVP_FAULT_NULL_INTERFACE) != 0)) {
    *Interface = nullptr;
  }
  return (Fault->Flags & TVP_FAULT_NULL_INTERFACE) != 0 ? EFI_SUCCESS : Fault->Status;
}

CONST TVP_FAULT *AcpiTableFault(VOID) { return gAcpiTableFault; }

VOID ResetFaults(VOID) {
  gFaults = nullptr;
  gFaultCount = 0;
  gAcpiTableFault = nullptr;
}

BOOLEAN SetFaults(IN CONST UINT8 *Body, IN UINT64 Size) {
  if (Size % sizeof(TVP_FAULT) != 0 || Size / sizeof(TVP_FAULT) > kMaxFaults) return FALSE;
  gFaults = reinterpret_cast<CONST TVP_FAULT *>(Body);
  gFaultCount = static_cast<UINTN>(Size / sizeof(TVP_FAULT));
  for (UINTN I = 0; I < kMaxFaults; I++) gFaultCalls[I] = 0;
  for (UINTN I = 0; I < gFaultCount; I++) {
    if (gFaults[I].Service == TVP_SERVICE_INSTALL_ACPI_TABLE) gAcpiTableFault = &gFaults[I];
  }
  return TRUE;
}

EFI_STATUS ConsumerLocate(IN CONST EFI_GUID *Guid, OUT VOID **Interface) {
  CONST TVP_FAULT *Answer = nullptr;
  for (UINTN I = 0; I < gFaultCount && Answer == nullptr; I++) {
    CONST TVP_FAULT *F = &gFaults[I];
    if (F->Service == TVP_SERVICE_LOCATE_PROTOCOL && F->Occurrence == 0 &&
        ((F->Flags & TVP_FAULT_BY_GUID) == 0 || SameBytes(&F->Guid, Guid, sizeof(EFI_GUID)))) {
      Answer = F;
    }
  }
  return AnswerLookup(Answer, gBs->LocateProtocol(const_cast<EFI_GUID *>(Guid), nullptr, Interface),
                      Interface);
}
