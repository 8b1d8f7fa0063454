#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test preset as a laptop with other work runs it: on two cores,
# beside two processes that keep both busy, with the preset's own jobs
# and timeout.  Prints the preset's result and its ten slowest tests, each
# with its time and the share of the timeout it took: a test may take a
# quarter of it (bench/README.md).
#	tests/slowest.sh PRESET [CTEST-ARGUMENTS...]
# CORES names the two cores (default 0,1); pick two that nothing else
# keeps busy; LOG=FILE keeps ctest's whole output there.  Build the
# preset first.
set -u
cd "$(dirname "$0")/.."
preset=${1:?usage: tests/slowest.sh PRESET [CTEST-ARGUMENTS...]}
shift
cores=${CORES:-0,1}
work=$(mktemp -d)
busy=()
trap 'kill "${busy[@]}" 2> /dev/null; rm -rf "$work"' EXIT

# The timeout: a test's own (a build under qemu gives each one), or the
# preset's, as CMakePresets.json gives it.
ctest --preset "$preset" --show-only=json-v1 > "$work/tests.json" 2> /dev/null
cat > "$work/timeout.cmake" << 'END'
file(READ ${TESTS} json)
string(JSON n ERROR_VARIABLE none LENGTH "${json}" tests 0 properties)
if(n GREATER 0)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" tests 0 properties ${i} name)
    if(name STREQUAL "TIMEOUT")
      string(JSON t GET "${json}" tests 0 properties ${i} value)
      string(REGEX REPLACE "\\..*" "" t "${t}")
      message("${t}")
      return()
    endif()
  endforeach()
endif()
file(READ CMakePresets.json json)
string(JSON n LENGTH "${json}" testPresets)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${json}" testPresets ${i} name)
  if(name STREQUAL PRESET)
    string(JSON t ERROR_VARIABLE none GET "${json}" testPresets ${i} execution timeout)
    message("${t}")
  endif()
endforeach()
END
timeout=$(cmake -DPRESET="$preset" -DTESTS="$work/tests.json" -P "$work/timeout.cmake" 2>&1)
case $timeout in '' | *[!0-9]*) timeout=0 ;; esac

for i in 1 2; do
	taskset -c "$cores" sh -c 'while :; do :; done' &
	busy+=($!)
done
start=$SECONDS
taskset -c "$cores" ctest --preset "$preset" "$@" > "$work/log" 2>&1
status=$?
[ -z "${LOG:-}" ] || cp "$work/log" "$LOG"
echo "$preset: ctest status $status in $((SECONDS - start)) s, on cores $cores beside two busy processes"
grep -E '^[0-9]+% tests passed|\*\*\*(Failed|Timeout)|\(Failed\)|\(Timeout\)' "$work/log"
# "  3/120 Test  #17: NAME ......   Passed   12.34 sec"
sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' "$work/log" |
	sort -rn | head -n 10 |
	awk -v t="$timeout" '{
		printf "%8.2f s  %s", $1, $2
		if (t) printf "  (%.0f%% of %d s%s)", 100 * $1 / t, t, (4 * $1 > t ? ", past its quarter" : "")
		print ""
	}'
exit "$status"
