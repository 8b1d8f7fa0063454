#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release files, as cmake --workflow --preset release makes them (the
# amd64 and arm64 packages, the zip, the static tarballs for x86-64 and
# aarch64 Linux, the source tarball and SHA256SUMS), and the programs
# before they are packed, come out with the same bytes from three clones
# of HEAD built apart: each at another path, one on tmpfs where there is
# one, umask 0022 against 0002, other time zones and locales, seconds
# apart.  SOURCE_DATE_EPOCH is unset in two of them and set to the
# commit's time in the third.  The first runs the whole workflow, whose
# tests check the files it made (packaging/release.cmake: the static
# programs among them, in a root of their own as root); the others
# configure and build.  The program is built once more with -g in each
# clone, to show that no build path gets into it.  lintian checks the
# packages built under umask 0002, and the arm64 package's program, under
# qemu, must give the amd64 one's bytes.  A difference names the file,
# and diffoscope, where it is installed, shows it.
#	tests/reproducible.sh
# Only what is committed is tested: each build starts from a clone.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
unset SOURCE_DATE_EPOCH
head=$(git -C "$top" rev-parse HEAD) || exit 1
[ -z "$(git -C "$top" status --porcelain)" ] ||
	echo "note: only the last commit, ${head:0:12}, is tested; the changes after it are not"
work=$(mktemp -d)
# Another file system lists directories in another order, and gives them
# other sizes.
shm=
if [ "$(stat -f -c %T /dev/shm 2> /dev/null)" = tmpfs ] &&
	[ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 262144 ] 2> /dev/null; then
	shm=$(mktemp -d /dev/shm/reproducible.XXXXXX)
fi
trap 'rm -rf "$work" $shm' EXIT
fail=0

build() {	# DIR OUT [workflow]: clone HEAD into DIR, make the release files, copy them and the programs to OUT
	local dir=$1 out=$2 release
	git clone -q "$top" "$dir" && git -C "$dir" checkout -q --detach "$head" &&
	cd "$dir" &&
	if [ "${3:-}" = workflow ]; then
		cmake --workflow --preset release
	else
		cmake --preset release && cmake --build --preset release
	fi &&
	cmake -S . -B build-g -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g -DBUILD_TESTING=OFF &&
	cmake --build build-g --target bunclip &&
	mkdir -p "$out" &&
	cp build-release/dist/* build-release/win64/bunclip.exe "$out" &&
	for release in amd64 arm64 x86_64-linux aarch64-linux; do
		cp "build-release/$release/bunclip" "$out/bunclip.$release" || return
	done &&
	cp build-g/bunclip "$out/bunclip-g"
}

dir_a=$work/a/bunclip dir_b=${shm:-$work/b}/x/other-name dir_c=$work/c/y/z/clone
(umask 0022; export TZ=UTC LC_ALL=C.UTF-8
	build "$dir_a" "$work/out/a" workflow) > "$work/a.log" 2>&1 &
pid_a=$!
sleep 2
(umask 0002; export TZ='<+14>-14' LC_ALL=C
	build "$dir_b" "$work/out/b") > "$work/b.log" 2>&1 &
pid_b=$!
(umask 0022; export TZ='<-12>12' LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct "$head")
	build "$dir_c" "$work/out/c") > "$work/c.log" 2>&1 &
pid_c=$!
for b in a b c; do
	pid=pid_$b dir=dir_$b
	if ! wait "${!pid}"; then
		echo "build $b failed:"; tail -n 60 "$work/$b.log"; fail=1
	elif grep -q -F "${!dir}" "$work/out/$b/bunclip-g"; then
		echo "bunclip built with -g holds the path of its clone, ${!dir}"; fail=1
	fi
done
[ -d "$work/out/a" ] && [ -d "$work/out/b" ] && [ -d "$work/out/c" ] || exit 1
echo "the release tests of build a: $(grep -E '^[0-9]+% tests passed' "$work/a.log")"

# The release tests of build a checked its files; the others made the
# same names.
names=$(cd "$work/out/a" && ls)
for b in b c; do
	[ "$(cd "$work/out/$b" && ls)" = "$names" ] || { echo "build $b made other files than build a:" $(ls "$work/out/$b"); fail=1; }
	for f in $names; do
		if ! cmp -s "$work/out/a/$f" "$work/out/$b/$f"; then
			echo "differs: $f, between build a and build $b"; fail=1
			if command -v diffoscope > /dev/null; then
				diffoscope "$work/out/a/$f" "$work/out/$b/$f" | head -n 200
			fi
		fi
	done
done

for deb in "$work"/out/b/*.deb; do
	lintian -I --pedantic "$deb" > "$work/lintian" 2>&1
	if grep -E '^[EWIPX]: ' "$work/lintian" | grep -v ': hardening-no-fortify-functions ' > /dev/null; then
		echo "lintian on $(basename "$deb"), built under umask 0002:"; cat "$work/lintian"; fail=1
	fi
done
# The arm64 package's program, under qemu, gives the bytes of the amd64
# one, on the sample and on made-up text.
for arch in amd64 arm64; do
	dpkg-deb -x "$(ls "$work"/out/a/*_$arch.deb)" "$work/$arch"
done
"$top/tests/unpack_libc.sh" arm64 "$work/libc-arm64" > /dev/null || { echo "no C library for arm64"; exit 1; }
"$dir_a/build-release/amd64/aozora_gen" 3000000 > "$work/text.txt"
for text in "$top/samples/minato.txt" "$work/text.txt"; do
	if ! cmp -s <("$work/amd64/usr/bin/bunclip" "$text") \
		<(QEMU_LD_PREFIX=$work/libc-arm64 qemu-aarch64 "$work/arm64/usr/bin/bunclip" "$text"); then
		echo "the arm64 package's program gives other bytes than the amd64 one's, on $(basename "$text")"; fail=1
	fi
done
# What no build here varies: the builder's uid and gid.  The zip holds
# them only in extra fields, which it has none of.
zip=$(ls "$work"/out/a/*.zip)
if zipinfo -v "$zip" | grep -q 'length of extra field: *[1-9]'; then
	echo "$(basename "$zip"): a member has an extra field (uid, gid or times)"; fail=1
fi
zipinfo -1 "$zip" | LC_ALL=C sort -c || { echo "$(basename "$zip"): the members are not sorted"; fail=1; }

if [ "$fail" = 0 ]; then
	echo "reproducible:" $names "- the same bytes in 3 builds, in $((SECONDS - start)) s"
fi
exit "$fail"
