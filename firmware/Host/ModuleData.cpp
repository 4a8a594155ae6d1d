/** @file
  Returns every module global of the firmware to its value at image load, as a fresh load of
  the image would. A global added to the firmware belongs in this list.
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

namespace tollvane::host {

void ResetModuleData() {
  // UefiBootServicesTableLib
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  // DebugLib
  mDebugPrintProtocol = nullptr;
  mDebugLevelMask = 0;
  mDebugLevelMaskValid = FALSE;
  // DxePcdLib
  mPcd = nullptr;
  // DxeHobLib
  mHobList = nullptr;
  mMalformedHobReported = FALSE;
  // FerrinHostDataLib
  mFerrinHostData = nullptr;
  // SysHostPointerLib
  mStaticPointerTable = nullptr;
  // SystemInfoLib
  mSystemInfo = nullptr;
  // DxeArvexLib
  mArvex = nullptr;
  // CpuAndRevisionLib
  mOwnCpuAndRevisionInfo = nullptr;
  // Driver
  ZeroMem(mCpuWatcherCfgBlk, sizeof(mCpuWatcherCfgBlk));
  mRecordRegionsPublished = FALSE;
  ZeroMem(&mCpuCrashLogProt, sizeof(mCpuCrashLogProt));
  ZeroMem(&mVekCrashLogProt, sizeof(mVekCrashLogProt));
}

}  // namespace tollvane::host
