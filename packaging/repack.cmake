# SPDX-License-Identifier: MIT
# Run by CPack on the package it has made, before it copies it out: packs
# the same files again with the standard tool, where CPack 3.25 writes
# bytes that depend on the machine and has no setting against it.
#  - .deb: Installed-Size adds up st_size of the directories too, which
#    differs between file systems, and the modes of the ar members follow
#    the umask.  dpkg-deb -b writes the members as root, 0644, at
#    SOURCE_DATE_EPOCH, and the files sorted; Installed-Size is counted as
#    dpkg-gencontrol counts it.
#  - zip: the members come in the order the staging directory lists them,
#    with DOS times in local time and the builder's uid and gid.  Info-ZIP's
#    zip takes a sorted list, -X leaves out uid, gid and the extra times,
#    and TZ=UTC0 makes the DOS times UTC.
#  - .tar.gz: the members come in the order the staging directory lists
#    them, without their top folder.  GNU tar writes them sorted by name
#    behind it, in the ustar format that every tar reads, owned by 0:0
#    with no user or group names, and gzip -n no name or time.
# Modes and times of the files are set first: 0755 or 0644, and
# SOURCE_DATE_EPOCH (set by source_date.cmake).
cmake_minimum_required(VERSION 3.25)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set: is packaging/source_date.cmake CPACK_PROJECT_CONFIG_FILE?")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# Every file and directory under DIR, DIR too: u=rwX,go=rX, SOURCE_DATE_EPOCH.
function(normalise dir)
  run(chmod -R u=rwX,go=rX "${dir}")
  run(find "${dir}" -exec touch -h -d "@${epoch}" {} +)
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/repack")
    file(REMOVE_RECURSE "${tree}")
    run(dpkg-deb --raw-extract "${deb}" "${tree}")

    # Installed-Size in KiB: each file rounded up on its own, 1 for each
    # directory and the root.
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
    list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
    set(kib 1)
    foreach(entry IN LISTS entries)
      set(entry "${tree}/${entry}")
      if(IS_SYMLINK "${entry}")
        file(READ_SYMLINK "${entry}" target)
        string(LENGTH "${target}" size)
      elseif(IS_DIRECTORY "${entry}")
        set(size 1)
      else()
        file(SIZE "${entry}" size)
      endif()
      math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endforeach()
    file(READ "${tree}/DEBIAN/control" control)
    if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
      message(FATAL_ERROR "${deb}: no Installed-Size in its control file")
    endif()
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")

    normalise("${tree}")
    run(dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${deb}")
    file(REMOVE_RECURSE "${tree}")
  endforeach()
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  if(CMAKE_HOST_WIN32)
    message(STATUS "repack: on a Windows host the zip stays as CPack made it")
    return()
  endif()
  foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    # The one top folder, as CPack puts it in the zip.
    get_filename_component(name "${zip}" NAME_WLE)
    set(top "${CPACK_TOPLEVEL_DIRECTORY}")
    normalise("${top}/${name}")
    file(GLOB_RECURSE files RELATIVE "${top}" "${top}/${name}/*")
    list(SORT files)
    file(REMOVE "${zip}")
    run(${CMAKE_COMMAND} -E chdir "${top}" ${CMAKE_COMMAND} -E env TZ=UTC0 zip -X -D -q -9 "${zip}" ${files})
  endforeach()
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  foreach(tgz IN LISTS CPACK_PACKAGE_FILES)
    set(top "${CPACK_TOPLEVEL_DIRECTORY}")
    set(name "${CPACK_PACKAGE_FILE_NAME}")
    normalise("${top}/${name}")
    file(REMOVE "${tgz}")
    execute_process(
      COMMAND tar -C "${top}" --sort=name --format=ustar --owner=0 --group=0 --numeric-owner -cf - "${name}"
      COMMAND gzip -n -9
      OUTPUT_FILE "${tgz}" RESULTS_VARIABLE rcs ERROR_VARIABLE err)
    if(NOT rcs STREQUAL "0;0")
      file(REMOVE "${tgz}")
      message(FATAL_ERROR "tar | gzip of ${name} failed (${rcs}): ${err}")
    endif()
  endforeach()
endif()
