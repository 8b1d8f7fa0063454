#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Where the writes of a text into a file fall: each but the last ends at a
# multiple of 64 KiB of the file, which the page cache keeps in large
# pages, when bunclip writes a new file, appends to one that holds bytes
# (>>), or follows bytes that the shell wrote first; and so whether the
# output is as long as the text, twice as long (bare LFs, which get their
# CRs) or shorter (notes, whose two-byte characters go).  Into a pipe,
# each write but the last is of whole blocks of 4096, and each read of
# the text takes at most half of what the pipe holds once bunclip has
# grown it, so that a write finds room while cat takes the one before.
# strace shows the reads and writes; the bytes are those of a run into a
# new file.  Exits 77, which the test takes for a skip, where strace may
# not trace.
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
into_pipe() {	# INPUT: runs the command in $work/cmd; each process logs to a file of its own
	local input=$1 log
	rm -f "$work"/pipe.*
	strace -ff -qq -e trace=read,write,fcntl,execve -e signal=none -o "$work/pipe" sh "$work/cmd" ||
		{ echo "$input, into a pipe: failed"; fail=1; return; }
	log=$(grep -lF "execve(\"$bunclip\"" "$work"/pipe.*)
	# Counted from the end of a line: the bytes shown may hold spaces.
	awk -v name="$input, into a pipe" '
		/^fcntl\(1, F_[GS]ETPIPE_SZ/ && $NF ~ /^[0-9]+$/ { holds = $NF }
		/^read\(3,/ && holds { n = $(NF - 2); sub(/\)$/, "", n); if (n > holds / 2) big = big " " n }
		/^write\(1,/ { n = $NF; if (last != "") bad = bad last; last = (n % 4096 ? " " n : ""); writes++ }
		END {
			if (!holds) { print name ": the size of the pipe never asked"; exit 1 }
			if (writes < 10) { print name ": only " writes " writes"; exit 1 }
			if (bad != "") { print name ": writes of part of a block:" bad; exit 1 }
			if (big != "") { print name ": reads of more than half of the " holds " bytes the pipe holds:" big; exit 1 }
			print name ": " writes " writes of whole blocks, reads of at most half of the " holds " bytes the pipe holds" }' "$log" || fail=1
	cmp -s "$work/out" "$work/want" || { echo "$input, into a pipe: the bytes differ"; fail=1; }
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
	echo "exec '$bunclip' '$in' | cat > '$work/out'" > "$work/cmd"
	into_pipe "$input"
done
exit "$fail"
