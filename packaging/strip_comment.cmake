# SPDX-License-Identifier: MIT
# Run by CPack on the staged files before it packs them: the program loses
# its .comment section, the compilers' names and versions, as Debian's
# dh_strip removes it; the static tarball's too.  CPack has stripped the
# symbols already.
if(CPACK_GENERATOR STREQUAL "DEB" OR CPACK_GENERATOR STREQUAL "TGZ")
  # The .deb installs under /usr, the static tarball has bin/ at its top.
  file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*" "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_BUNCLIP_STRIP}" --remove-section=.comment "${program}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${CPACK_BUNCLIP_STRIP} --remove-section=.comment ${program} failed")
    endif()
  endforeach()
endif()
