/** @file
  Base types, status codes and helper macros of the firmware: the processor binding for x64
  and the common definitions of the UEFI standard (section 2.3 data types, appendix D status
  codes). Freestanding: includes nothing from a C or C++ library.
**/
#ifndef TOLLVANE_BASE_H_
#define TOLLVANE_BASE_H_

#if defined(TOLLVANE_WITH_MDEPKG)
// Built by EDK II against MdePkg (firmware/TollvanePkg.dec): MdePkg's own base definitions,
// reached past this header in the include path, and then only what the driver has beyond them.
// The UEFI base types (EFI_GUID, EFI_STATUS and its codes, EFI_HANDLE) are here on the bench too.
#include_next <Base.h>
#include <Uefi/UefiBaseType.h>

// The text of a stringized check reads as on the bench: MdePkg spells NULL as nullptr in C++.
#ifdef __cplusplus
// clang-format off
#undef NULL
#define NULL ((void *) 0)
// clang-format on
#endif

#ifndef MODULE_DATA
#define MODULE_DATA
#endif

// A GUID the driver names. EDK II's build declares each one a module lists (from the package's
// .dec or MdePkg's) in the module's AutoGen.h and defines it in its AutoGen.c.
#define TOLLVANE_GUID(Name, ...) extern "C" EFI_GUID Name

#else  // the project's own base layer

typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

static_assert(sizeof(UINTN) == 8 && sizeof(INTN) == 8, "x64 only");
static_assert(sizeof(UINT64) == 8 && sizeof(UINT32) == 4 && sizeof(UINT16) == 2, "base widths");

// TRUE, FALSE and NULL are spelled out so that the text of a stringized check reads as the
// platform expects ("((BOOLEAN)(0==1))", "((void *) 0)"). Firmware code assigns and returns
// nullptr; NULL is for comparisons.
// clang-format off
#define TRUE ((BOOLEAN)(1==1))
#define FALSE ((BOOLEAN)(0==1))
#undef NULL
#define NULL ((void *) 0)
// clang-format on

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define STATIC static

// Marks the definition of a module global: data of the image that lives as long as the image,
// and that the host bench resets before each run (firmware/Host/ModuleData.cpp lists them all).
// The image leaves such globals where the compiler puts them; the host build defines the marker
// ahead of this header (firmware/Host/ModuleDataSection.h) to gather them at a fixed address.
#ifndef MODULE_DATA
#define MODULE_DATA
#endif

// Calling convention of every interface that crosses a module boundary. The image uses the
// Microsoft x64 convention that UEFI mandates; the host bench calls the same code with its
// native convention, because both sides of every call are built by the same compiler there.
#if defined(_WIN64)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

// Variable argument lists as the calling convention of EFIAPI functions defines them.
typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_va_start(Marker, Parameter)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_END(Marker) __builtin_va_end(Marker)

#define OFFSET_OF(TYPE, Field) ((UINTN) __builtin_offsetof(TYPE, Field))
#define ARRAY_SIZE(Array) (sizeof(Array) / sizeof((Array)[0]))
#define STATIC_ASSERT static_assert

#define MAX_BIT 0x8000000000000000ULL
#define MAX_UINT16 ((UINT16)0xFFFF)
#define MAX_UINT32 0xFFFFFFFFU
#define MAX_UINT64 0xFFFFFFFFFFFFFFFFULL

typedef UINTN RETURN_STATUS;
typedef RETURN_STATUS EFI_STATUS;

#define ENCODE_ERROR(StatusCode) ((RETURN_STATUS)(MAX_BIT | (StatusCode)))
#define ENCODE_WARNING(StatusCode) ((RETURN_STATUS)(StatusCode))
#define RETURN_ERROR(StatusCode) (((INTN)(RETURN_STATUS)(StatusCode)) < 0)
#define EFI_ERROR(A) RETURN_ERROR(A)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER ENCODE_ERROR(2)
#define EFI_UNSUPPORTED ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define EFI_NOT_READY ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR ENCODE_ERROR(7)
#define EFI_WRITE_PROTECTED ENCODE_ERROR(8)
#define EFI_OUT_OF_RESOURCES ENCODE_ERROR(9)
#define EFI_VOLUME_CORRUPTED ENCODE_ERROR(10)
#define EFI_VOLUME_FULL ENCODE_ERROR(11)
#define EFI_NO_MEDIA ENCODE_ERROR(12)
#define EFI_MEDIA_CHANGED ENCODE_ERROR(13)
#define EFI_NOT_FOUND ENCODE_ERROR(14)
#define EFI_ACCESS_DENIED ENCODE_ERROR(15)
#define EFI_NO_RESPONSE ENCODE_ERROR(16)
#define EFI_NO_MAPPING ENCODE_ERROR(17)
#define EFI_TIMEOUT ENCODE_ERROR(18)
#define EFI_NOT_STARTED ENCODE_ERROR(19)
#define EFI_ALREADY_STARTED ENCODE_ERROR(20)
#define EFI_ABORTED ENCODE_ERROR(21)
#define EFI_ICMP_ERROR ENCODE_ERROR(22)
#define EFI_TFTP_ERROR ENCODE_ERROR(23)
#define EFI_PROTOCOL_ERROR ENCODE_ERROR(24)
#define EFI_INCOMPATIBLE_VERSION ENCODE_ERROR(25)
#define EFI_SECURITY_VIOLATION ENCODE_ERROR(26)
#define EFI_CRC_ERROR ENCODE_ERROR(27)
#define EFI_END_OF_MEDIA ENCODE_ERROR(28)
#define EFI_END_OF_FILE ENCODE_ERROR(31)
#define EFI_INVALID_LANGUAGE ENCODE_ERROR(32)
#define EFI_COMPROMISED_DATA ENCODE_ERROR(33)
#define EFI_IP_ADDRESS_CONFLICT ENCODE_ERROR(34)
#define EFI_HTTP_ERROR ENCODE_ERROR(35)

#define EFI_WARN_UNKNOWN_GLYPH ENCODE_WARNING(1)
#define EFI_WARN_DELETE_FAILURE ENCODE_WARNING(2)
#define EFI_WARN_WRITE_FAILURE ENCODE_WARNING(3)
#define EFI_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define EFI_WARN_STALE_DATA ENCODE_WARNING(5)
#define EFI_WARN_FILE_SYSTEM ENCODE_WARNING(6)
#define EFI_WARN_RESET_REQUIRED ENCODE_WARNING(7)

/// 128-bit globally unique identifier, laid out as the UEFI standard's EFI_GUID.
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
STATIC_ASSERT(OFFSET_OF(EFI_GUID, Data4) == 8, "EFI_GUID.Data4 at 8");

/// A GUID the driver names, defined where it is declared: TOLLVANE_GUID(Name, {Data1, ...}).
#define TOLLVANE_GUID(Name, ...) inline constexpr EFI_GUID Name = __VA_ARGS__

typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

#endif  // TOLLVANE_WITH_MDEPKG

#endif  // TOLLVANE_BASE_H_
