# SPDX-License-Identifier: MIT
# Makes every release file of this version in BUILD/dist, each package in
# a build of its own below BUILD: the Debian packages for amd64 and arm64,
# the Windows zip, the static tarballs for x86-64 and aarch64 Linux, then
# the source tarball and SHA256SUMS over them all.  The release target
# runs it (packaging/release.cmake).  The builds keep warnings as warnings,
# as a packager's do.  The amd64 build makes the tools that the release
# tests take too: the generator, kernel_run and the command-line tests;
# the static builds make their own kernel_run.
#	cmake -DSRC=source_dir -DBUILD=build_dir -DNAME=bunclip -DVERSION=1.10.4 -DJOBS=4 -P make_release.cmake
cmake_minimum_required(VERSION 3.25)

# Runs a command; on failure shows what it said and stops.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "${cmd}: ${rc}\n${out}")
  endif()
endfunction()

# The source tarball is made from the last commit, as the dist target
# makes it: an unpacked tarball has none.
if(NOT EXISTS "${SRC}/.git")
  message(FATAL_ERROR "release: ${SRC} is not a git checkout: the source tarball is made by git archive from the last commit")
endif()
set(dist "${BUILD}/dist")
file(REMOVE_RECURSE "${dist}")
file(MAKE_DIRECTORY "${dist}")
# The make that runs this script gives its builds no job server; each
# build has JOBS jobs of its own.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})

# DIR GENERATOR TARGETS ... OPTIONS ...: configures and builds the
# targets in BUILD/DIR with the options, and copies the one package that
# cpack -G GENERATOR makes there into dist.
function(package dir generator)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "TARGETS;OPTIONS")
  set(tree "${BUILD}/${dir}")
  run(${CMAKE_COMMAND} -S "${SRC}" -B "${tree}" -DCMAKE_BUILD_TYPE=Release ${arg_OPTIONS})
  run(${CMAKE_COMMAND} --build "${tree}" --parallel ${JOBS} --target ${arg_TARGETS})
  file(REMOVE_RECURSE "${tree}/release")
  run(${CMAKE_COMMAND} -E chdir "${tree}" ${CMAKE_CPACK_COMMAND} -G ${generator} -B "${tree}/release")
  file(GLOB made LIST_DIRECTORIES false "${tree}/release/*")
  list(LENGTH made n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "release: cpack -G ${generator} in ${tree} made ${n} files, not one: ${made}")
  endif()
  file(COPY ${made} DESTINATION "${dist}")
  get_filename_component(name "${made}" NAME)
  message(STATUS "release: ${name}")
endfunction()

set(aarch64 --toolchain "${SRC}/cmake/aarch64-linux-gnu.cmake")
package(amd64 DEB TARGETS bunclip docs aozora_gen kernel_run cli_tests OPTIONS -DBUILD_TESTING=ON)
package(arm64 DEB TARGETS bunclip docs OPTIONS ${aarch64} -DBUILD_TESTING=OFF)
package(win64 ZIP TARGETS all OPTIONS --toolchain "${SRC}/cmake/mingw-w64-x86_64.cmake" -DBUILD_TESTING=OFF)
package(x86_64-linux TGZ TARGETS bunclip kernel_run OPTIONS -DBUNCLIP_STATIC=ON -DBUILD_TESTING=OFF)
package(aarch64-linux TGZ TARGETS bunclip kernel_run OPTIONS ${aarch64} -DBUNCLIP_STATIC=ON -DBUILD_TESTING=OFF)
run(${CMAKE_COMMAND} -DSRC=${SRC} -DPREFIX=${NAME}-${VERSION}/ -DOUT=${dist}/${NAME}-${VERSION}.tar.gz
  -P "${SRC}/packaging/dist.cmake")
message(STATUS "release: ${NAME}-${VERSION}.tar.gz")

# SHA256SUMS as sha256sum writes it, so that sha256sum -c checks it: the
# files by name, in the C locale's order.
file(GLOB files LIST_DIRECTORIES false RELATIVE "${dist}" "${dist}/*")
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${dist}/${f}" sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE "${dist}/SHA256SUMS" "${sums}")
message(STATUS "release: SHA256SUMS, in ${dist}")
