#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Unpacks Debian's C library of another machine into DIR, for the cross
# builds' tests: their iconv loads its CP932 module from there.  Installing
# libc6:ARCH itself could replace this machine's own C library.
#	unpack_libc.sh ARCH DIR	# ARCH as Debian names it: i386, s390x
set -eu
arch=$1 dir=$2
[ -d "$dir/usr/lib" ] && exit 0
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Package lists may be older than the mirror: then once more after an update.
(cd "$tmp" && apt-get download -q "libc6:$arch" 2> /dev/null) ||
	{ apt-get update -qq && (cd "$tmp" && apt-get download -q "libc6:$arch" 2> /dev/null); }
dpkg -x "$tmp"/libc6_*.deb "$dir"
