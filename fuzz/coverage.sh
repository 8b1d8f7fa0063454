#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that the fuzz target reaches the block pass of every kernel: it
# builds the target with clang's source coverage, fuzzes for SECONDS
# (default 90) from fuzz/corpus, and prints, for each kernel this machine
# runs, how often its classifier and its block loop ran, how often the
# loop gave a CR LF back, and how often the AVX-512 kernel's edit_block
# ran.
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
giveback=$(grep -n 'int back = ' src/block_pass.h | cut -d: -f1)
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

# Each kernel's functions are in a namespace of its own.
count() {	# NAMESPACE FUNCTION [FIELD]
	awk -F'\t' -v f="::$1::$2" -v n="${3:-2}" 'index($1, f) { s += $n } END { print s + 0 }' "$work/functions"
}
printf "%-8s %14s %14s %16s %14s\n" kernel classify "block loop" "CR LF give-back" edit_block
for kernel in plain sse2 avx2 avx512; do
	classify=$(count "$kernel" classify)
	[ "$kernel" = avx512 ] || classify=$(count "$kernel" ops::classify)
	edit=-
	[ "$kernel" != avx512 ] || edit=$(count avx512 'edit_block(')
	printf "%-8s %14s %14s %16s %14s\n" "$kernel" "$classify" "$(count "$kernel" 'pass')" \
		"$(count "$kernel" 'give_back(' 3)" "$edit"
done
