/** @file
  The parts of the UEFI standard the harness application uses beyond the driver's base layer:
  the image and file services, the memory map, the watchdog and the reset, with their protocol
  GUIDs. Written from the UEFI standard.
**/
#ifndef TOLLVANE_HARNESS_UEFI_H_
#define TOLLVANE_HARNESS_UEFI_H_

#include <Uefi.h>

#include <IndustryStandard/Acpi.h>

// The firmware matches protocols by these bytes, not by name. The constants are const while the
// boot services take a plain EFI_GUID pointer, hence the const_cast at each call.
inline constexpr EFI_GUID gHarnessLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
inline constexpr EFI_GUID gHarnessSimpleFileSystemProtocolGuid = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Overlays a structure the firmware owns, so the order and width of the fields are fixed.
// BootLinux also writes through it, setting DeviceHandle, LoadOptions and LoadOptionsSize before
// it starts the kernel.
typedef struct {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  // Counted in bytes, not characters: BootLinux passes 22 for a command line of 10 characters and
  // its NUL.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  UINT32 ImageCodeType;
  UINT32 ImageDataType;
  VOID *Unload;
} HARNESS_LOADED_IMAGE;

// Revision takes 4 bytes and 4 of padding, then two 8-byte pointers follow, giving 24. A wrong
// offset would make ReadFile look for the volume on a garbage handle.
STATIC_ASSERT(OFFSET_OF(HARNESS_LOADED_IMAGE, DeviceHandle) == 24, "DeviceHandle");

// Declared ahead because the function types below take pointers to it and the structure in turn
// holds those function types.
struct HARNESS_FILE;
typedef EFI_STATUS(EFIAPI *HARNESS_FILE_OPEN)(HARNESS_FILE *This, HARNESS_FILE **NewHandle, CHAR16 *FileName,
                                              UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *HARNESS_FILE_CLOSE)(HARNESS_FILE *This);
// BufferSize is the room on entry and the bytes actually read on return, which ReadFile compares
// with the file's length.
typedef EFI_STATUS(EFIAPI *HARNESS_FILE_READ)(HARNESS_FILE *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *HARNESS_FILE_GET_POSITION)(HARNESS_FILE *This, UINT64 *Position);
typedef EFI_STATUS(EFIAPI *HARNESS_FILE_SET_POSITION)(HARNESS_FILE *This, UINT64 Position);

// Delete and Write are never called through this type, but must stay as pointer-sized placeholders
// so that the members after them keep their offsets.
struct HARNESS_FILE {
  UINT64 Revision;
  HARNESS_FILE_OPEN Open;
  HARNESS_FILE_CLOSE Close;
  VOID *Delete;
  HARNESS_FILE_READ Read;
  VOID *Write;
  HARNESS_FILE_GET_POSITION GetPosition;
  HARNESS_FILE_SET_POSITION SetPosition;
};

#define HARNESS_FILE_MODE_READ 0x1ULL

typedef struct HARNESS_SIMPLE_FILE_SYSTEM HARNESS_SIMPLE_FILE_SYSTEM;
typedef EFI_STATUS(EFIAPI *HARNESS_OPEN_VOLUME)(HARNESS_SIMPLE_FILE_SYSTEM *This, HARNESS_FILE **Root);
struct HARNESS_SIMPLE_FILE_SYSTEM {
  UINT64 Revision;
  HARNESS_OPEN_VOLUME OpenVolume;
};

// This is 40 bytes, but firmware may use larger entries. Step through a memory map by the
// DescriptorSize that GetMemoryMap returns, not by sizeof.
typedef struct {
  UINT32 Type;
  UINT32 Pad;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
} HARNESS_MEMORY_DESCRIPTOR;

// MapSize is the buffer's size on entry; when that is too small, the call fails and returns the
// size needed.
typedef EFI_STATUS(EFIAPI *HARNESS_GET_MEMORY_MAP)(UINTN *MapSize, HARNESS_MEMORY_DESCRIPTOR *Map,
                                                   UINTN *MapKey, UINTN *DescriptorSize,
                                                   UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *HARNESS_LOAD_IMAGE)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                               VOID *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                               EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *HARNESS_START_IMAGE)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                                CHAR16 **ExitData);
// Timeout is in seconds, and 0 switches the watchdog off.
typedef EFI_STATUS(EFIAPI *HARNESS_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                       CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *HARNESS_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                                 VOID *OldInterface, VOID *NewInterface);
// BufferSize counts bytes, so divide it by sizeof(EFI_HANDLE) to get the number of handles.
typedef EFI_STATUS(EFIAPI *HARNESS_LOCATE_HANDLE)(UINT32 SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                                  UINTN *BufferSize, EFI_HANDLE *Buffer);
typedef EFI_STATUS(EFIAPI *HARNESS_UNLOAD_IMAGE)(EFI_HANDLE ImageHandle);
typedef EFI_STATUS(EFIAPI *HARNESS_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                                                 VOID *Interface);
// The returned array comes from pool and is the caller's to free; the GUIDs it points to are not.
typedef EFI_STATUS(EFIAPI *HARNESS_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                         UINTN *ProtocolBufferCount);
typedef VOID(EFIAPI *HARNESS_RESET_SYSTEM)(UINT32 ResetType, EFI_STATUS ResetStatus, UINTN DataSize,
                                           VOID *ResetData);

// Values of the standard's search and reset enumerations, passed as UINT32 in the types above.
#define HARNESS_ALL_HANDLES 0U
#define HARNESS_BY_PROTOCOL 2U
#define HARNESS_RESET_SHUTDOWN 2U

/// The ACPI system description table protocol of the platform initialisation standard, as far as
/// the harness uses it: the installed tables, each with the key UninstallAcpiTable takes.
inline constexpr EFI_GUID gHarnessAcpiSdtProtocolGuid = {
    0xEB97088E, 0xCFDF, 0x49C6, {0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86}};

// Tables are listed by calling with Index 0, 1, 2 and so on until the call returns an error.
typedef EFI_STATUS(EFIAPI *HARNESS_ACPI_GET_TABLE)(UINTN Index, EFI_ACPI_DESCRIPTION_HEADER **Table,
                                                   UINT32 *Version, UINTN *TableKey);
// Only the start of the real structure, so use it solely through the pointer the firmware gives,
// and never copy it or install one of its own.
typedef struct {
  UINT32 AcpiVersion;
  HARNESS_ACPI_GET_TABLE GetAcpiTable;
  // RegisterNotify, Open, OpenSdt, Close, GetChild, GetOption, SetOption, FindPath follow; unused.
} HARNESS_ACPI_SDT_PROTOCOL;

#endif  // TOLLVANE_HARNESS_UEFI_H_
