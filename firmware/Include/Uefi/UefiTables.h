/** @file
  UEFI system table, boot-services and runtime-services tables, configuration table, task
  priority levels, memory and allocation types, as the UEFI standard defines them. Members this
  driver never calls are typed as plain pointers; their order and the table layout are exact.
**/
#ifndef TOLLVANE_UEFI_TABLES_H_
#define TOLLVANE_UEFI_TABLES_H_

#include "../Base.h"

/// Task priority levels.
#define TPL_APPLICATION ((EFI_TPL)4)
// Boot services state the highest level they may be called from: the memory and protocol services
// need TPL_NOTIFY or below, so code holding TPL_HIGH_LEVEL must not allocate or locate anything.
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

// The values count up from 0 and cross the firmware interface as plain numbers,
// EfiBootServicesData as 4 for instance, so an entry inserted or moved would make the firmware
// allocate a different type.
typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  // Unlike the boot-services types, the two runtime types stay reserved after the operating system
  // takes over.
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiUnacceptedMemoryType,
  // Not a memory type but the exclusive upper bound of the standard ones, here 16.
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

// The type decides how the incoming address is read: ignored for AllocateAnyPages, the highest
// acceptable address for AllocateMaxAddress, the exact start for AllocateAddress.
typedef enum { AllocateAnyPages, AllocateMaxAddress, AllocateAddress, MaxAllocateType } EFI_ALLOCATE_TYPE;

typedef enum { EFI_NATIVE_INTERFACE } EFI_INTERFACE_TYPE;

#define EFI_PAGE_SIZE 0x1000
#define EFI_PAGE_MASK 0xFFF
#define EFI_PAGE_SHIFT 12
// Rounds up: 20468 bytes (0x4FF4) shift down to 4, and the remainder 0xFF4 adds one, giving 5
// pages; 0x5000 also gives 5, and 0 gives 0. Testing the remainder after the shift avoids the
// overflow that adding the mask first could cause near the top of the range. Size is evaluated
// twice, so it must have no side effects.
#define EFI_SIZE_TO_PAGES(Size) (((Size) >> EFI_PAGE_SHIFT) + (((Size)&EFI_PAGE_MASK) ? 1 : 0))
// The shift is done in the type of Pages: a 32-bit count of 0x100000 would wrap to 0, so large
// counts need a 64-bit type.
#define EFI_PAGES_TO_SIZE(Pages) ((Pages) << EFI_PAGE_SHIFT)

typedef struct {
  UINT64 Signature;
  // Major version in the upper 16 bits and minor in the lower, so revisions compare as plain
  // integers.
  UINT32 Revision;
  UINT32 HeaderSize;
  // Computed over HeaderSize bytes with this field taken as zero, so changing a table member makes
  // it stale.
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

#define EFI_SYSTEM_TABLE_SIGNATURE 0x5453595320494249ULL
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544f4f42ULL
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544e5552ULL
#define EFI_2_100_SYSTEM_TABLE_REVISION ((2U << 16) | 100U)

// Returns the previous level, which the caller must hand back to RestoreTPL. EFIAPI matters on
// every service type here: the firmware's calling convention can differ from the compiler's
// default.
typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(IN EFI_TPL NewTpl);
typedef VOID(EFIAPI *EFI_RESTORE_TPL)(IN EFI_TPL OldTpl);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(IN EFI_ALLOCATE_TYPE Type, IN EFI_MEMORY_TYPE MemoryType,
                                               IN UINTN Pages, IN OUT EFI_PHYSICAL_ADDRESS *Memory);
// Takes the page count again, whereas FreePool needs only the pointer.
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(IN EFI_PHYSICAL_ADDRESS Memory, IN UINTN Pages);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(IN EFI_MEMORY_TYPE PoolType, IN UINTN Size, OUT VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(IN VOID *Buffer);
// A handle that is NULL on input asks for a new one, returned through the same pointer. The
// interface pointer itself is published, so its storage must outlive the installation.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(IN OUT EFI_HANDLE *Handle, IN EFI_GUID *Protocol,
                                                           IN EFI_INTERFACE_TYPE InterfaceType,
                                                           IN VOID *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(IN EFI_HANDLE Handle, IN EFI_GUID *Protocol,
                                                OUT VOID **Interface);
// A GUID already present has its table pointer replaced; a NULL Table removes the entry.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(IN EFI_GUID *Guid, IN VOID *Table);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(IN EFI_GUID *Protocol, IN VOID *Registration OPTIONAL,
                                                OUT VOID **Interface);
typedef VOID(EFIAPI *EFI_COPY_MEM)(IN VOID *Destination, IN VOID *Source, IN UINTN Length);
// Size comes before Value, the reverse of C memset; swapped arguments would still compile.
typedef VOID(EFIAPI *EFI_SET_MEM)(IN VOID *Buffer, IN UINTN Size, IN UINT8 Value);

/// Boot services table: every member in the order of the UEFI standard.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  // Task priority services
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Memory services
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Event and timer services
  VOID *CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;
  // Protocol handler services
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  VOID *UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // Must keep its slot: without it LocateProtocol and the other members below would move down 8
  // bytes, and calls would reach the wrong service.
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  VOID *LocateHandle;
  VOID *LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  // Image services
  VOID *LoadImage;
  VOID *StartImage;
  VOID *Exit;
  VOID *UnloadImage;
  VOID *ExitBootServices;
  // Miscellaneous services
  VOID *GetNextMonotonicCount;
  VOID *Stall;
  VOID *SetWatchdogTimer;
  // Driver support services
  VOID *ConnectController;
  VOID *DisconnectController;
  // Open and close protocol services
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  // Library services
  VOID *ProtocolsPerHandle;
  VOID *LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  // 32-bit CRC services
  VOID *CalculateCrc32;
  // Miscellaneous services
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  VOID *CreateEventEx;
} EFI_BOOT_SERVICES;

