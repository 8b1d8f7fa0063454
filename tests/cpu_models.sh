#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The x86-64 build on the processors each of its kernels is for, under
# qemu: the kernel chosen must be the one for the processor, and the
# program and the tests run there.  On a Westmere (no AVX, BMI or LZCNT)
# the SSE2 kernel is the best; on a Haswell the AVX2 kernel; on a Haswell
# without BMI2, LZCNT or AVX2 the SSE2 kernel again.  (Without BMI1 alone,
# which no processor is, the C library's own string functions stop.)  The
# tests run the kernel chosen.
# qemu runs no AVX-512, which the tests of the build's own machine cover
# where it has it.  An instruction of the AVX2 or AVX-512 kernels that
# leaked out of their target regions into the path that every processor
# takes ends the run with SIGILL, or gives wrong bytes where BMI's and
# LZCNT's take the older meaning of their encodings.
#	cpu_models.sh BUILD
set -u
build=$(realpath "$1")
command -v qemu-x86_64 > /dev/null || { echo "qemu-x86_64 is missing: install qemu-user"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A Haswell less what qemu's TCG does not emulate, which it would warn of
# on every start.
haswell=Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm
# MODEL KERNEL, and whether the program and the tests run there, or only
# the choice of kernel is checked.
models=(
	"Westmere sse2 all"
	"$haswell avx2 all"
	"$haswell,-bmi2 sse2 choice"
	"$haswell,-abm sse2 choice"
	"$haswell,-avx2 sse2 choice"
)
unit='Kernels.*:Rules/*:Filter.*:TextIn.*:Reading/*:TextOut.*:Equivalence.EndOfTheBlockPass:Equivalence.ReadsThatEndInACr:Equivalence.BareLf*:Equivalence.File*:Equivalence.DenseShapesAtEveryOffset'
# Each model in a job of its own, side by side; each says how it went.
model() {	# CPU KERNEL WHAT
	local cpu=$1 want=$2 what=$3 qemu=(qemu-x86_64 -cpu "$1") got filter log=$work/$BASHPID
	got=$("${qemu[@]}" "$build/kernel_run" --list | head -n 1)
	[ "$got" = "$want" ] || { echo "$cpu: the $got kernel chosen, not $want"; return 1; }
	filter='Kernels.TheBestThatRunsHere'
	[ "$what" = choice ] || filter=$unit
	BUNCLIP_KERNEL=$want "${qemu[@]}" "$build/tests/unit_tests" --gtest_brief=1 --gtest_filter="$filter" > "$log" 2>&1 ||
		{ cat "$log"; echo "$cpu: the tests fail"; return 1; }
	if [ "$what" = all ]; then
		# The command-line tests start the program through this.
		printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${qemu[*]}" "$build/bunclip" > "$log.run"
		chmod +x "$log.run"
		BUNCLIP_RUN=$log.run "$build/tests/cli_tests" --gtest_brief=1 > "$log" 2>&1 ||
			{ cat "$log"; echo "$cpu: the program fails"; return 1; }
	fi
	echo "$cpu: the $want kernel chosen, and the $([ "$what" = all ] && echo tests pass || echo choice checked)"
}
jobs=()
for m in "${models[@]}"; do
	read -r cpu want what <<< "$m"
	model "$cpu" "$want" "$what" &
	jobs+=($!)
done
fail=0
for j in "${jobs[@]}"; do
	wait "$j" || fail=1
done
exit $fail
