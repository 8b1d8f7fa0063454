#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that the fuzz target reaches the block pass of every kernel: it
# builds the target with clang's source coverage, fuzzes for SECONDS
# (default 90) from fuzz/corpus, and prints, for each kernel this machine
# runs, how often its classifier looked at a block, how often its pass
# ran, took a block by the rules (take_block) and edited one, and how
# often its pass over the explanatory block ran.
#
#	fuzz/coverage.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-90}
build=$top/build-fuzz-coverage
cd "$top"
cmake --preset fuzz-coverage > /dev/null
cmake --build --preset fuzz-coverage --target fuzz_filter kernel_run > /dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
LLVM_PROFILE_FILE="$work/fuzz-%p.profraw" "$build/fuzz_filter" -max_total_time="$secs" \
	"$work/corpus" fuzz/corpus > "$work/log" 2>&1 || { tail -n 40 "$work/log"; exit 1; }
grep -E '^Done' "$work/log"
llvm-profdata merge -sparse -o "$work/all.profdata" "$work"/fuzz-*.profraw
llvm-cov export -format=text -instr-profile="$work/all.profdata" "$build/fuzz_filter" > "$work/cov.json"

perl -MJSON::PP -e '
	local $/;
	open(my $in, "<", $ARGV[0]) or die;
	my $cov = decode_json(<$in>);
	print "$_->{name}\t$_->{count}\n" for @{$cov->{data}[0]{functions}};' "$work/cov.json" | c++filt > "$work/functions"

# Each kernel's functions are in a namespace of its own.
count() {	# NAMESPACE FUNCTION: its calls, not those of the lambdas in it
	awk -F'\t' -v f="::$1::$2" 'index($1, f) && !index($1, "{lambda") { s += $2 } END { print s + 0 }' "$work/functions"
}
printf "%-8s %12s %12s %12s %12s %12s\n" kernel classify pass take_block edit skip
for kernel in $("$build/kernel_run" --list); do
	looks=$(($(count "$kernel" 'ops::look(') + $(count "$kernel" 'ops::classify(')))
	printf "%-8s %12s %12s %12s %12s %12s\n" "$kernel" "$looks" \
		"$(count "$kernel" 'pass<')" "$(count "$kernel" 'take_block<')" "$(count "$kernel" 'ops::edit(')" \
		"$(count "$kernel" 'skip<')"
done
