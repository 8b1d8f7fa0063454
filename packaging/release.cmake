# SPDX-License-Identifier: MIT
# The release preset's build (BUNCLIP_RELEASE, included by CMakeLists.txt):
# its one target makes every release file of this version in dist/
# (packaging/make_release.cmake), and its tests check them there.
set(BUNCLIP_RELEASE_JOBS 4 CACHE STRING "Jobs of each build that the release makes")
set(dist ${PROJECT_BINARY_DIR}/dist)
add_custom_target(release ALL
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR} -DBUILD=${PROJECT_BINARY_DIR} -DNAME=${PROJECT_NAME}
    -DVERSION=${PROJECT_VERSION} -DJOBS=${BUNCLIP_RELEASE_JOBS} -P ${PROJECT_SOURCE_DIR}/packaging/make_release.cmake
  COMMENT "Every release file of ${PROJECT_NAME} ${PROJECT_VERSION}, in ${dist}" VERBATIM)

# The files, their sums, the tarballs' members and the READMEs' lines
# that install the static program; then each static program against the
# amd64 package's, and in a root that holds nothing else (as root only).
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
