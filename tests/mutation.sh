#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Breaks the fast path and the streams on purpose, one small change at a
# time, and runs the tests after each: every break that changes the
# output must fail one.  The breaks are in tests/mutants.txt, each an
# exact text of a file and what it becomes; a text that is not found once
# is an error, so that a break the code has outgrown is reported, not
# skipped.  A break marked equivalent cannot change the output: it is
# listed with its reason and not counted.  A break that a static_assert
# catches is marked with the assert's message: its build must fail with
# that message, and it counts as killed.  A break for another machine
# ("machine aarch64", "machine i686") is built for it and tested there:
# under qemu, or natively where this kernel runs 32-bit x86 programs; a
# break of the Windows build ("machine mingw"), with MinGW-w64, and tested
# under Wine by the Windows tests of a build for this machine.
# Works on a copy of the tree.
#
#	tests/mutation.sh [--sample] [NAME-PATTERN]
#
# --sample runs only the breaks marked for CI (a * after the @).  A
# pattern runs only the breaks whose names match it (grep -E).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sample=0
[ "${1:-}" != --sample ] || { sample=1; shift; }
pattern=${1:-}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree as it stands, built once for this machine; for another, once
# its first break comes.
git -C "$top" ls-files -z | (cd "$top" && xargs -0 cp --parents -t "$work")
configure() {	# MACHINE
	local dir=$work/build-$1 toolchain=()
	[ -d "$dir" ] && return 0
	if [ "$1" = mingw ]; then
		cmake -S "$work" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
			-DCMAKE_TOOLCHAIN_FILE="$work/cmake/mingw-w64-x86_64.cmake" > "$work/configure.log" 2>&1 &&
			cmake -S "$work" -B "$work/build-wine" -DCMAKE_BUILD_TYPE=Release \
				-DBUNCLIP_WINDOWS_EXE="$dir/bunclip.exe" >> "$work/configure.log" 2>&1 ||
			{ cat "$work/configure.log"; return 1; }
		return 0
	fi
	[ "$1" = here ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$work/cmake/$1-linux-gnu.cmake")
	cmake -S "$work" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUNCLIP_WINDOWS_EXE= "${toolchain[@]}" \
		> "$work/configure.log" 2>&1 || { cat "$work/configure.log"; return 1; }
	# The tests' iconv loads its CP932 module from that machine's C
	# library: the one its preset unpacked, or a new one.  The i686 build
	# runs natively or under qemu-i386, as its configure finds
	# (CONTRIBUTING.md, Platforms).
	local arch libc
	case $1 in
	aarch64) arch=arm64 ;;
	i686) arch=i386 ;;
	*) return 0 ;;
	esac
	libc=$top/build-$1/libc
	[ -d "$libc/usr/lib" ] || libc=$dir/libc
	"$top/tests/unpack_libc.sh" "$arch" "$libc" > /dev/null || return 1
	case $1 in
	aarch64) echo "QEMU_LD_PREFIX=$libc" ;;
	i686) echo "GCONV_PATH=$libc/usr/lib/i386-linux-gnu/gconv LD_LIBRARY_PATH=$libc/lib/i386-linux-gnu" ;;
	esac > "$dir/test_env"
}
# unit_tests runs the plain kernel too: unit_tests_plain, the build
# without SIMD, adds nothing here.
targets="bunclip aozora_gen unit_tests cli_tests"
build() {	# MACHINE
	if [ "$1" = mingw ]; then
		cmake --build "$work/build-mingw" -j "$jobs" --target bunclip > "$work/build.log" 2>&1 &&
			cmake --build "$work/build-wine" -j "$jobs" --target bunclip aozora_gen cli_tests >> "$work/build.log" 2>&1
		return
	fi
	cmake --build "$work/build-$1" -j "$jobs" --target $targets > "$work/build.log" 2>&1
}
# The tests of the program's bytes: the unit, equivalence and command-line
# tests, and where the writes fall.  The random inputs take longest, and
# run once the others have passed.
slow='Equivalence/(ShortInputsInEverySplit|EachMarkAtEachOffset|LongerInputsInManySplits|SparseMarksInLongRuns)\.'
tests() {	# MACHINE
	# The zip's test packs the same program: its bytes are the others'.
	if [ "$1" = mingw ]; then
		ctest --test-dir "$work/build-wine" -L wine -E '^wine\.zip$' -j "$jobs" --timeout 120 --repeat until-pass:2 \
			--stop-on-failure > "$work/test.log" 2>&1
		return
	fi
	local dir=$work/build-$1 vars=()
	[ -f "$dir/test_env" ] && read -r -a vars < "$dir/test_env"
	# A break may make a test loop for ever: it fails at the test presets'
	# timeout, which a build under qemu gives its tests itself (600 s).
	local run=(env "${vars[@]}" ctest --test-dir "$dir" -j "$jobs" --timeout 120 --stop-on-failure)
	"${run[@]}" -E "^(plain\.|unit_tests_plain|manual_page|readme|install_and_package|generator|every_test)|$slow" > "$work/test.log" 2>&1 &&
		"${run[@]}" -R "^$slow" -E '^plain\.' >> "$work/test.log" 2>&1
}
configure here && build here || { tail -n 30 "$work/build.log"; exit 1; }
# The tests must pass before any break; CI has just run them, and its
# sample leaves that out.
if [ $sample = 0 ] && ! tests here; then
	echo "mutation: the tests fail before any break"; grep -E 'Failed|Timeout' "$work/test.log"; exit 1
