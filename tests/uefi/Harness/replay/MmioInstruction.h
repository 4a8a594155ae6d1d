/** @file
  The instruction forms the driver's MMIO accessors compile to, as the harness decodes them when
  one faults on a device page: a MOV between a general register and memory addressed by one
  register, of 32 or 64 bits (tests/uefi/image-seam-test.sh pins the accessors to exactly
  these). Freestanding and header-only, so that the bench's tests decode the same bytes.
**/
#ifndef TOLLVANE_HARNESS_MMIO_INSTRUCTION_H_
#define TOLLVANE_HARNESS_MMIO_INSTRUCTION_H_

#include <Base.h>

/// The longest form: a REX prefix, the opcode and the ModR/M byte.
#define HARNESS_MMIO_INSTRUCTION_MAX 3U

typedef struct {
  UINT8 Length;    ///< bytes of the instruction, to resume after it
  UINT8 Bytes;     ///< access width: 4, or 8 with REX.W
  BOOLEAN Write;   ///< a store of Register to memory; otherwise a load into Register
  UINT8 Register;  ///< the general register stored or loaded: 0 RAX, 1 RCX, 2 RDX, 3 RBX, 4 RSP,
                   ///< 5 RBP, 6 RSI, 7 RDI, 8 to 15 R8 to R15
  UINT8 Base;      ///< the general register that holds the address, numbered alike
} HARNESS_MMIO_INSTRUCTION;

/// Decodes the instruction at Code (HARNESS_MMIO_INSTRUCTION_MAX bytes readable): TRUE when it
/// is [REX] 8B /r (load) or [REX] 89 /r (store) with ModR/M mod 00 and a base register (no
/// SIB byte, no displacement, not RIP-relative); FALSE, *Out untouched, for anything else.
inline BOOLEAN DecodeMmioInstruction(CONST UINT8 *Code, HARNESS_MMIO_INSTRUCTION *Out) {
  UINT8 At = 0;
  UINT8 Rex = 0;
  if ((Code[0] & 0xF0) == 0x40) {
    Rex = Code[0];
    At = 1;
  }
  UINT8 Opcode = Code[At];
  if (Opcode != 0x8B && Opcode != 0x89) return FALSE;
  UINT8 ModRm = Code[At + 1];
  UINT8 Mod = ModRm >> 6;
  UINT8 Rm = ModRm & 7;
  if (Mod != 0 || Rm == 4 || Rm == 5) return FALSE;
  Out->Length = static_cast<UINT8>(At + 2);
  Out->Bytes = (Rex & 0x8) != 0 ? 8 : 4;
  Out->Write = Opcode == 0x89;
  Out->Register = static_cast<UINT8>(((ModRm >> 3) & 7) | ((Rex & 0x4) != 0 ? 8 : 0));
  Out->Base = static_cast<UINT8>(Rm | ((Rex & 0x1) != 0 ? 8 : 0));
  return TRUE;
}

#endif  // TOLLVANE_HARNESS_MMIO_INSTRUCTION_H_
