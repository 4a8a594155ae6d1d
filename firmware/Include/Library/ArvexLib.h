/** @file
  Socket configuration-register (CSR) access and the register-access protocol behind every
  configuration-register access of the driver.
**/
#ifndef TOLLVANE_LIBRARY_ARVEX_LIB_H_
#define TOLLVANE_LIBRARY_ARVEX_LIB_H_

#include "../Protocol/Arvex.h"
#include "../Uefi.h"

/// CSR identifiers: TRELM_CSR(N) is the 32-bit register at byte N of the socket's Trelm
/// function's configuration space.
#define TRELM_CSR_BASE 0x17120000U
#define TRELM_CSR(Offset) (TRELM_CSR_BASE + (UINT32)(Offset))
#define TRELM_CSR_ID TRELM_CSR(0x000)       ///< vendor and device ID; all ones when disabled
#define TRELM_CSR_STS_CMD TRELM_CSR(0x004)  ///< status and command
#define TRELM_CSR_BAR0 TRELM_CSR(0x010)
#define TRELM_CSR_BAR1 TRELM_CSR(0x014)
#define TRELM_CSR_FIRST_EXT_CAP TRELM_CSR(0x100)
#define TRELM_CSR_CRASHLOG_CTRL TRELM_CSR(0x158)  ///< CrashlogCtrl
#define CRASHLOG_FLAGS_CSR 0x170201B8U            ///< crash-log flags, outside the Trelm function

/// The located protocol; null at load. Set by the first successful lookup, never re-validated.
extern ARVEX_PROTOCOL *mArvex;

/// Locates the protocol. Returns it, or null for any status but EFI_SUCCESS (warnings too).
ARVEX_PROTOCOL *EFIAPI LocateArvexProtocol(VOID);

/// Locate the protocol into mArvex and call its Read or Write. Without a protocol: report and
/// return EFI_DEVICE_ERROR.
EFI_STATUS EFIAPI ArvexLibRead(IN ARVEX_ADDRESS *Address, OUT VOID *Buffer);
EFI_STATUS EFIAPI ArvexLibWrite(IN ARVEX_ADDRESS *Address, IN VOID *Buffer);

/// One register access through the protocol: the located one in mArvex, or else through
/// ArvexLibRead/ArvexLibWrite, which look it up. Returns the protocol's status.
EFI_STATUS EFIAPI ArvexRegisterRead(IN ARVEX_ADDRESS *Address, OUT VOID *Buffer);
EFI_STATUS EFIAPI ArvexRegisterWrite(IN ARVEX_ADDRESS *Address, IN VOID *Buffer);

/// Reads a CSR of Socket. Returns all ones when no register-access protocol can be located.
UINT32 EFIAPI CsrRead32(IN UINT8 Socket, IN UINT32 RegisterId);
/// Writes a CSR of Socket. Returns the protocol's status.
EFI_STATUS EFIAPI CsrWrite32(IN UINT8 Socket, IN UINT32 RegisterId, IN UINT32 Value);

/// Read-modify-write of a CSR of Socket: the value read, ANDed with AndData and ORed with OrData,
/// is written back (two protocol calls, not atomic). When the read fails nothing is written and
/// its status is returned: the all-ones stand-in, modified, would set bits nobody asked for.
/// Otherwise returns the write's status.
EFI_STATUS EFIAPI CsrModify32(IN UINT8 Socket, IN UINT32 RegisterId, IN UINT32 AndData, IN UINT32 OrData);

#endif  // TOLLVANE_LIBRARY_ARVEX_LIB_H_
