/** @file
  The interconnect host data: located when another module has installed it, otherwise built
  from three GUID HOBs and installed. Readers of a socket record see 0 for every field when no
  instance exists.
**/
#ifndef TOLLVANE_LIBRARY_FERRIN_HOST_DATA_LIB_H_
#define TOLLVANE_LIBRARY_FERRIN_HOST_DATA_LIB_H_

#include "../Protocol/FerrinHostData.h"
#include "../Uefi.h"

/// The instance in use; null at load and when none could be located or built.
extern UINT8 *mFerrinHostData;

/// Locates or builds and installs the instance. Only a lookup that succeeds with an interface
/// counts as another module's instance. After its own installation the driver uses what the
/// lookup that follows hands out, whatever its status, and keeps the instance it installed
/// (reported) when that lookup hands out nothing. When none of the three source HOBs exists,
/// nothing is allocated or installed and the instance stays null (reported). Returns
/// EFI_SUCCESS, EFI_NOT_FOUND without any source HOB, the failed allocation's status, or the
/// failed installation's status (the pages are then released).
EFI_STATUS EFIAPI InitFerrinHostData(VOID);

/// Returns the second block (the socket records) of the instance, or null after reporting when
/// there is no instance.
UINT8 *EFIAPI GetFerrinHostData(VOID);

/// Socket record fields; 0 when there is no instance or Socket is not below FERRIN_MAX_SOCKETS.
UINT32 EFIAPI GetFerrinTrelmBarBase(IN UINT8 Socket);
UINT8 EFIAPI GetFerrinChopValid(IN UINT8 Socket);
UINT8 EFIAPI GetFerrinChop(IN UINT8 Socket);

#endif  // TOLLVANE_LIBRARY_FERRIN_HOST_DATA_LIB_H_
