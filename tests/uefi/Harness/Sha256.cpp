/** @file
  SHA-256 as FIPS 180-4 defines it: 64-byte blocks, the message padded with a one bit, zeros
  and its length in bits.
**/
#include "Sha256.h"

namespace {

constexpr UINT32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

UINT32 Rotr(UINT32 X, unsigned N) { return (X >> N) | (X << (32 - N)); }

VOID Compress(UINT32 State[8], CONST UINT8 Block[64]) {
  UINT32 W[64];
  for (unsigned I = 0; I < 16; I++) {
    W[I] = (static_cast<UINT32>(Block[4 * I]) << 24) | (static_cast<UINT32>(Block[4 * I + 1]) << 16) |
           (static_cast<UINT32>(Block[4 * I + 2]) << 8) | Block[4 * I + 3];
  }
  for (unsigned I = 16; I < 64; I++) {
    UINT32 S0 = Rotr(W[I - 15], 7) ^ Rotr(W[I - 15], 18) ^ (W[I - 15] >> 3);
    UINT32 S1 = Rotr(W[I - 2], 17) ^ Rotr(W[I - 2], 19) ^ (W[I - 2] >> 10);
    W[I] = W[I - 16] + S0 + W[I - 7] + S1;
  }
  UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
  UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
  for (unsigned I = 0; I < 64; I++) {
    UINT32 T1 =
        H + (Rotr(E, 6) ^ Rotr(E, 11) ^ Rotr(E, 25)) + ((E & F) ^ (~E & G)) + kRoundConstants[I] + W[I];
    UINT32 T2 = (Rotr(A, 2) ^ Rotr(A, 13) ^ Rotr(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
    H = G;
    G = F;
    F = E;
    E = D + T1;
    D = C;
    C = B;
    B = A;
    A = T1 + T2;
  }
  State[0] += A;
  State[1] += B;
  State[2] += C;
  State[3] += D;
  State[4] += E;
  State[5] += F;
  State[6] += G;
  State[7] += H;
}

}  // namespace

VOID Sha256(IN CONST UINT8 *Data, IN UINT64 Size, OUT UINT8 Digest[32]) {
  UINT32 State[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  UINT64 Offset = 0;
  for (; Size - Offset >= 64; Offset += 64) {
    Compress(State, Data + Offset);
  }
  // The tail, the one bit, zeros and the length: one block or two.
  UINT8 Tail[128];
  UINT64 Left = Size - Offset;
  for (UINT64 I = 0; I < sizeof(Tail); I++) {
    Tail[I] = I < Left ? Data[Offset + I] : 0;
  }
  Tail[Left] = 0x80;
  UINT64 TailSize = Left < 56 ? 64 : 128;
  UINT64 Bits = Size * 8;
  for (unsigned I = 0; I < 8; I++) {
    Tail[TailSize - 1 - I] = static_cast<UINT8>(Bits >> (8 * I));
  }
  Compress(State, Tail);
  if (TailSize == 128) {
    Compress(State, Tail + 64);
  }
  for (unsigned I = 0; I < 8; I++) {
    for (unsigned J = 0; J < 4; J++) {
      Digest[4 * I + J] = static_cast<UINT8>(State[I] >> (24 - 8 * J));
    }
  }
}
