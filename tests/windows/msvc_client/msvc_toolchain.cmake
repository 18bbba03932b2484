# SPDX-License-Identifier: MIT
# Compiles as MSVC does, with clang for the MSVC target, freestanding, and
# links with lld-link, with neither a C runtime nor the Windows SDK: enough
# for a client DLL that needs nothing but qorbasic.dll. Without libraries to
# link programs with, CMake checks the compiler by building a static
# library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fuse-ld=lld")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "None: the client links no system library")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
