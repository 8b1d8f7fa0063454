#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The POSIX build and the Windows build (run by a command such as a Wine
# wrapper) give the same bytes on
# the same inputs: the sample, generated texts, and CR LF pairs, 0x1A and
# lone CRs placed on every block boundary of either build's streams.
#	same_bytes.sh NATIVE WINDOWS_RUN AOZORA_GEN SAMPLE
set -u
native=$(realpath "$1") exe=$(realpath "$2") gen=$(realpath "$3") sample=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cp "$sample" sample.txt
"$gen" 3000000 1 > gen_3m.txt
"$gen" 200000 2 | tr -d '\r' > gen_bare_lf.txt
# Lines of every length from 0 to 96, so that CR LF falls on every offset.
awk 'BEGIN { for (i = 0; i < 40000; i++) { s = ""; for (j = 0; j < i % 97; j++) s = s "x"; printf "%s\r\n", s } }' > lengths.txt
# A CR LF, a lone CR, a 0x1A and a lead byte at the end of each 4096-byte
# block of the runtime and of the 65536-byte reads.
for k in 4095 4096 8191 8192 65535 65536 65537 131071; do
	head -c "$k" gen_3m.txt | tr -d '\r\n' > "pre_$k"
	{ cat "pre_$k"; printf '\r\nafter\r\n'; } > "crlf_at_$k.txt"
	{ cat "pre_$k"; printf '\rz\r'; } > "cr_at_$k.txt"
	{ cat "pre_$k"; printf '\r\x1a' ; cat sample.txt; } > "ctrl_z_at_$k.txt"
	{ cat "pre_$k"; printf '\x81'; } > "lead_at_$k.txt"
	rm "pre_$k"
done

fail=0 n=0 bytes=0
for f in *.txt; do
	"$native" "$f" > "$f.posix" 2>&1
	a=$?
	"$exe" "$f" > "$f.windows" 2>&1
	b=$?
	n=$((n + 1)) bytes=$((bytes + $(stat -c %s "$f")))
	if [ "$a" != "$b" ] || ! cmp -s "$f.posix" "$f.windows"; then
		echo "differ: $f (status $a and $b)"; cmp "$f.posix" "$f.windows" | head -n 1
		fail=1
	fi
done
echo "$n inputs, $bytes bytes: $([ $fail = 0 ] && echo same bytes from both builds || echo DIFFERENT)"
exit $fail
