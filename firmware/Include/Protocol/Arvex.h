/** @file
  The platform's register-access protocol: reads and writes PCI configuration registers by PCI
  segment address and the sockets' configuration registers (CSRs) by socket and identifier.
  ARVEX_ADDRESS crosses the boundary to the module that publishes the protocol and is fixed
  byte for byte.
**/
#ifndef TOLLVANE_PROTOCOL_ARVEX_H_
#define TOLLVANE_PROTOCOL_ARVEX_H_

#include "../Base.h"

TOLLVANE_GUID(gArvexProtocolGuid,
              {0xFD480A76, 0xB134, 0x4EF7, {0xAD, 0xFE, 0xB0, 0xE0, 0x54, 0x63, 0x98, 0x07}});

/// ARVEX_ADDRESS.Kind values.
#define ARVEX_KIND_PCI_SEGMENT 0
#define ARVEX_KIND_CSR 2

/// ARVEX_ADDRESS.Width values of the PCI form; the CSR form always carries 0 and moves 32 bits.
#define ARVEX_WIDTH_8 0
#define ARVEX_WIDTH_16 1
#define ARVEX_WIDTH_32 2

/// PCI form: Location holds bits 27:0 of the PCI segment address, Qualifier bits 15:0 the segment.
#define ARVEX_PCI_LOCATION_MASK 0x0FFFFFFFU
#define ARVEX_PCI_QUALIFIER_SEGMENT_MASK 0x0000FFFFU
/// CSR form: Qualifier bits 15:8 hold the socket.
#define ARVEX_CSR_QUALIFIER_SOCKET_SHIFT 8
#define ARVEX_CSR_QUALIFIER_SOCKET_MASK 0x0000FF00U

typedef struct {
  UINT32 Location;
  UINT32 Qualifier;
  UINT8 Kind;
  UINT8 Width;
  UINT16 Reserved0;
  UINT32 Reserved1;
} ARVEX_ADDRESS;

STATIC_ASSERT(sizeof(ARVEX_ADDRESS) == 16, "ARVEX_ADDRESS is 16 bytes");
STATIC_ASSERT(OFFSET_OF(ARVEX_ADDRESS, Location) == 0, "ARVEX_ADDRESS.Location");
STATIC_ASSERT(OFFSET_OF(ARVEX_ADDRESS, Qualifier) == 4, "ARVEX_ADDRESS.Qualifier");
STATIC_ASSERT(OFFSET_OF(ARVEX_ADDRESS, Kind) == 8, "ARVEX_ADDRESS.Kind");
STATIC_ASSERT(OFFSET_OF(ARVEX_ADDRESS, Width) == 9, "ARVEX_ADDRESS.Width");
STATIC_ASSERT(OFFSET_OF(ARVEX_ADDRESS, Reserved0) == 10, "ARVEX_ADDRESS.Reserved0");
STATIC_ASSERT(OFFSET_OF(ARVEX_ADDRESS, Reserved1) == 12, "ARVEX_ADDRESS.Reserved1");

/// Reads the described register into Buffer (1, 2 or 4 bytes as Width says; 4 for a CSR).
typedef EFI_STATUS(EFIAPI *ARVEX_READ)(IN ARVEX_ADDRESS *Address, OUT VOID *Buffer);
/// Writes Buffer's value of the described width to the register.
typedef EFI_STATUS(EFIAPI *ARVEX_WRITE)(IN ARVEX_ADDRESS *Address, IN VOID *Buffer);

typedef struct {
  ARVEX_READ Read;
  ARVEX_WRITE Write;
} ARVEX_PROTOCOL;

STATIC_ASSERT(OFFSET_OF(ARVEX_PROTOCOL, Read) == 0, "ARVEX_PROTOCOL.Read");
STATIC_ASSERT(OFFSET_OF(ARVEX_PROTOCOL, Write) == 8, "ARVEX_PROTOCOL.Write");

#endif  // TOLLVANE_PROTOCOL_ARVEX_H_
