#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The build installs into a prefix and packs into a Debian package, both
# with the program, its manual pages and its papers; the packaged program
# gives the build's bytes, and lintian -I --pedantic finds nothing to
# report on a package for this machine but the one tag we keep.
#	package_test.sh BUILD_DIR [ARCH [EMULATOR...]]
# ARCH is the package's architecture when the build is for another
# machine, whose program runs through EMULATOR.
set -u
build=$(cd "$1" && pwd)
arch=${2:-}
shift $(($# < 2 ? $# : 2))
emulator=("$@")
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
for f in bin/bunclip share/man/man1/bunclip.1 share/man/ja/man1/bunclip.1 \
	share/doc/bunclip/copyright share/doc/bunclip/changelog.gz; do
	[ -f "$work/prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
"${emulator[@]}" "$work/prefix/bin/bunclip" 2> /dev/null
[ $? = 1 ] || { echo "the installed program does not run"; fail=1; }
# man finds both pages where they were installed.
if command -v man > /dev/null; then
	for lang in en ja; do
		LANG=C.UTF-8 MANPATH="$work/prefix/share/man" man -L "$lang" -P cat bunclip > "$work/man.$lang" 2> /dev/null
	done
	grep -q '^NAME' "$work/man.en" || { echo "man bunclip does not show the page"; fail=1; }
	grep -q '^名前' "$work/man.ja" || { echo "man -L ja bunclip does not show the Japanese page"; fail=1; }
fi

if ! command -v dpkg-deb > /dev/null; then
	echo "dpkg-deb is missing: the package was not built"
	exit "$fail"
fi
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb") > "$work/cpack.log" ||
	{ cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/deb/*.deb)
dpkg-deb -c "$deb" | tee "$work/contents"
for f in ./usr/bin/bunclip ./usr/share/man/man1/bunclip.1.gz ./usr/share/man/ja/man1/bunclip.1.gz \
	./usr/share/doc/bunclip/copyright ./usr/share/doc/bunclip/changelog.gz; do
	grep -q " $f\$" "$work/contents" || { echo "not in the package: $f"; fail=1; }
done
want=${arch:-$(dpkg --print-architecture)}
got=$(dpkg-deb -f "$deb" Architecture)
[ "$got" = "$want" ] || { echo "the package is for $got, not $want"; fail=1; }

# The packaged program, stripped, gives the bytes of the one the tests ran.
dpkg-deb -x "$deb" "$work/unpacked"
sample=$(dirname "$0")/../samples/minato.txt
if ! cmp -s <("${emulator[@]}" "$work/unpacked/usr/bin/bunclip" "$sample") <("${emulator[@]}" "$build/bunclip" "$sample"); then
	echo "the packaged program gives other bytes than the build's"; fail=1
fi

# A package for another machine states its C library itself: no symbol
# of the program may need a later one.
depends=$(dpkg-deb -f "$deb" Depends)
if [ -n "$arch" ] && [ -n "$depends" ]; then
	stated=$(echo "$depends" | sed -n 's/^libc6 (>= \([0-9.]*\))$/\1/p')
	needed=$(readelf -V "$work/unpacked/usr/bin/bunclip" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
	[ -n "$stated" ] && [ "$(printf '%s\n%s\n' "$needed" "$stated" | sort -V | tail -n 1)" = "$stated" ] ||
		{ echo "the package says $depends, and the program needs GLIBC_$needed"; fail=1; }
fi

# lintian, every tag shown; hardening-no-fortify-functions stays, with its
# reason in CONTRIBUTING.md (Packaging).  A build without the hardening
# flags (the sanitizer build, a static build for another machine) may have
# every hardening tag, and a static one is no package to check.
allowed=': hardening-no-fortify-functions '
[ "${BUNCLIP_HARDENED:-}" = 1 ] || allowed=': hardening-'
if [ -n "$arch" ] && [ -z "$depends" ]; then
	echo "lintian: not run on a static build for another machine"
elif command -v lintian > /dev/null; then
	lintian -I --pedantic "$deb" > "$work/lintian" 2>&1
	cat "$work/lintian"
	if grep -E '^[EWIPX]: ' "$work/lintian" | grep -v -- "$allowed" > /dev/null; then
		echo "lintian finds more to report"; fail=1
	else
		echo "lintian -I --pedantic: nothing else to report"
	fi
else
	echo "lintian is missing: the package was not checked"
fi
[ "$fail" = 0 ] && echo "install and package: ok"
exit "$fail"
