/** @file
  The debug print protocol a sibling module publishes: where every message and assertion
  report of the driver goes. Revisions up to DEBUG_PRINT_MODULE_REVISION take the shapes
  without a module name, later revisions the shapes with one.
**/
#ifndef TOLLVANE_PROTOCOL_DEBUG_PRINT_H_
#define TOLLVANE_PROTOCOL_DEBUG_PRINT_H_

#include "../Base.h"

TOLLVANE_GUID(gDebugPrintProtocolGuid,
              {0x36232936, 0x0E76, 0x31C8, {0xA1, 0x3A, 0x3A, 0xF2, 0xFC, 0x1C, 0x39, 0x32}});

/// The last revision whose Print and Assert members are used; above it the module-name shapes.
#define DEBUG_PRINT_MODULE_REVISION 0x10000ULL

typedef VOID(EFIAPI *DEBUG_PRINT_PRINT)(IN UINT64 Level, IN CONST CHAR8 *Format, IN VA_LIST Args);
typedef VOID(EFIAPI *DEBUG_PRINT_ASSERT)(IN CONST CHAR8 *File, IN UINT64 Line, IN CONST CHAR8 *Description);
typedef VOID(EFIAPI *DEBUG_PRINT_PRINT_WITH_MODULE)(IN UINT64 Level, IN CONST CHAR8 *ModuleName,
                                                    IN CONST CHAR8 *Format, IN VA_LIST Args);
typedef VOID(EFIAPI *DEBUG_PRINT_ASSERT_WITH_MODULE)(IN CONST CHAR8 *ModuleName, IN CONST CHAR8 *File,
                                                     IN UINT64 Line, IN CONST CHAR8 *Description);

typedef struct {
  UINT64 ProtocolRevision;
  DEBUG_PRINT_PRINT Print;
  DEBUG_PRINT_ASSERT Assert;
  DEBUG_PRINT_PRINT_WITH_MODULE PrintWithModule;
  VOID *Reserved;  ///< an operation this driver never calls
  DEBUG_PRINT_ASSERT_WITH_MODULE AssertWithModule;
} DEBUG_PRINT_PROTOCOL;

STATIC_ASSERT(OFFSET_OF(DEBUG_PRINT_PROTOCOL, ProtocolRevision) == 0x00, "ProtocolRevision");
STATIC_ASSERT(OFFSET_OF(DEBUG_PRINT_PROTOCOL, Print) == 0x08, "Print");
STATIC_ASSERT(OFFSET_OF(DEBUG_PRINT_PROTOCOL, Assert) == 0x10, "Assert");
STATIC_ASSERT(OFFSET_OF(DEBUG_PRINT_PROTOCOL, PrintWithModule) == 0x18, "PrintWithModule");
STATIC_ASSERT(OFFSET_OF(DEBUG_PRINT_PROTOCOL, AssertWithModule) == 0x28, "AssertWithModule");
STATIC_ASSERT(sizeof(DEBUG_PRINT_PROTOCOL) == 0x30, "DEBUG_PRINT_PROTOCOL size");

#endif  // TOLLVANE_PROTOCOL_DEBUG_PRINT_H_
