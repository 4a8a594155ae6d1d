/** @file
  QEMU's firmware configuration device, read through its I/O ports: the files the host hands
  the firmware with `-fw_cfg name=NAME,file=PATH`. The test platform module takes the
  scenario's platform description from there, so that one firmware image serves every scenario.
**/
#ifndef TOLLVANE_DISPATCH_FW_CFG_H_
#define TOLLVANE_DISPATCH_FW_CFG_H_

#include <Uefi.h>

/// Why a file could not be read.
enum FW_CFG_RESULT {
  FwCfgRead,
  FwCfgNoDevice,  ///< the device's signature is not there
  FwCfgNoFile,    ///< no file of that name in the device's directory
  FwCfgNoMemory,  ///< no pages for the file's bytes
};

/// Reads the whole file Name (at most 55 characters) into new boot-services pages: *Data and
/// *Size on FwCfgRead, untouched otherwise.
FW_CFG_RESULT FwCfgReadFile(IN CONST CHAR8 *Name, OUT UINT8 **Data, OUT UINT64 *Size);

#endif  // TOLLVANE_DISPATCH_FW_CFG_H_
