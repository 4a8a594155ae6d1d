# Cross toolchain for the PE32+ image of the driver: clang for an x64 Windows object format with
# the Microsoft x64 calling convention, freestanding, linked by lld-link into a UEFI boot-service
# driver (see firmware/CMakeLists.txt for the link and docs/uefi.md for the image's properties).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLLVANE_UEFI_TRIPLE x86_64-unknown-windows)

find_program(TOLLVANE_UEFI_CLANG NAMES clang clang-14 REQUIRED)
find_program(TOLLVANE_UEFI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(TOLLVANE_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(CMAKE_C_COMPILER ${TOLLVANE_UEFI_CLANG})
set(CMAKE_CXX_COMPILER ${TOLLVANE_UEFI_CLANGXX})

# There is no C library to link a test program against: check the compilers by compiling only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Target and code generation of every object of the image, the compiler checks included. Stack
# probes are off because there is no __chkstk to call; exceptions, RTTI and guarded statics would
# each need a runtime the image does not have. One section per function and object lets the
# linker drop what the driver never references. The target would otherwise also switch the
# compiler to the Microsoft dialect (lenient lookup, templates parsed only when instantiated):
# the image is compiled as the same standard C++ the bench compiles.
string(JOIN " " TOLLVANE_UEFI_COMPILE_FLAGS
       --target=${TOLLVANE_UEFI_TRIPLE} -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
       -fno-stack-protector -mno-stack-arg-probe -fno-ms-compatibility -fno-delayed-template-parsing
       -ffunction-sections -fdata-sections)
set(CMAKE_C_FLAGS_INIT "${TOLLVANE_UEFI_COMPILE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TOLLVANE_UEFI_COMPILE_FLAGS}")

# Optimised by default; the preset asks for Release.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2")
