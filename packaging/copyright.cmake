# SPDX-License-Identifier: MIT
# Writes Debian's machine-readable copyright file from LICENSE: its
# copyright line, then the license text as the Expat license.
#	cmake -DIN=LICENSE -DOUT=copyright -DNAME=bunclip -P copyright.cmake
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(holder "")
set(text "")
set(started FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)")
    set(holder "${CMAKE_MATCH_1}")
    set(started TRUE)
  elseif(started AND NOT (text STREQUAL "" AND line STREQUAL ""))
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endif()
endforeach()
if(holder STREQUAL "")
  message(FATAL_ERROR "${IN}: no copyright line")
endif()
file(WRITE "${OUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${text}")