// Spot checks spread over the table, so a member lost or added in between fails the build instead
// of misdirecting a call at run time.
STATIC_ASSERT(OFFSET_OF(EFI_BOOT_SERVICES, RaiseTPL) == 0x18, "RaiseTPL");
STATIC_ASSERT(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePages) == 0x28, "AllocatePages");
STATIC_ASSERT(OFFSET_OF(EFI_BOOT_SERVICES, AllocatePool) == 0x40, "AllocatePool");
STATIC_ASSERT(OFFSET_OF(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80, "InstallProtocolInterface");
STATIC_ASSERT(OFFSET_OF(EFI_BOOT_SERVICES, InstallConfigurationTable) == 0xC0, "InstallConfigurationTable");
STATIC_ASSERT(OFFSET_OF(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "LocateProtocol");
STATIC_ASSERT(OFFSET_OF(EFI_BOOT_SERVICES, CopyMem) == 0x160, "CopyMem");
// 24 header bytes plus 44 pointers of 8 bytes; the figure holds only for a 64-bit target.
STATIC_ASSERT(sizeof(EFI_BOOT_SERVICES) == 0x178, "EFI_BOOT_SERVICES size");

/// Runtime services table: every member in the order of the UEFI standard; none is called.
typedef struct {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  VOID *GetVariable;
  VOID *GetNextVariableName;
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  VOID *ResetSystem;
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  VOID *QueryVariableInfo;
} EFI_RUNTIME_SERVICES;

STATIC_ASSERT(sizeof(EFI_RUNTIME_SERVICES) == 0x88, "EFI_RUNTIME_SERVICES size");

// One element of the system table's array. Its 24 bytes, a 16-byte GUID and a pointer, are the
// stride a lookup steps by.
typedef struct {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
} EFI_CONFIGURATION_TABLE;

STATIC_ASSERT(sizeof(EFI_CONFIGURATION_TABLE) == 24, "EFI_CONFIGURATION_TABLE size");

typedef struct {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  // Four padding bytes follow, since the next handle needs 8-byte alignment; it lands at 0x28.
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  // Bounds the array behind ConfigurationTable. Installing or removing a table can change both
  // members, so they should be read together and not kept across such a call.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
} EFI_SYSTEM_TABLE;

STATIC_ASSERT(OFFSET_OF(EFI_SYSTEM_TABLE, RuntimeServices) == 0x58, "RuntimeServices");
STATIC_ASSERT(OFFSET_OF(EFI_SYSTEM_TABLE, BootServices) == 0x60, "BootServices");
STATIC_ASSERT(OFFSET_OF(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x68, "NumberOfTableEntries");
STATIC_ASSERT(OFFSET_OF(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x70, "ConfigurationTable");
STATIC_ASSERT(sizeof(EFI_SYSTEM_TABLE) == 0x78, "EFI_SYSTEM_TABLE size");

/// Image entry point of a UEFI driver.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(IN EFI_HANDLE ImageHandle,
                                                  IN EFI_SYSTEM_TABLE *SystemTable);

#endif  // TOLLVANE_UEFI_TABLES_H_
