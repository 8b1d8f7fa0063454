# SPDX-License-Identifier: MIT
# Cross build for big-endian s390x Linux with Debian's cross compiler, run
# under qemu's user-mode emulator.  There char is unsigned, and there is no
# SSE2, so the plain form of the block scan is what runs.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_prefix s390x-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
# The package is for this machine, not for the one that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
