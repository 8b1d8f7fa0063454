# SPDX-License-Identifier: MIT
# Run by CPack on the staged files before it packs them: a Debian package
# holds its manual pages compressed with gzip -9n.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.1")
  list(FILTER pages INCLUDE REGEX "/man/")
  foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip ${page} failed")
    endif()
  endforeach()
endif()
