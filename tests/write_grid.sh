#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where the writes of a text into a file fall: each but the last ends at a
# multiple of 64 KiB of the file, which the page cache keeps in large
# pages, when bunclip writes a new file, appends to one that holds bytes
# (>>), or follows bytes that the shell wrote first; and so whether the
# output is as long as the text, twice as long (bare LFs, which get their
# CRs) or shorter (notes, whose two-byte characters go).  strace shows the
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

"$gen" 1500000 > "$work/text"
yes a | head -c 2000000 > "$work/letter_lines"
yes '' | head -c 2000000 > "$work/blank_lines"
yes -- - | head -c 2000000 > "$work/hyphen_lines"
{ printf '\201\155'; yes "$(printf '\202\240')" | head -c 2000000; } > "$work/open_note"
yes "$(printf '\201\155abc\201\156')" | head -c 2000000 > "$work/short_notes"

fail=0
check() {	# INPUT NAME BYTES-BEFORE: runs the command in $work/cmd
	local input=$1 name=$2 before=$3
	strace -qq -e trace=write,execve -e signal=none -o "$work/log" sh "$work/cmd" ||
		{ echo "$input, $name: failed"; fail=1; return; }
	# Only bunclip's writes to its standard output count, after the shell's.
	awk -v at="$before" -v name="$input, $name" -v bunclip="$bunclip" '
		/^execve\(/ { started = index($0, "\"" bunclip "\"") > 0 }
		started && /^write\(1,/ { n = $NF; at += n; if (last != "") bad = bad last; last = (at % 65536 ? " " at : ""); writes++ }
		END {
			if (writes < 10) { print name ": only " writes " writes"; exit 1 }
			if (bad != "") { print name ": writes end off the 64 KiB grid, at" bad; exit 1 }
			print name ": " writes " writes, each but the last ending at a multiple of 65536" }' "$work/log" || fail=1
	tail -c +$((before + 1)) "$work/out" | cmp -s - "$work/want" ||
		{ echo "$input, $name: the bytes differ"; fail=1; }
}
for input in text letter_lines blank_lines hyphen_lines open_note short_notes; do
	in=$work/$input
	"$bunclip" "$in" > "$work/want" || exit 1
	echo "exec '$bunclip' '$in' > '$work/out'" > "$work/cmd"
	check "$input" "a new file" 0
	for before in 8 40000; do
		head -c "$before" "$work/text" > "$work/out"
		echo "exec '$bunclip' '$in' >> '$work/out'" > "$work/cmd"
		check "$input" "appended after $before bytes" "$before"
	done
	echo "{ printf abc; exec '$bunclip' '$in'; } > '$work/out'" > "$work/cmd"
	check "$input" "after 3 bytes of the shell's" 3
done
exit "$fail"
