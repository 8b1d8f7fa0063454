#!/usr/bin/env bash
# The build installs into a prefix and packs into a Debian package, both
# with the program and its manual page.
#	package_test.sh BUILD_DIR [EMULATOR...]
set -u
build=$(cd "$1" && pwd)
shift
emulator=("$@")	# runs the program of a build for another machine
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
for f in bin/bunclip share/man/man1/bunclip.1; do
	[ -f "$work/prefix/$f" ] || { echo "not installed: $f"; fail=1; }
done
"${emulator[@]}" "$work/prefix/bin/bunclip" 2> /dev/null
[ $? = 1 ] || { echo "the installed program does not run"; fail=1; }

if command -v dpkg-deb > /dev/null; then
	(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb") > "$work/cpack.log" ||
		{ cat "$work/cpack.log"; exit 1; }
	deb=$(ls "$work"/deb/*.deb)
	dpkg-deb -c "$deb" | tee "$work/contents"
	for f in ./usr/bin/bunclip ./usr/share/man/man1/bunclip.1; do
		grep -q " $f\$" "$work/contents" || { echo "not in the package: $f"; fail=1; }
	done
else
	echo "dpkg-deb is missing: the package was not built"
fi
[ "$fail" = 0 ] && echo "install and package: ok"
exit "$fail"
