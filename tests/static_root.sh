#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static tarball's program for MACHINE in a root that holds nothing
# but it: no loader, no C library, no /dev, /proc or /etc.  On aarch64 the
# root holds qemu-aarch64-static too (Debian's qemu-user-static), itself
# static, to run it.  There, alone, it shows the help screen, and the
# message for a file that does not open, with the status and the bytes of
# the amd64 package's program; with the texts put in beside it, it gives
# that program's bytes on each.  The package's program for MACHINE, linked
# dynamically, does not start in the same root: so the root really lacks
# what such a program needs.  chroot needs root: status 77 elsewhere.
#	static_root.sh MACHINE TARBALL DEB MACHINE_DEB GEN SOURCE_DIR
set -u
machine=$1 tarball=$2 deb=$3 machine_deb=$4 gen=$5 src=$6
[ "$(id -u)" = 0 ] || { echo "chroot needs root: skipped"; exit 77; }
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tar -xzf "$tarball" -C "$work" || exit 1
prog=$(echo "$work"/bunclip-*-linux/bin/bunclip)
dpkg-deb -x "$deb" "$work/deb" && dpkg-deb -x "$machine_deb" "$work/machine_deb" || exit 1
ref=$work/deb/usr/bin/bunclip
root=$work/root
mkdir "$root"
cp "$prog" "$root/bunclip"
inside=(chroot "$root")
if [ "$machine" = aarch64 ]; then
	qemu=$(command -v qemu-aarch64-static) || { echo "qemu-aarch64-static is missing: install qemu-user-static"; exit 1; }
	cp "$qemu" "$root/"
	inside+=(/qemu-aarch64-static)
fi
(cd "$root" && find . | LC_ALL=C sort) > "$work/held"
echo "the root holds:" $(cat "$work/held")

compare() {	# INSIDE OUTSIDE: the program in the root on INSIDE, the package's on OUTSIDE
	"${inside[@]}" /bunclip ${1:+"$1"} > "$work/got.out" 2> "$work/got.err"
	local got=$?
	if [ $got = 125 ]; then
		cat "$work/got.err"; echo "chroot is refused here: skipped"; exit 77
	fi
	"$ref" ${2:+"$2"} > "$work/want.out" 2> "$work/want.err"
	local want=$?
	if [ $got != $want ] || ! cmp -s "$work/want.out" "$work/got.out" || ! cmp -s "$work/want.err" "$work/got.err"; then
		echo "in the root, on ${1:-no file}: status $got (the package's $want), or other bytes out or in its messages"
		head -c 300 "$work/got.err"; fail=1
	fi
}
compare
compare /missing.txt "$work/missing.txt"

# The package's program, linked dynamically, in the same root.
cp "$work/machine_deb/usr/bin/bunclip" "$root/dynamic"
"${inside[@]}" /dynamic > /dev/null 2> "$work/dynamic.err"
st=$?
"$ref" 2> "$work/help"
if [ $st = 1 ] && cmp -s "$work/help" "$work/dynamic.err"; then
	echo "the package's program runs in the root too: the root is not empty"; fail=1
else
	echo "the package's program does not start in the root (status $st): $(head -n 1 "$work/dynamic.err")"
fi
rm "$root/dynamic"

# The texts, beside it.
mkdir "$root/texts"
cp "$src/samples/minato.txt" "$src"/fuzz/corpus/* "$root/texts/"
"$gen" 3000000 > "$root/texts/made_up" || exit 1
: > "$root/texts/empty"
for t in "$root"/texts/*; do
	compare "/texts/${t##*/}" "$t"
done
[ "$fail" = 0 ] && echo "$(basename "$tarball"): the program runs in a root of its own and gives the package's bytes"
exit "$fail"
