/** @file
  The interconnect host-data protocol: one flat buffer of three blocks, each copied from the
  data of a GUID HOB when this driver builds the instance itself. The second block holds one
  socket record per socket index.
**/
#ifndef TOLLVANE_PROTOCOL_FERRIN_HOST_DATA_H_
#define TOLLVANE_PROTOCOL_FERRIN_HOST_DATA_H_

#include "../Base.h"

TOLLVANE_GUID(gFerrinHostDataProtocolGuid,
              {0x76C8DFCE, 0x9908, 0x4FC2, {0x98, 0x2F, 0x6C, 0x03, 0x02, 0xDC, 0x2F, 0x6C}});

/// Source HOBs of the three blocks, in block order.
TOLLVANE_GUID(gFerrinHostDataBlock0HobGuid,
              {0x3C1526FF, 0xD33E, 0x4BA8, {0x97, 0x0D, 0x4B, 0x9F, 0x28, 0x92, 0x50, 0xA5}});
TOLLVANE_GUID(gFerrinHostDataBlock1HobGuid,
              {0x7080648F, 0x430E, 0x430C, {0xBC, 0x7A, 0x66, 0x25, 0xD4, 0x58, 0x3B, 0x74}});
TOLLVANE_GUID(gFerrinHostDataBlock2HobGuid,
              {0xAC45D3D6, 0xA36E, 0x43A6, {0xAD, 0x17, 0x0A, 0x45, 0xBB, 0x47, 0xBE, 0xD6}});

#define FERRIN_HOST_DATA_BLOCK0_OFFSET 0U
#define FERRIN_HOST_DATA_BLOCK0_SIZE 1002U
#define FERRIN_HOST_DATA_BLOCK1_OFFSET 1002U
#define FERRIN_HOST_DATA_BLOCK1_SIZE 18255U
#define FERRIN_HOST_DATA_BLOCK2_OFFSET 19257U
#define FERRIN_HOST_DATA_BLOCK2_SIZE 1211U
#define FERRIN_HOST_DATA_SIZE 20468U
#define FERRIN_HOST_DATA_PAGES 5U

STATIC_ASSERT(FERRIN_HOST_DATA_BLOCK1_OFFSET == FERRIN_HOST_DATA_BLOCK0_OFFSET + FERRIN_HOST_DATA_BLOCK0_SIZE,
              "blocks are contiguous");
STATIC_ASSERT(FERRIN_HOST_DATA_BLOCK2_OFFSET == FERRIN_HOST_DATA_BLOCK1_OFFSET + FERRIN_HOST_DATA_BLOCK1_SIZE,
              "blocks are contiguous");
STATIC_ASSERT(FERRIN_HOST_DATA_SIZE == FERRIN_HOST_DATA_BLOCK2_OFFSET + FERRIN_HOST_DATA_BLOCK2_SIZE,
              "instance size");
STATIC_ASSERT(FERRIN_HOST_DATA_SIZE <= FERRIN_HOST_DATA_PAGES * 0x1000, "instance fits its pages");

/// Socket records in the second block: socket n's record starts at byte n * stride.
#define FERRIN_SOCKET_RECORD_STRIDE 0x3AAU
#define FERRIN_SOCKET_TRELM_BAR_BASE_OFFSET 0x291U  ///< UINT32, bits 3:0 ignored
#define FERRIN_SOCKET_CHOP_VALID_OFFSET 0x3A6U      ///< UINT8: 1 = Chop valid, 0 = not filled in
#define FERRIN_SOCKET_CHOP_OFFSET 0x3A7U            ///< UINT8
#define FERRIN_MAX_SOCKETS 8U

STATIC_ASSERT(FERRIN_MAX_SOCKETS *FERRIN_SOCKET_RECORD_STRIDE <= FERRIN_HOST_DATA_BLOCK1_SIZE,
              "every socket record lies in the second block");
STATIC_ASSERT(FERRIN_SOCKET_CHOP_OFFSET < FERRIN_SOCKET_RECORD_STRIDE, "fields lie in the record");

#endif  // TOLLVANE_PROTOCOL_FERRIN_HOST_DATA_H_
