#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build on an x86-64 processor without AVX, BMI or LZCNT (Westmere,
# under qemu): there the SSE2 kernel is the best, and the program and the
# tests run.  An instruction of the AVX2 or AVX-512 kernels that leaked out
# of their target regions into the path that every processor takes ends
# the run with SIGILL, or gives wrong bytes where BMI's and LZCNT's take
# the older meaning of their encodings.
#	old_cpu.sh BUILD
set -u
build=$(realpath "$1")
qemu=(qemu-x86_64 -cpu "${CPU:-Westmere}")
command -v qemu-x86_64 > /dev/null || { echo "qemu-x86_64 is missing: install qemu-user"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
if "${qemu[@]}" "$build/kernel_run" avx2 /dev/null 2> /dev/null; then
	echo "the AVX2 kernel runs on ${qemu[2]}"; fail=1
fi
"${qemu[@]}" "$build/kernel_run" sse2 /dev/null || { echo "the SSE2 kernel does not run"; fail=1; }
"${qemu[@]}" "$build/tests/unit_tests" --gtest_brief=1 \
	--gtest_filter='Kernels.*:Rules/*:Filter.*:TextIn.*:Reading/*:TextOut.*:Equivalence.EndOfTheBlockPass:Equivalence.ReadsThatEndInACr:Equivalence.BareLf*:Equivalence.File*' ||
	fail=1
# The command-line tests start the program through this.
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "${qemu[*]}" "$build/bunclip" > "$work/bunclip"
chmod +x "$work/bunclip"
BUNCLIP_RUN=$work/bunclip "$build/tests/cli_tests" --gtest_brief=1 || fail=1
[ $fail = 0 ] && echo "${qemu[2]}: the SSE2 kernel chosen, and the tests pass"
exit $fail
