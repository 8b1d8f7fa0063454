#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip holds the program and its papers, the papers with CR LF
# line ends, README.ja.txt in code page 932 and the rest in UTF-8, and the
# program from the zip gives the bytes of this build.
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
# Holding Japanese, code page 932 text is no UTF-8.
ja="$work/x/$name/README.ja.txt"
if ! iconv -f CP932 -t UTF-8 "$ja" > /dev/null 2>&1 || iconv -f UTF-8 -t UTF-8 "$ja" > /dev/null 2>&1; then
	echo "README.ja.txt is not code page 932"; fail=1
fi
# A console 80 columns wide shows each line whole: in code page 932 a
# character takes as many columns as it has bytes.
long=$(tr -d '\r' < "$ja" | LC_ALL=C awk 'length > 76 { print NR ": " length " bytes" }')
[ -z "$long" ] || { echo "README.ja.txt has lines over 76 columns:"; echo "$long"; fail=1; }
for f in CHANGELOG.txt LICENSE.txt README.txt; do
	iconv -f UTF-8 -t UTF-8 "$work/x/$name/$f" > /dev/null 2>&1 || { echo "$f is not UTF-8"; fail=1; }
done
"$native" "$sample" > "$work/native.out"
"$wine_env" wine "$work/x/$name/bunclip.exe" "$sample" > "$work/zip.out"
st=$?
if [ $st != 0 ] || ! cmp -s "$work/native.out" "$work/zip.out"; then
	echo "bunclip.exe from the zip: status $st, output $(cmp "$work/native.out" "$work/zip.out" 2>&1)"; fail=1
fi
[ "$fail" = 0 ] && echo "$name.zip: $(wc -l < "$work/files") files, the program gives the same bytes"
exit "$fail"
