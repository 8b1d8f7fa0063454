# SPDX-License-Identifier: MIT
# One build of the release and its package: configures TREE from SRC
# afresh with the build type Release and the options, builds the targets
# with JOBS jobs, and has cpack -G GENERATOR make the one package in
# TREE/release.  The release preset's build runs one for each package
# side by side (packaging/release.cmake).
#	cmake -DSRC=source_dir -DTREE=build_dir -DGENERATOR=DEB "-DTARGETS=bunclip;docs"
#	      "-DOPTIONS=-DBUILD_TESTING=OFF" -DJOBS=2 -P make_package.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# The make that runs this gives it no job server: the build has jobs of
# its own.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
# cpack packs the targets built here, and builds nothing more.
run(${CMAKE_COMMAND} -S "${SRC}" -B "${TREE}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON ${OPTIONS})
run(${CMAKE_COMMAND} --build "${TREE}" --parallel ${JOBS} --target ${TARGETS})
file(REMOVE_RECURSE "${TREE}/release")
run(${CMAKE_COMMAND} -E chdir "${TREE}" ${CMAKE_CPACK_COMMAND} -G ${GENERATOR} -B "${TREE}/release")
file(GLOB made LIST_DIRECTORIES false "${TREE}/release/*")
list(LENGTH made n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "cpack -G ${GENERATOR} in ${TREE} made ${n} files, not one: ${made}")
endif()
