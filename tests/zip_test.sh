#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip holds the program and its papers, the papers with CR LF
# line ends, and the program from the zip gives the bytes of this build.
#	zip_test.sh MINGW_BUILD_DIR WINE_ENV NATIVE SAMPLE
set -u
build=$(cd "$1" && pwd) wine_env=$2 native=$3 sample=$4
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/zip") > "$work/cpack.log" ||
	{ cat "$work/cpack.log"; exit 1; }
zip=$(ls "$work"/zip/*.zip)
name=$(basename "$zip" .zip)
mkdir "$work/x"
(cd "$work/x" && cmake -E tar xf "$zip") || exit 1
(cd "$work/x" && find . -type f | sort) > "$work/files"
printf "./$name/%s\n" CHANGELOG.txt LICENSE.txt README.ja.txt README.txt bunclip.exe > "$work/want"
if ! diff "$work/want" "$work/files"; then
	echo "$name.zip holds:"; cat "$work/files"; fail=1
fi
for f in "$work/x/$name"/*.txt; do
	# Every line ends in CR LF, and no CR stands alone.
	if [ "$(tr -cd '\n' < "$f" | wc -c)" != "$(grep -c $'\r$' "$f")" ] ||
		[ "$(tr -cd '\r' < "$f" | wc -c)" != "$(tr -cd '\n' < "$f" | wc -c)" ]; then
		echo "not CR LF throughout: $(basename "$f")"; fail=1
	fi
done
"$native" "$sample" > "$work/native.out"
"$wine_env" wine "$work/x/$name/bunclip.exe" "$sample" > "$work/zip.out"
st=$?
if [ $st != 0 ] || ! cmp -s "$work/native.out" "$work/zip.out"; then
	echo "bunclip.exe from the zip: status $st, output $(cmp "$work/native.out" "$work/zip.out" 2>&1)"; fail=1
fi
[ "$fail" = 0 ] && echo "$name.zip: $(wc -l < "$work/files") files, the program gives the same bytes"
exit "$fail"
