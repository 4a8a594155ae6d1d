/** @file
  SHA-256 (FIPS 180-4) over one buffer, for the harness's check of each record copy. The
  harness is freestanding: it links no library, so the digest is computed here.
**/
#ifndef TOLLVANE_HARNESS_SHA256_H_
#define TOLLVANE_HARNESS_SHA256_H_

#include <Base.h>

/// Writes the 32-byte digest of the Size bytes at Data into Digest.
VOID Sha256(IN CONST UINT8 *Data, IN UINT64 Size, OUT UINT8 Digest[32]);

#endif  // TOLLVANE_HARNESS_SHA256_H_
