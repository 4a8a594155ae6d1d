/** @file
  The RAS policy and config records that an earlier boot phase leaves in GUID HOBs. Only the
  policy bytes 0x08 to 0x12 are fixed here; the rest of both layouts belongs to their producer.
  Every policy byte is a switch: zero is off, any other value on.
**/
#ifndef TOLLVANE_GUID_RAS_RC_DATA_H_
#define TOLLVANE_GUID_RAS_RC_DATA_H_

#include "../Base.h"

TOLLVANE_GUID(gRasRcPolicyHobGuid,
              {0x279ED988, 0xBFEA, 0x43B4, {0xB3, 0x79, 0xCE, 0x61, 0xAB, 0xDA, 0xC0, 0xB7}});
TOLLVANE_GUID(gRasRcConfigHobGuid,
              {0x437872EF, 0x2792, 0x47E6, {0x97, 0xCA, 0xD3, 0xD8, 0xFF, 0xC7, 0x39, 0xA4}});

#define RAS_RC_POLICY_HOB_GUID gRasRcPolicyHobGuid
#define RAS_RC_CONFIG_HOB_GUID gRasRcConfigHobGuid

typedef struct {
  UINT8 Reserved[8];
  UINT8 CpuCrashLogEnable;
  UINT8 CpuCrashLogOptionBit24;
  UINT8 CpuCrashLogOptionBit23;
  UINT8 CpuCrashLogOptionBit22;
  UINT8 CpuCrashLogOptionBit26;
  UINT8 CpuCrashLogClearEnable;
  UINT8 CpuCrashLogReArmEnable;
  UINT8 VekCrashLogEnable;
  UINT8 VekCrashLogOnAllResetEnable;
  UINT8 VekCrashLogClearEnable;
  UINT8 VekCrashLogReArmEnable;
} RAS_RC_POLICY;

STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, CpuCrashLogEnable) == 0x08, "CpuCrashLogEnable");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit24) == 0x09, "CpuCrashLogOptionBit24");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit23) == 0x0A, "CpuCrashLogOptionBit23");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit22) == 0x0B, "CpuCrashLogOptionBit22");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, CpuCrashLogOptionBit26) == 0x0C, "CpuCrashLogOptionBit26");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, CpuCrashLogClearEnable) == 0x0D, "CpuCrashLogClearEnable");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, CpuCrashLogReArmEnable) == 0x0E, "CpuCrashLogReArmEnable");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, VekCrashLogEnable) == 0x0F, "VekCrashLogEnable");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, VekCrashLogOnAllResetEnable) == 0x10, "VekCrashLogOnAllResetEnable");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, VekCrashLogClearEnable) == 0x11, "VekCrashLogClearEnable");
STATIC_ASSERT(OFFSET_OF(RAS_RC_POLICY, VekCrashLogReArmEnable) == 0x12, "VekCrashLogReArmEnable");
STATIC_ASSERT(sizeof(RAS_RC_POLICY) == 0x13, "RAS_RC_POLICY covers the bytes the driver reads");

#endif  // TOLLVANE_GUID_RAS_RC_DATA_H_
