/** @file
  The section types under which the crash records reach the operating system as sections of a
  Boot Error Region: one for a CPU crash record of a socket's crash-log entry, one for a chipset
  crash record. The section's data is the record copy, byte for byte.
**/
#ifndef TOLLVANE_GUID_CRASHLOG_CPER_SECTION_H_
#define TOLLVANE_GUID_CRASHLOG_CPER_SECTION_H_

#include "../Base.h"

/// {068F5B63-FC1C-4796-BEC1-CD2CA237CE28}
TOLLVANE_GUID(gCpuCrashLogCperSectionGuid,
              {0x068F5B63, 0xFC1C, 0x4796, {0xBE, 0xC1, 0xCD, 0x2C, 0xA2, 0x37, 0xCE, 0x28}});
/// {74C97B7B-1F5C-4A1D-AEE7-820FB187960C}
TOLLVANE_GUID(gVekCrashLogCperSectionGuid,
              {0x74C97B7B, 0x1F5C, 0x4A1D, {0xAE, 0xE7, 0x82, 0x0F, 0xB1, 0x87, 0x96, 0x0C}});

#endif  // TOLLVANE_GUID_CRASHLOG_CPER_SECTION_H_
