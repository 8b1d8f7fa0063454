# SPDX-License-Identifier: MIT
# Gathers every release file of this version in BUILD/dist: the package
# of each build PACKAGES names (BUILD/NAME/release, made by
# make_package.cmake), the source tarball, made here from the last commit
# as the dist target makes it, and SHA256SUMS over them all.  The release
# target runs it once the packages are made (packaging/release.cmake).
#	cmake -DSRC=source_dir -DBUILD=build_dir "-DPACKAGES=amd64;arm64" -DNAME=bunclip
#	      -DVERSION=1.10.4 -P make_release.cmake
cmake_minimum_required(VERSION 3.25)

set(dist "${BUILD}/dist")
file(REMOVE_RECURSE "${dist}")
file(MAKE_DIRECTORY "${dist}")
foreach(name IN LISTS PACKAGES)
  file(GLOB made LIST_DIRECTORIES false "${BUILD}/${name}/release/*")
  file(COPY ${made} DESTINATION "${dist}")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${SRC} -DPREFIX=${NAME}-${VERSION}/
    -DOUT=${dist}/${NAME}-${VERSION}.tar.gz -P "${SRC}/packaging/dist.cmake"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "release: the source tarball failed")
endif()

# SHA256SUMS as sha256sum writes it, so that sha256sum -c checks it: the
# files by name, in the C locale's order.
file(GLOB files LIST_DIRECTORIES false RELATIVE "${dist}" "${dist}/*")
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${dist}/${f}" sum)
  string(APPEND sums "${sum}  ${f}\n")
  message(STATUS "release: ${f}")
endforeach()
file(WRITE "${dist}/SHA256SUMS" "${sums}")
message(STATUS "release: SHA256SUMS, in ${dist}")
