/** @file
  Included ahead of every firmware source of the host build (and of no source of the image).

  The host bench runs the driver inside a host process, whose globals move with every start of
  a position-independent executable. The driver prints and publishes addresses of its module
  globals (the record-region protocols are module globals), so runs would differ by those
  addresses. Every module global is therefore defined MODULE_DATA, which puts it in the section
  tollvane_module_data; cmake/module-data.ld links that section at a fixed address of the
  emulated machine, in the same order in every executable, and the host executables are linked
  without PIE so that the address holds at run time.

  The section's name is a C identifier: the linker then defines __start_tollvane_module_data
  and __stop_tollvane_module_data, which tell the bench where the image's data lie, and neither
  GCC's nor clang's AddressSanitizer puts red zones around globals in such a section. That is
  what keeps the layout, and so every printed address, the same in the sanitized builds.

  Each global is aligned to 8 bytes by its definition. Without that, each compiler picks its own
  alignment for large aggregates (GCC gives arrays and structures of 32 bytes and more 32), and
  a clang build would lay the section out differently from a GCC one; an alignment the
  definition asks for is kept as it is.
**/
#ifndef TOLLVANE_HOST_MODULE_DATA_SECTION_H_
#define TOLLVANE_HOST_MODULE_DATA_SECTION_H_

#define MODULE_DATA __attribute__((section("tollvane_module_data"), aligned(8)))

#endif  // TOLLVANE_HOST_MODULE_DATA_SECTION_H_
