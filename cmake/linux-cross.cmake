# SPDX-License-Identifier: MIT
# What the cross builds for Linux share, after their toolchain file has set
# CMAKE_SYSTEM_PROCESSOR, cross_prefix (the compilers' prefix) and
# CMAKE_LIBRARY_ARCHITECTURE (where Debian puts that machine's libraries,
# such as libgtest-dev:ARCH).  Linked statically, so running the tests
# needs no loader or libraries of that machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_prefix}-gcc)
set(CMAKE_CXX_COMPILER ${cross_prefix}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${cross_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
