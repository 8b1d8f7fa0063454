# SPDX-License-Identifier: MIT
# Cross build for 64-bit Arm Linux (little-endian aarch64) with Debian's
# cross compiler, run under qemu's user-mode emulator.  There the NEON
# kernel runs.  It makes the arm64 package, and so links the C library as
# the amd64 build does.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_prefix aarch64-linux-gnu)
set(cross_package ON)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# The package is for this machine, not for the one that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
