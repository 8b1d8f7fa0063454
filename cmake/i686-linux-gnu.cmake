# SPDX-License-Identifier: MIT
# Cross build for 32-bit x86 Linux with Debian's i686 cross compiler.  An
# x86-64 kernel runs the result as it is, unless it was built without IA32
# emulation: there the tests run under qemu's user-mode emulator (tried in
# CMakeLists.txt).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(cross_prefix i686-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(cross_emulator_if_needed qemu-i386)
# The package is for this machine, not for the one that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
