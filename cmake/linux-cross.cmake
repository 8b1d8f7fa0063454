# SPDX-License-Identifier: MIT
# What the cross builds for Linux share, after their toolchain file has set
# CMAKE_SYSTEM_PROCESSOR, cross_prefix (the compilers' prefix) and
# CMAKE_LIBRARY_ARCHITECTURE (where Debian puts that machine's libraries,
# such as libgtest-dev:ARCH).  Linked statically, so running the tests
# needs no loader or libraries of that machine; or, where the toolchain
# file sets cross_package (a build that makes a package for Debian), with
# the C library as a shared one, as a package links it, and the C++
# runtime built in, so that the tests need only the C library of that
# machine (tests/unpack_libc.sh).  A static build for such a machine
# (BUNCLIP_STATIC) takes neither: -static-libstdc++ links the C library
# after it as a shared one again, even under -static-pie.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${cross_prefix}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(NOT cross_package)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
elseif(NOT BUNCLIP_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
endif()
