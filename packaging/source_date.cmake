# SPDX-License-Identifier: MIT
# Read by cpack before each package it makes: every time in the packages
# is SOURCE_DATE_EPOCH.  When it is not set, it is the time of the last
# commit, or, where there is no commit to ask (an unpacked source
# tarball), midnight UTC of the newest release's date in CHANGELOG.md.
# CPack's generators, the strip of the .exe and repack.cmake all take it
# from the environment.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: $ENV{SOURCE_DATE_EPOCH}")
  endif()
  return()
endif()

set(src "${CPACK_BUNCLIP_SOURCE_DIR}")
if(EXISTS "${src}/.git")
  execute_process(COMMAND git -C "${src}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch ERROR_VARIABLE err RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the time of the last commit is wanted for the packages, but git log failed "
      "in ${src}: ${rc} ${err}; set SOURCE_DATE_EPOCH instead")
  endif()
else()
  file(STRINGS "${src}/CHANGELOG.md" releases ENCODING UTF-8
    REGEX "^## \\[[^]]+\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
  list(LENGTH releases n)
  if(n EQUAL 0)
    message(FATAL_ERROR "${src}/CHANGELOG.md names no release with a date; set SOURCE_DATE_EPOCH instead")
  endif()
  # The newest comes first.
  list(GET releases 0 newest)
  string(REGEX MATCH "([0-9]+)-([0-9]+)-([0-9]+)$" date "${newest}")
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2} + 0")
  math(EXPR d "${CMAKE_MATCH_3} + 0")
  # Days since 1970-01-01 in the proleptic Gregorian calendar, counting
  # the years from March so that the leap day comes last.
  if(m LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR days "365 * ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * ${m} + 2) / 5 + ${d} - 1 - 719468")
  math(EXPR epoch "${days} * 86400")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
