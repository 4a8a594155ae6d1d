/** @file
  Register access through the register-access protocol: the protocol calls with their lookup,
  and the sockets' configuration registers (CSRs).
**/
#include <Library/ArvexLib.h>
#include <Library/DebugLib.h>

namespace {

/// What a read returns when no register answers: an absent device reads all ones.
constexpr UINT32 CSR_ABSENT_VALUE = 0xFFFFFFFFU;

/// Builds the record of a CSR of Socket.
ARVEX_ADDRESS CsrAddress(IN UINT8 Socket, IN UINT32 RegisterId) {
  ARVEX_ADDRESS Address = {};
  Address.Location = RegisterId;
  Address.Qualifier =
      (static_cast<UINT32>(Socket) << ARVEX_CSR_QUALIFIER_SOCKET_SHIFT) & ARVEX_CSR_QUALIFIER_SOCKET_MASK;
  Address.Kind = ARVEX_KIND_CSR;
  Address.Width = 0;
  return Address;
}

}  // namespace

EFI_STATUS EFIAPI ArvexLibRead(IN ARVEX_ADDRESS *Address, OUT VOID *Buffer) {
  mArvex = LocateArvexProtocol();
  if (mArvex == nullptr) {
    ASSERT(FALSE);
    return EFI_DEVICE_ERROR;
  }
  return mArvex->Read(Address, Buffer);
}

EFI_STATUS EFIAPI ArvexLibWrite(IN ARVEX_ADDRESS *Address, IN VOID *Buffer) {
  mArvex = LocateArvexProtocol();
  if (mArvex == nullptr) {
    ASSERT(FALSE);
    return EFI_DEVICE_ERROR;
  }
  return mArvex->Write(Address, Buffer);
}

EFI_STATUS EFIAPI ArvexRegisterRead(IN ARVEX_ADDRESS *Address, OUT VOID *Buffer) {
  return mArvex != nullptr ? mArvex->Read(Address, Buffer) : ArvexLibRead(Address, Buffer);
}

EFI_STATUS EFIAPI ArvexRegisterWrite(IN ARVEX_ADDRESS *Address, IN VOID *Buffer) {
  return mArvex != nullptr ? mArvex->Write(Address, Buffer) : ArvexLibWrite(Address, Buffer);
}

UINT32 EFIAPI CsrRead32(IN UINT8 Socket, IN UINT32 RegisterId) {
  ARVEX_ADDRESS Address = CsrAddress(Socket, RegisterId);
  UINT32 Value = CSR_ABSENT_VALUE;
  ArvexRegisterRead(&Address, &Value);
  return Value;
}

EFI_STATUS EFIAPI CsrWrite32(IN UINT8 Socket, IN UINT32 RegisterId, IN UINT32 Value) {
  ARVEX_ADDRESS Address = CsrAddress(Socket, RegisterId);
  return ArvexRegisterWrite(&Address, &Value);
}

EFI_STATUS EFIAPI CsrModify32(IN UINT8 Socket, IN UINT32 RegisterId, IN UINT32 AndData, IN UINT32 OrData) {
  ARVEX_ADDRESS Address = CsrAddress(Socket, RegisterId);
  UINT32 Value = CSR_ABSENT_VALUE;
  EFI_STATUS Status = ArvexRegisterRead(&Address, &Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Value = (Value & AndData) | OrData;
  return ArvexRegisterWrite(&Address, &Value);
}
