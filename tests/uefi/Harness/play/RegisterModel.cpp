/** @file
  The register-access protocol over a model of the platform's registers: every socket register
  and PCI DWORD the bench declares, with its read-only and write-1-to-clear bits. The crash-log
  control register re-arms on a written bit 7 while bit 1 (controllable) is set and reads bit 7
  back clear, counting the re-arms. A register the model does not have reads all ones and
  ignores writes, as on the bench. Every call is compared with the bench's (Conversation.cpp).
**/
#include "Console.h"
#include "Harness.h"

#include <Protocol/Arvex.h>

namespace {

constexpr UINTN kMaxCsrs = TVP_MAX_CSRS;
constexpr UINTN kMaxPci = TVP_MAX_PCI;
constexpr UINT32 kCtrlControllable = 1U << 1;
constexpr UINT32 kCtrlReArm = 1U << 7;

struct REGISTER {
  UINT32 Value;
  UINT32 ReadOnly;
  UINT32 WriteOneToClear;
};

struct CSR_MODEL {
  UINT32 Socket;
  UINT32 Identifier;
  UINT32 Flags;
  REGISTER Reg;
  UINT32 Initial;
  UINT32 ReArms;
};

struct PCI_MODEL {
  UINT32 Location;
  REGISTER Reg;
};

CSR_MODEL gCsrs[kMaxCsrs];
UINTN gCsrCount;
PCI_MODEL gPci[kMaxPci];
UINTN gPciCount;

/// Writes the bytes of Value that Lanes selects (bit n: byte n), as the bench's register files do.
VOID WriteRegister(REGISTER *Reg, UINT32 Value, UINT32 Lanes) {
  UINT32 Mask = 0;
  for (UINT32 Byte = 0; Byte < 4; Byte++) {
    if ((Lanes & (1U << Byte)) != 0) Mask |= 0xFFU << (8 * Byte);
  }
  UINT32 Plain = Mask & ~Reg->ReadOnly & ~Reg->WriteOneToClear;
  UINT32 Cleared = Mask & Reg->WriteOneToClear & Value;
  Reg->Value = ((Reg->Value & ~Plain) | (Value & Plain)) & ~Cleared;
}

UINT32 SocketOf(CONST ARVEX_ADDRESS *Address) {
  return (Address->Qualifier & ARVEX_CSR_QUALIFIER_SOCKET_MASK) >> ARVEX_CSR_QUALIFIER_SOCKET_SHIFT;
}

CSR_MODEL *FindCsr(UINT32 Socket, UINT32 Identifier) {
  for (UINTN I = 0; I < gCsrCount; I++) {
    if (gCsrs[I].Socket == Socket && gCsrs[I].Identifier == Identifier) return &gCsrs[I];
  }
  return nullptr;
}

PCI_MODEL *FindPci(UINT32 Location) {
  for (UINTN I = 0; I < gPciCount; I++) {
    if (gPci[I].Location == (Location & ~3U)) return &gPci[I];
  }
  return nullptr;
}

UINTN PciBytes(UINT8 Width) { return Width == ARVEX_WIDTH_8 ? 1 : Width == ARVEX_WIDTH_16 ? 2 : 4; }

/// The record a call passes, refused as the bench's protocol refuses it: no record or buffer,
/// another kind, or a PCI width code past 32 bits.
BOOLEAN Refused(CONST ARVEX_ADDRESS *Address, CONST VOID *Buffer) {
  if (Address == nullptr || Buffer == nullptr) return TRUE;
  if (Address->Kind == ARVEX_KIND_CSR) return FALSE;
  return Address->Kind != ARVEX_KIND_PCI_SEGMENT || Address->Width > ARVEX_WIDTH_32;
}

EFI_STATUS EFIAPI ArvexRead(IN ARVEX_ADDRESS *Address, OUT VOID *Buffer) {
  if (Refused(Address, Buffer)) {
    CompareConfigAccess(Address, TVP_CONFIG_READ, 0, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Value = 0xFFFFFFFFU;
  UINTN Bytes = 4;
  if (Address->Kind == ARVEX_KIND_CSR) {
    CSR_MODEL *Csr = FindCsr(SocketOf(Address), Address->Location);
    if (Csr != nullptr) Value = Csr->Reg.Value;
  } else {
    Bytes = PciBytes(Address->Width);
    UINT32 Location = Address->Location & ARVEX_PCI_LOCATION_MASK;
    PCI_MODEL *Pci = FindPci(Location);
    if (Pci != nullptr) Value = Pci->Reg.Value >> (8 * (Location & 3));
    if (Bytes < 4) Value &= (1U << (8 * Bytes)) - 1;
  }
  UINT8 *Out = static_cast<UINT8 *>(Buffer);
  for (UINTN I = 0; I < Bytes; I++) Out[I] = static_cast<UINT8>(Value >> (8 * I));
  CompareConfigAccess(Address, TVP_CONFIG_READ, Value, EFI_SUCCESS);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ArvexWrite(IN ARVEX_ADDRESS *Address, IN VOID *Buffer) {
  if (Refused(Address, Buffer)) {
    CompareConfigAccess(Address, TVP_CONFIG_WRITE, 0, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8 *In = static_cast<CONST UINT8 *>(Buffer);
  UINTN Bytes = Address->Kind == ARVEX_KIND_CSR ? 4 : PciBytes(Address->Width);
  UINT32 Written = 0;
  for (UINTN I = 0; I < Bytes; I++) Written |= static_cast<UINT32>(In[I]) << (8 * I);
  CompareConfigAccess(Address, TVP_CONFIG_WRITE, Written, EFI_SUCCESS);
  if (Address->Kind == ARVEX_KIND_CSR) {
    CSR_MODEL *Csr = FindCsr(SocketOf(Address), Address->Location);
    if (Csr == nullptr) return EFI_SUCCESS;
    WriteRegister(&Csr->Reg, Written, 0xF);
    if ((Csr->Flags & TVP_CSR_REARM_ON_BIT7) != 0 && (Csr->Reg.Value & kCtrlReArm) != 0) {
      Csr->Reg.Value &= ~kCtrlReArm;
      if ((Csr->Reg.Value & kCtrlControllable) != 0) Csr->ReArms++;
    }
    return EFI_SUCCESS;
  }
  UINT32 Location = Address->Location & ARVEX_PCI_LOCATION_MASK;
  PCI_MODEL *Pci = FindPci(Location);
  if (Pci == nullptr) return EFI_SUCCESS;
  UINT32 Shift = Location & 3;
  UINT32 Value = 0;
  UINT32 Lanes = 0;
  for (UINTN I = 0; I < Bytes && Shift + I < 4; I++) {
    Value |= static_cast<UINT32>(In[I]) << (8 * (Shift + I));
    Lanes |= 1U << (Shift + I);
  }
  WriteRegister(&Pci->Reg, Value, Lanes);
  return EFI_SUCCESS;
}

ARVEX_PROTOCOL gArvex = {ArvexRead, ArvexWrite};

}  // namespace

BOOLEAN AddCsr(IN CONST TVP_CSR *Csr) {
  if (gCsrCount == kMaxCsrs) return FALSE;
  gCsrs[gCsrCount++] = {Csr->Socket, Csr->Identifier,
                        Csr->Flags,  {Csr->Value, Csr->ReadOnly, Csr->WriteOneToClear},
                        Csr->Value,  0};
  return TRUE;
}

BOOLEAN AddPci(IN CONST TVP_PCI *Pci) {
  if (gPciCount == kMaxPci) return FALSE;
  gPci[gPciCount++] = {Pci->Location, {Pci->Value, Pci->ReadOnly, Pci->WriteOneToClear}};
  return TRUE;
}

VOID ResetRegisterModel(VOID) {
  gCsrCount = 0;
  gPciCount = 0;
}

BOOLEAN InstallArvex(VOID) { return InstallOnNewHandle(&gArvexProtocolGuid, &gArvex); }

VOID ReportRegisters(VOID) {
  for (UINTN I = 0; I < gCsrCount; I++) {
    CONST CSR_MODEL &C = gCsrs[I];
    BOOLEAN ReArms = (C.Flags & TVP_CSR_REARM_ON_BIT7) != 0;
    // A register that re-arms is always shown, so that a missing re-arm reads "rearms 0".
    if (C.Reg.Value == C.Initial && !ReArms) continue;
    CONSOLE_LINE Line;
    LineStart(&Line);
    LineText(&Line, "TVH csr ");
    LineDecimal(&Line, C.Socket);
    LineText(&Line, " ");
    LineHex(&Line, C.Identifier, 8);
    LineText(&Line, " ");
    LineHex(&Line, C.Reg.Value, 8);
    if (ReArms) {
      LineText(&Line, " rearms ");
      LineDecimal(&Line, C.ReArms);
    }
    LineEnd(&Line);
  }
}
