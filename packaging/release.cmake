# SPDX-License-Identifier: MIT
# The release preset's build (BUNCLIP_RELEASE, included by CMakeLists.txt).
# Each package is made in a build of its own below this one, side by side
# (packaging/make_package.cmake); the release target then gathers them
# in dist/ with the source tarball and SHA256SUMS
# (packaging/make_release.cmake), and the tests check them there.  The
# builds keep warnings as warnings, as a packager's do.
# The source tarball is made from the last commit, as the dist target
# makes it: an unpacked tarball has none.
if(NOT EXISTS ${PROJECT_SOURCE_DIR}/.git)
  message(FATAL_ERROR "release: ${PROJECT_SOURCE_DIR} is not a git checkout: "
    "the source tarball is made by git archive from the last commit")
endif()
set(BUNCLIP_RELEASE_JOBS 2 CACHE STRING "Jobs of each build that the release makes")
set(dist ${PROJECT_BINARY_DIR}/dist)
set(packages)

# NAME GENERATOR TARGETS OPTIONS...: the build NAME, configured with the
# options, builds the targets, and cpack -G GENERATOR makes its package.
function(release_package name generator targets)
  add_custom_target(package_${name}
    COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR} -DTREE=${PROJECT_BINARY_DIR}/${name}
      -DGENERATOR=${generator} "-DTARGETS=${targets}" "-DOPTIONS=${ARGN}" -DJOBS=${BUNCLIP_RELEASE_JOBS}
      -P ${PROJECT_SOURCE_DIR}/packaging/make_package.cmake
    COMMENT "The ${name} build and its package" VERBATIM)
  set(packages ${packages} ${name} PARENT_SCOPE)
endfunction()

set(aarch64 --toolchain ${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake)
# The amd64 build also makes what the tests take: the generator,
# kernel_run and the command-line tests.  The static builds make their own
# kernel_run, linked as their program is.
release_package(amd64 DEB "bunclip;docs;aozora_gen;kernel_run;cli_tests" -DBUILD_TESTING=ON)
release_package(arm64 DEB "bunclip;docs" ${aarch64} -DBUILD_TESTING=OFF)
release_package(win64 ZIP all --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF)
release_package(x86_64-linux TGZ "bunclip;kernel_run" -DBUNCLIP_STATIC=ON -DBUILD_TESTING=OFF)
release_package(aarch64-linux TGZ "bunclip;kernel_run" ${aarch64} -DBUNCLIP_STATIC=ON -DBUILD_TESTING=OFF)

add_custom_target(release ALL
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR} -DBUILD=${PROJECT_BINARY_DIR} "-DPACKAGES=${packages}"
    -DNAME=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/packaging/make_release.cmake
  COMMENT "Every release file of ${PROJECT_NAME} ${PROJECT_VERSION}, in ${dist}" VERBATIM)
foreach(name IN LISTS packages)
  add_dependencies(release package_${name})
endforeach()

# The files, their sums, lintian, the tarballs' members and the READMEs'
# lines that install the static program; then each static program
# against the amd64 package's, and in a root that holds nothing else (as
# root only).
enable_testing()
set(tests ${PROJECT_SOURCE_DIR}/tests)
set(amd64 ${PROJECT_BINARY_DIR}/amd64)
set(deb ${dist}/${PROJECT_NAME}_${PROJECT_VERSION}_amd64.deb)
add_test(NAME release_files COMMAND bash ${tests}/release_test.sh ${dist} ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR})
foreach(machine x86_64:amd64 aarch64:arm64)
  string(REPLACE ":" ";" machine ${machine})
  list(GET machine 1 arch)
  list(GET machine 0 machine)
  set(tarball ${dist}/${PROJECT_NAME}-${PROJECT_VERSION}-${machine}-linux.tar.gz)
  add_test(NAME static_${machine}
    COMMAND bash ${tests}/static_test.sh ${machine} ${tarball} ${deb} ${PROJECT_BINARY_DIR}/${machine}-linux/kernel_run
      ${amd64}/kernel_run ${amd64}/aozora_gen ${amd64}/tests/cli_tests ${PROJECT_SOURCE_DIR})
  add_test(NAME static_${machine}_in_an_empty_root
    COMMAND bash ${tests}/static_root.sh ${machine} ${tarball} ${deb}
      ${dist}/${PROJECT_NAME}_${PROJECT_VERSION}_${arch}.deb ${amd64}/aozora_gen ${PROJECT_SOURCE_DIR})
  set_tests_properties(static_${machine}_in_an_empty_root PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
