#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static tarball's program for MACHINE (x86_64 or aarch64): linked
# statically, asking for no loader and no shared library, and as the
# package's program, position-independent with full RELRO and BIND_NOW; it
# gives the amd64 package's program's bytes, messages and status on the
# sample, on made-up text, on the fuzzer's seeds and on no or a missing
# file, and the command-line tests pass on it.  aarch64 runs under
# qemu-aarch64, where the NEON kernel must be chosen.  On x86-64 the
# kernel is chosen as in the package on each processor of
# tests/cpu_models.sh, under qemu, and on this one: kernel_run of the
# static build, linked as the program is, against the amd64 build's.
# There the program runs all the texts, and the command-line tests on a
# Westmere and a Haswell.
#	static_test.sh MACHINE TARBALL DEB KERNEL_RUN DEB_KERNEL_RUN GEN CLI_TESTS SOURCE_DIR
set -u
machine=$1 tarball=$2 deb=$3 kernel_run=$4 deb_kernel_run=$5 gen=$6 cli_tests=$7 src=$8
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar -xzf "$tarball" -C "$work" || exit 1
prog=$(echo "$work"/bunclip-*-linux/bin/bunclip)
dpkg-deb -x "$deb" "$work/deb" || exit 1
ref=$work/deb/usr/bin/bunclip
[ -x "$prog" ] || { echo "no bin/bunclip in $(basename "$tarball")"; exit 1; }

info=$(file -b "$prog")
case $info in
*"static-pie linked"*) ;;
*) echo "the program is not linked static-pie: $info"; fail=1 ;;
esac
readelf -lW "$prog" > "$work/segments" && readelf -dW "$prog" > "$work/dynamic" || exit 1
grep -q 'Requesting program interpreter' "$work/segments" && { echo "the program asks for a loader"; fail=1; }
grep -q '(NEEDED)' "$work/dynamic" && { echo "the program needs a shared library:"; grep NEEDED "$work/dynamic"; fail=1; }
grep -q '^Elf file type is DYN' "$work/segments" || { echo "the program is not position-independent"; fail=1; }
grep -q 'GNU_RELRO' "$work/segments" || { echo "the program has no RELRO segment"; fail=1; }
grep -qE '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*NOW' "$work/dynamic" || { echo "the program is not BIND_NOW"; fail=1; }

# The texts: the sample, made-up text of two seeds, one of an odd size,
# the fuzzer's seeds and an empty file.
mkdir "$work/texts"
cp "$src/samples/minato.txt" "$src"/fuzz/corpus/* "$work/texts/"
"$gen" 3000000 > "$work/texts/made_up" && "$gen" 1000003 7 > "$work/texts/made_up_7" || exit 1
: > "$work/texts/empty"

emu=() where=
compare() {	# ARGS...: the program, under ${emu[@]}, against the package's on ARGS
	"$ref" "$@" > "$work/want.out" 2> "$work/want.err"
	local want=$?
	"${emu[@]}" "$prog" "$@" > "$work/got.out" 2> "$work/got.err"
	local got=$?
	if [ $got != $want ] || ! cmp -s "$work/want.out" "$work/got.out" || ! cmp -s "$work/want.err" "$work/got.err"; then
		echo "$where: on ${*:-no file}, status $got (the package's $want), or other bytes out or in its messages"
		return 1
	fi
}
all_texts() {
	compare || fail=1
	compare a b || fail=1
	compare "$work/texts/missing" || fail=1
	for t in "$work"/texts/*; do
		compare "$t" || fail=1
	done
}
cli() {	# the command-line tests on the program, under ${emu[@]}
	printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${emu[*]}" "$prog" > "$work/run"
	chmod +x "$work/run"
	if BUNCLIP_RUN=$work/run "$cli_tests" --gtest_brief=1 > "$work/cli.log" 2>&1; then
		echo "$where: the command-line tests pass"
	else
		cat "$work/cli.log"; echo "$where: the command-line tests fail"; fail=1
	fi
}

case $machine in
aarch64)
	emu=(qemu-aarch64) where="aarch64, under qemu"
	got=$("${emu[@]}" "$kernel_run" --list | head -n 1)
	[ "$got" = neon ] || { echo "$where: the $got kernel chosen, not neon"; fail=1; }
	echo "$where: the $got kernel chosen"
	all_texts
	cli
	;;
x86_64)
	# The processors of tests/cpu_models.sh, and this one ("").
	haswell=Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm
	for cpu in "" Westmere "$haswell" "$haswell,-bmi2" "$haswell,-abm" "$haswell,-avx2"; do
		emu=() where="x86-64, this processor"
		[ -z "$cpu" ] || emu=(qemu-x86_64 -cpu "$cpu") where="x86-64, under qemu -cpu $cpu"
		got=$("${emu[@]}" "$kernel_run" --list | head -n 1)
		want=$("${emu[@]}" "$deb_kernel_run" --list | head -n 1)
		if [ -n "$want" ] && [ "$got" = "$want" ]; then
			echo "$where: the $got kernel chosen, as in the package"
		else
			echo "$where: the $got kernel chosen, the package's $want"; fail=1
		fi
		all_texts
		case $cpu in "" | Westmere | "$haswell") cli ;; esac
	done
	;;
*)
	echo "no such machine: $machine"; exit 1 ;;
esac
[ "$fail" = 0 ] && echo "$(basename "$tarball"): static, and the package's bytes, messages and status on every text"
exit "$fail"
