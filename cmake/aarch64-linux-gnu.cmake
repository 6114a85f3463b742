# Cross-compiles the converter for aarch64 Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu):
#   cmake --preset arm64    (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
# The programs are linked as on a native build, against the cross sysroot, and
# the tests run under user-mode emulation (qemu-user), which loads the
# sysroot's dynamic loader and libraries.
set(CMAKE_SYSTEM_NAME Linux)
# The name the processor-specific kernel and its tests are chosen by.
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(DT3CONV_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${DT3CONV_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under qemu-aarch64, with the sysroot as the prefix of the
# loader's and libraries' paths.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${DT3CONV_AARCH64_SYSROOT})
