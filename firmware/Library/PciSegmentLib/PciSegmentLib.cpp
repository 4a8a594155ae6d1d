/** @file
  PCI configuration access by PCI segment address, carried by the register-access protocol.
  Each access checks its address, builds the protocol's address record in the PCI form and
  makes one protocol call (two for a read-modify-write). Statuses are not passed on; a read
  without a protocol returns all ones, what an absent device answers, and a read-modify-write
  whose read failed writes nothing.
**/
#include <Library/ArvexLib.h>
#include <Library/DebugLib.h>
#include <Library/PciSegmentLib.h>

/// Bits of a PCI segment address that must be clear: 63:48 and 31:28.
#define PCI_SEGMENT_ADDRESS_RESERVED_BITS 0xffff0000f0000000ULL
/// Alignment bits of each access width that must be clear as well.
#define PCI_SEGMENT_ALIGNMENT_8 0
#define PCI_SEGMENT_ALIGNMENT_16 1
#define PCI_SEGMENT_ALIGNMENT_32 3
/// The segment number in bits 47:32.
#define PCI_SEGMENT_SEGMENT_SHIFT 32

/// Reports an address that breaks the check of its width; the access goes on.
#define ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, AlignmentBits) \
  ASSERT(((Address) & (PCI_SEGMENT_ADDRESS_RESERVED_BITS | (AlignmentBits))) == 0)

namespace {

/// Builds the record of the register at Address, of protocol width code Width.
ARVEX_ADDRESS PciSegmentRecord(IN UINT64 Address, IN UINT8 Width) {
  ARVEX_ADDRESS Record = {};
  Record.Location = static_cast<UINT32>(Address) & ARVEX_PCI_LOCATION_MASK;
  Record.Qualifier =
      static_cast<UINT32>(Address >> PCI_SEGMENT_SEGMENT_SHIFT) & ARVEX_PCI_QUALIFIER_SEGMENT_MASK;
  Record.Kind = ARVEX_KIND_PCI_SEGMENT;
  Record.Width = Width;
  return Record;
}

/// Reads a register of width T (code Width); all ones when nothing fills the buffer.
template <typename T>
T PciSegmentReadWidth(IN UINT64 Address, IN UINT8 Width) {
  ARVEX_ADDRESS Record = PciSegmentRecord(Address, Width);
  T Value = static_cast<T>(~static_cast<T>(0));
  ArvexRegisterRead(&Record, &Value);
  return Value;
}

/// Writes Value to a register of width T (code Width); returns Value.
template <typename T>
T PciSegmentWriteWidth(IN UINT64 Address, IN UINT8 Width, IN T Value) {
  ARVEX_ADDRESS Record = PciSegmentRecord(Address, Width);
  ArvexRegisterWrite(&Record, &Value);
  return Value;
}

/// Read-modify-write of a 16-bit register with one record: the value read, ANDed with AndData
/// and ORed with OrData, is written back and returned. The two protocol calls are not atomic.
/// When the read fails nothing is written and all ones are returned: modifying the all-ones
/// stand-in would switch on bits nobody asked for, should the protocol answer the write.
UINT16 PciSegmentModify16(IN UINT64 Address, IN UINT16 AndData, IN UINT16 OrData) {
  ARVEX_ADDRESS Record = PciSegmentRecord(Address, ARVEX_WIDTH_16);
  UINT16 Value = MAX_UINT16;
  if (EFI_ERROR(ArvexRegisterRead(&Record, &Value))) {
    return MAX_UINT16;
  }
  Value = static_cast<UINT16>((Value & AndData) | OrData);
  ArvexRegisterWrite(&Record, &Value);
  return Value;
}

}  // namespace

UINT8 EFIAPI PciSegmentRead8(IN UINT64 Address) {
  ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, PCI_SEGMENT_ALIGNMENT_8);
  return PciSegmentReadWidth<UINT8>(Address, ARVEX_WIDTH_8);
}

UINT16 EFIAPI PciSegmentRead16(IN UINT64 Address) {
  ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, PCI_SEGMENT_ALIGNMENT_16);
  return PciSegmentReadWidth<UINT16>(Address, ARVEX_WIDTH_16);
}

UINT32 EFIAPI PciSegmentRead32(IN UINT64 Address) {
  ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, PCI_SEGMENT_ALIGNMENT_32);
  return PciSegmentReadWidth<UINT32>(Address, ARVEX_WIDTH_32);
}

UINT16 EFIAPI PciSegmentWrite16(IN UINT64 Address, IN UINT16 Value) {
  ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, PCI_SEGMENT_ALIGNMENT_16);
  return PciSegmentWriteWidth<UINT16>(Address, ARVEX_WIDTH_16, Value);
}

UINT32 EFIAPI PciSegmentWrite32(IN UINT64 Address, IN UINT32 Value) {
  ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, PCI_SEGMENT_ALIGNMENT_32);
  return PciSegmentWriteWidth<UINT32>(Address, ARVEX_WIDTH_32, Value);
}

UINT16 EFIAPI PciSegmentOr16(IN UINT64 Address, IN UINT16 OrData) {
  ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, PCI_SEGMENT_ALIGNMENT_16);
  return PciSegmentModify16(Address, MAX_UINT16, OrData);
}

UINT16 EFIAPI PciSegmentAnd16(IN UINT64 Address, IN UINT16 AndData) {
  ASSERT_INVALID_PCI_SEGMENT_ADDRESS(Address, PCI_SEGMENT_ALIGNMENT_16);
  return PciSegmentModify16(Address, AndData, 0);
}
