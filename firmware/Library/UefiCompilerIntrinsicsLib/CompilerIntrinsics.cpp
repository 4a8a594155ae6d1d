/** @file
  The memory functions the compiler itself calls in the image, where no C library exists:
  zeroing or copying a structure, or an aggregate initialiser, becomes a call to memset or
  memcpy. The driver's own code uses BaseMemoryLib instead.

  Built with -fno-builtin (see firmware/CMakeLists.txt), and each loop moves its bytes through a
  volatile pointer, so that the compiler can recognise neither loop as memset or memcpy and turn
  it into a call to itself.
**/
#include <Base.h>

extern "C" {

VOID *memset(VOID *Destination, int Value, UINTN Length);
VOID *memcpy(VOID *Destination, CONST VOID *Source, UINTN Length);

/// Fills Length bytes at Destination with the low byte of Value. Returns Destination.
VOID *memset(VOID *Destination, int Value, UINTN Length) {
  volatile UINT8 *Target = static_cast<volatile UINT8 *>(Destination);
  UINT8 Byte = static_cast<UINT8>(Value);
  for (UINTN Index = 0; Index < Length; Index++) {
    Target[Index] = Byte;
  }
  return Destination;
}

/// Copies Length bytes from Source to Destination; the two must not overlap. Returns Destination.
VOID *memcpy(VOID *Destination, CONST VOID *Source, UINTN Length) {
  volatile UINT8 *Target = static_cast<volatile UINT8 *>(Destination);
  CONST UINT8 *From = static_cast<CONST UINT8 *>(Source);
  for (UINTN Index = 0; Index < Length; Index++) {
    Target[Index] = From[Index];
  }
  return Destination;
}

}  // extern "C"

// What the image's code relies on from its target. Every EFIAPI function uses the Microsoft x64
// convention, and a VA_LIST handed to another module (the debug print protocol) must be that
// convention's list: a plain pointer to the argument slots in the caller's frame. A target
// whose native list is the System V register-save structure would pass the protocol garbage.
static_assert(__is_same(VA_LIST, char *), "VA_LIST must be the Microsoft x64 argument pointer");
