# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit ARM Linux with Debian's aarch64-linux-gnu
# compilers and binutils; test programs run under qemu's user-mode emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QORBASIC_TARGET_TRIPLE aarch64-linux-gnu)
find_program(QORBASIC_CROSS_GCC ${QORBASIC_TARGET_TRIPLE}-gcc)
find_program(QORBASIC_CROSS_GXX ${QORBASIC_TARGET_TRIPLE}-g++)
if(NOT QORBASIC_CROSS_GCC OR NOT QORBASIC_CROSS_GXX)
  message(FATAL_ERROR "the aarch64 cross compilers are not installed: "
    "apt-get install gcc-aarch64-linux-gnu g++-aarch64-linux-gnu binutils-aarch64-linux-gnu")
endif()
# gcc unless the configuration names other compilers (the aarch64-clang
# preset: clang for this target, with gcc's libraries and linker).
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${QORBASIC_CROSS_GCC})
  set(CMAKE_CXX_COMPILER ${QORBASIC_CROSS_GXX})
endif()
set(CMAKE_C_COMPILER_TARGET ${QORBASIC_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QORBASIC_TARGET_TRIPLE})

# The target's libraries and headers live under /usr/aarch64-linux-gnu; a
# root given on the command line (a package installed for the target) is
# searched too.
set(QORBASIC_TARGET_ROOT /usr/${QORBASIC_TARGET_TRIPLE})
list(APPEND CMAKE_FIND_ROOT_PATH ${QORBASIC_TARGET_ROOT})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest, gtest_discover_tests and add_test run target programs through this.
find_program(QORBASIC_QEMU_AARCH64 qemu-aarch64)
if(QORBASIC_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QORBASIC_QEMU_AARCH64} -L ${QORBASIC_TARGET_ROOT})
else()
  message(WARNING "qemu-aarch64 is not installed (apt-get install qemu-user): "
    "the aarch64 test programs cannot run on this machine")
endif()
