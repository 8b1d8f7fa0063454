#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that the fuzz target reaches the block pass of every kernel: it
# builds the target with clang's source coverage, fuzzes for SECONDS
# (default 90) from fuzz/corpus, and prints, for each kernel this machine
# runs, how often its classifier, its block loop and the loop's CR LF
# give-back ran, and the AVX-512 kernel's edit_block.
#
#	fuzz/coverage.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-90}
build=$top/build-fuzz-coverage
cd "$top"
cmake --preset fuzz-coverage > /dev/null
cmake --build --preset fuzz-coverage > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
LLVM_PROFILE_FILE="$work/fuzz-%p.profraw" "$build/fuzz_filter" -max_total_time="$secs" \
	"$work/corpus" fuzz/corpus > "$work/log" 2>&1 || { tail -n 40 "$work/log"; exit 1; }
grep -E '^Done' "$work/log"
llvm-profdata merge -sparse -o "$work/all.profdata" "$work"/fuzz-*.profraw
llvm-cov export -format=text -instr-profile="$work/all.profdata" "$build/fuzz_filter" > "$work/cov.json"

# The give-back is the line that takes the CR back.
giveback=$(grep -n 'int back = ' src/filter.cpp | cut -d: -f1)
perl -MJSON::PP -e '
	my ($file, $line) = @ARGV;
	local $/;
	open(my $in, "<", $file) or die;
	my $cov = decode_json(<$in>);
	for my $f (@{$cov->{data}[0]{functions}}) {
		my $back = 0;
		for my $r (@{$f->{regions}}) {
			$back = $r->[4] if $r->[0] == $line && $r->[4] > $back;
		}
		print "$f->{name}\t$f->{count}\t$back\n";
	}' "$work/cov.json" "$giveback" | c++filt > "$work/functions"

# Each kernel's functions, by the template argument that names it.
printf "%-8s %14s %14s %14s %14s\n" kernel classify_block "block loop" "CR LF give-back" edit_block
for k in 0:plain 1:sse2 2:avx2 3:avx512; do
	n=${k%%:*} name=${k#*:}
	classify=$(awk -F'\t' -v n="$n" 'index($1, " classify_block<(filter_form)" n ">(") { s += $2 } END { print s + 0 }' "$work/functions")
	loop=$(awk -F'\t' -v n="$n" 'index($1, " blocks<(filter_form)" n ">(") { s += $2; b += $3 } END { print s + 0, b + 0 }' "$work/functions")
	edit=-
	[ "$name" != avx512 ] || edit=$(awk -F'\t' 'index($1, ":edit_block(") { s += $2 } END { print s + 0 }' "$work/functions")
	printf "%-8s %14s %14s %14s %14s\n" "$name" "$classify" ${loop% *} ${loop#* } "$edit"
done
