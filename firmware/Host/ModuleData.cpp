/** @file
  Every module global of the firmware, in one list: the bench returns each to its value at image
  load before a run, as a fresh load of the image would, and reads them after it to tell memory
  the driver still holds from memory it leaked. A global added to the firmware belongs in this
  list, and its definition is marked MODULE_DATA (Host/ModuleDataSection.h), which places it in
  the image's data at their fixed address in the emulated machine; tests/sim/DriverDataTest.cpp
  checks that the two agree.
**/
#include <Driver/Dxe/Tollvane/RecordRegions.h>
#include <Driver/Dxe/Tollvane/Tollvane.h>
#include <Host/HostSeam.h>
#include <Library/ArvexLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuAndRevisionLib.h>
#include <Library/DebugLib.h>
#include <Library/FerrinHostDataLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/SysHostPointerLib.h>
#include <Library/SystemInfoLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Defined by the linker around the section of that name.
extern "C" char __start_tollvane_module_data[];
extern "C" char __stop_tollvane_module_data[];

namespace tollvane::host {

namespace {

#define MODULE_DATUM(Global) \
  { #Global, &(Global), sizeof(Global) }

/// Each global is all zero at image load (null, FALSE, zeroed instances), so zeroing its bytes
/// is what a fresh load does.
constexpr ModuleDatum mModuleData[] = {
    // UefiBootServicesTableLib
    MODULE_DATUM(gImageHandle),
    MODULE_DATUM(gST),
    MODULE_DATUM(gBS),
    MODULE_DATUM(gRT),
    // DebugLib
    MODULE_DATUM(mDebugPrintProtocol),
    MODULE_DATUM(mDebugLevelMask),
    MODULE_DATUM(mDebugLevelMaskValid),
    // DxePcdLib
    MODULE_DATUM(mPcd),
    // DxeHobLib
    MODULE_DATUM(mHobList),
    MODULE_DATUM(mMalformedHobReported),
    // FerrinHostDataLib
    MODULE_DATUM(mFerrinHostData),
    // SysHostPointerLib
    MODULE_DATUM(mStaticPointerTable),
    // SystemInfoLib
    MODULE_DATUM(mSystemInfo),
    // DxeArvexLib
    MODULE_DATUM(mArvex),
    // CpuAndRevisionLib
    MODULE_DATUM(mOwnCpuAndRevisionInfo),
    MODULE_DATUM(mCpuAndRevisionIdentified),
    // Driver
    MODULE_DATUM(mCpuWatcherCfgBlk),
    MODULE_DATUM(mRecordRegionsPublished),
    MODULE_DATUM(mCpuCrashLogProt),
    MODULE_DATUM(mVekCrashLogProt),
};

#undef MODULE_DATUM

}  // namespace

void ResetModuleData() {
  for (const ModuleDatum &Datum : mModuleData) {
    ZeroMem(Datum.Address, Datum.Size);
  }
}

const ModuleDatum *ModuleData(UINTN *Count) {
  *Count = sizeof(mModuleData) / sizeof(mModuleData[0]);
  return mModuleData;
}

ModuleDataRange ModuleDataImage() {
  return {reinterpret_cast<UINTN>(__start_tollvane_module_data),
          static_cast<UINTN>(__stop_tollvane_module_data - __start_tollvane_module_data)};
}

}  // namespace tollvane::host
