/** @file
  Platform settings through the PCD protocol.
**/
#ifndef TOLLVANE_LIBRARY_PCD_LIB_H_
#define TOLLVANE_LIBRARY_PCD_LIB_H_

#include "../Protocol/Pcd.h"
#include "../Uefi.h"

/// The located protocol; null at load and while it is missing.
extern PCD_PROTOCOL *mPcd;

/// Returns the PCD protocol, locating it on first use; null (reported) when it is missing.
PCD_PROTOCOL *EFIAPI GetPcdProtocol(VOID);

/// Returns the PCD protocol when it can be located, without reporting a missing one. For the
/// debug level mask, which must not report through the channel whose mask it is computing.
PCD_PROTOCOL *EFIAPI GetPcdProtocolQuietly(VOID);

#endif  // TOLLVANE_LIBRARY_PCD_LIB_H_
