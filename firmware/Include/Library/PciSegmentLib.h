/** @file
  PCI configuration access by 64-bit PCI segment address, through the register-access protocol.
  An address that breaks the check of its width is reported and the access still takes place.
  Reads return all ones when no register-access protocol can be located.
**/
#ifndef TOLLVANE_LIBRARY_PCI_SEGMENT_LIB_H_
#define TOLLVANE_LIBRARY_PCI_SEGMENT_LIB_H_

#include "../Base.h"

#define PCI_SEGMENT_LIB_ADDRESS(Segment, Bus, Device, Function, Register)         \
  (((UINT64)(Segment) << 32) | ((UINT64)(Bus) << 20) | ((UINT64)(Device) << 15) | \
   ((UINT64)(Function) << 12) | (UINT64)(Register))

UINT8 EFIAPI PciSegmentRead8(IN UINT64 Address);
UINT16 EFIAPI PciSegmentRead16(IN UINT64 Address);
UINT32 EFIAPI PciSegmentRead32(IN UINT64 Address);
UINT16 EFIAPI PciSegmentWrite16(IN UINT64 Address, IN UINT16 Value);
UINT32 EFIAPI PciSegmentWrite32(IN UINT64 Address, IN UINT32 Value);
/// Read, OR with OrData, write back; returns the value written. The pair is not atomic.
UINT16 EFIAPI PciSegmentOr16(IN UINT64 Address, IN UINT16 OrData);
/// Read, AND with AndData, write back; returns the value written. The pair is not atomic.
UINT16 EFIAPI PciSegmentAnd16(IN UINT64 Address, IN UINT16 AndData);

#endif  // TOLLVANE_LIBRARY_PCI_SEGMENT_LIB_H_