fi

# Mutants as records: NAME, FILE, OLD, NEW, EQUIVALENT-REASON, SAMPLE,
# MACHINE, ASSERT-MESSAGE, each field ending in a NUL.
perl -e '
	my ($name, $file, $old, $new, $eq, $sample, $machine, $assert);
	sub flush { print join("\0", $name, $file, $old, $new, $eq, $sample, $machine, $assert), "\0" if defined $name; }
	while (my $l = <STDIN>) {
		chomp $l;
		next if $l =~ /^#/ || $l eq "";
		if ($l =~ /^@(\*?) (.*)/) { flush(); ($name, $sample, $file, $old, $new, $eq, $machine, $assert) = ($2, $1 ? 1 : 0, "", "", "", "", "here", ""); }
		elsif ($l =~ /^file (.*)/) { $file = $1; }
		elsif ($l =~ /^machine (.*)/) { $machine = $1; }
		elsif ($l =~ /^- ?(.*)/) { $old .= "$1\n"; }
		elsif ($l =~ /^\+ ?(.*)/) { $new .= "$1\n"; }
		elsif ($l =~ /^equivalent: (.*)/) { $eq = $1; }
		elsif ($l =~ /^caught by: (.*)/) { $assert = $1; }
		else { die "mutants.txt: line $.: $l\n"; }
	}
	flush();' < "$top/tests/mutants.txt" > "$work/mutants" || exit 1

killed=0 total=0 broken=0
equivalents=()
while IFS= read -r -d '' name && IFS= read -r -d '' file && IFS= read -r -d '' old &&
	IFS= read -r -d '' new && IFS= read -r -d '' eq && IFS= read -r -d '' marked &&
	IFS= read -r -d '' machine && IFS= read -r -d '' assert; do
	[ $sample = 0 ] || [ "$marked" = 1 ] || continue
	[ -z "$pattern" ] || printf '%s\n' "$name" | grep -Eq -- "$pattern" || continue
	[ $sample = 0 ] || [ -z "$eq" ] || continue
	cp "$work/$file" "$work/pristine"
	if ! OLD=$old NEW=$new perl -0777 -i -pe '
		my $n = () = /\Q$ENV{OLD}\E/g;
		die "found $n times\n" if $n != 1;
		s/\Q$ENV{OLD}\E/$ENV{NEW}/;' "$work/$file" 2> "$work/apply.log"; then
		echo "DOES NOT APPLY: $name ($file: $(cat "$work/apply.log"))"
		broken=$((broken + 1))
		continue
	fi
	if ! configure "$machine"; then
		echo "DOES NOT CONFIGURE: $name"
		broken=$((broken + 1))
	elif ! build "$machine"; then
		if [ -n "$assert" ] && grep -qF -- "$assert" "$work/build.log"; then
			total=$((total + 1)) killed=$((killed + 1))
			echo "killed: $name (by the build: $assert)"
		else
			echo "DOES NOT BUILD: $name"
			grep -m 3 -E 'error' "$work/build.log"
			broken=$((broken + 1))
		fi
	elif [ -n "$assert" ]; then
		echo "BUILDS, though a static_assert should catch it: $name"
		broken=$((broken + 1))
	elif tests "$machine"; then
		if [ -n "$eq" ]; then
			equivalents+=("$name: $eq")
			echo "equivalent: $name"
		else
			total=$((total + 1))
			echo "SURVIVED: $name"
		fi
	else
		by=$(grep -m 1 -E '\*\*\*(Failed|Timeout|Exception)|Failed ' "$work/test.log" | sed 's/.*Test *#[0-9]*: *//; s/ \.\.\..*//')
		if [ -n "$eq" ]; then
			echo "KILLED, though marked equivalent: $name (by $by)"
			broken=$((broken + 1))
		else
			total=$((total + 1)) killed=$((killed + 1))
			echo "killed: $name (by $by)"
		fi
	fi
	cp "$work/pristine" "$work/$file"
done < "$work/mutants"

if [ ${#equivalents[@]} -gt 0 ]; then
	echo "equivalent breaks, not counted:"
	printf '  %s\n' "${equivalents[@]}"
fi
[ $broken = 0 ] || echo "mutation: $broken breaks do not apply, do not build as marked, or are not equivalent"
echo "mutation: $killed of $total killed"
[ $killed = $total ] && [ $broken = 0 ]
