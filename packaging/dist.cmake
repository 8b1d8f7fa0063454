# SPDX-License-Identifier: MIT
# Writes the source tarball: the files of the last commit under one folder.
# git archive gives every member the commit's time; the settings that
# would change its bytes (tar.umask, line ends) are pinned: the members
# are 0644, and 0755 where git has them executable, and lines end as
# committed.  gzip -n writes no name or time, and its bytes do not depend on
# the git version's own compressor.  Written under another name first, so
# that a failure leaves no tarball behind.
#	cmake -DSRC=source_dir -DPREFIX=bunclip-1.10/ -DOUT=bunclip-1.10.tar.gz -P dist.cmake
set(part "${OUT}.part")
execute_process(
  COMMAND git -C "${SRC}" -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf
    archive --format=tar "--prefix=${PREFIX}" HEAD
  COMMAND gzip -n -9
  OUTPUT_FILE "${part}" RESULTS_VARIABLE rcs ERROR_VARIABLE err)
if(NOT rcs STREQUAL "0;0")
  file(REMOVE "${part}")
  message(FATAL_ERROR "dist: git archive | gzip failed (${rcs}): ${err}")
endif()
file(RENAME "${part}" "${OUT}")
