#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where the writes of a text into a file fall: each but the last ends at a
# multiple of 64 KiB of the file, which the page cache keeps in large
# pages, when bunclip writes a new file, appends to one that holds bytes
# (>>), or follows bytes that the shell wrote first.  strace shows the
# writes; the bytes are those of a run into a new file.  Exits 77, which
# the test takes for a skip, where strace may not trace.
#	write_grid.sh BUNCLIP AOZORA_GEN
set -u
bunclip=$1 gen=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v strace > /dev/null || { echo "strace is missing: install strace"; exit 1; }
strace -qq -o /dev/null true 2> "$work/err" || { echo "strace cannot trace here:"; cat "$work/err"; exit 77; }
# A sanitizer build: LeakSanitizer does not run under ptrace.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
"$gen" 1500000 > "$work/in.txt"
"$bunclip" "$work/in.txt" > "$work/want" || exit 1
fail=0
check() {	# NAME BYTES-BEFORE: runs the command in $work/cmd
	local name=$1 before=$2
	strace -qq -e trace=write,execve -e signal=none -o "$work/log" sh "$work/cmd" || { echo "$name: failed"; fail=1; return; }
	# Only bunclip's writes to its standard output count, after the shell's.
	awk -v at="$before" -v name="$name" -v bunclip="$bunclip" '
		/^execve\(/ { started = index($0, "\"" bunclip "\"") > 0 }
		started && /^write\(1,/ { n = $NF; at += n; if (last != "") bad = bad last; last = (at % 65536 ? " " at : ""); writes++ }
		END {
			if (writes < 10) { print name ": only " writes " writes"; exit 1 }
			if (bad != "") { print name ": writes end off the 64 KiB grid, at" bad; exit 1 }
			print name ": " writes " writes, each but the last ending at a multiple of 65536" }' "$work/log" || fail=1
	tail -c +$((before + 1)) "$work/out" | cmp -s - "$work/want" || { echo "$name: the bytes differ"; fail=1; }
}
echo "exec '$bunclip' '$work/in.txt' > '$work/out'" > "$work/cmd"
check "a new file" 0
printf 12345678 > "$work/out"
echo "exec '$bunclip' '$work/in.txt' >> '$work/out'" > "$work/cmd"
check "appended after 8 bytes" 8
echo "{ printf abc; exec '$bunclip' '$work/in.txt'; } > '$work/out'" > "$work/cmd"
check "after 3 bytes of the shell's" 3
exit "$fail"
