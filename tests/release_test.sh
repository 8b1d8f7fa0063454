#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release folder holds the seven files of the version and nothing
# else; SHA256SUMS lists the other six, and sha256sum -c passes on it;
# lintian -I --pedantic reports nothing of the packages but the one tag
# we keep.
# Each static tarball holds its one folder, the program for its machine
# with the manual pages under bin/ and share/man/, and the papers as the
# source has them, all owned by 0:0 with the one time.  The lines of
# README.md and README.ja.md that install the static program, and the one
# that removes it, do what they say on the x86-64 tarball, run with a
# folder of our own for /usr/local, and so does the install line with
# aarch64 in place of x86_64 on the other tarball.
#	release_test.sh DIST VERSION SOURCE_DIR
set -u
dist=$(cd "$1" && pwd) version=$2 src=$(cd "$3" && pwd)
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s\n' SHA256SUMS "bunclip-$version-aarch64-linux.tar.gz" "bunclip-$version-win64.zip" \
	"bunclip-$version-x86_64-linux.tar.gz" "bunclip-$version.tar.gz" "bunclip_${version}_amd64.deb" \
	"bunclip_${version}_arm64.deb" > "$work/want"
(cd "$dist" && LC_ALL=C ls) > "$work/files"
diff "$work/want" "$work/files" || { echo "the release folder holds other files than the seven"; fail=1; }
# Each other file once, in order, and each sum right.
if ! diff <(grep -v -x SHA256SUMS "$work/want") <(sed 's/^[0-9a-f]\{64\}  //' "$dist/SHA256SUMS"); then
	echo "SHA256SUMS does not list the other files, one a line, by name"; fail=1
fi
(cd "$dist" && sha256sum --strict --quiet -c SHA256SUMS) || { echo "sha256sum -c SHA256SUMS fails"; fail=1; }

# lintian, every tag shown, finds nothing in the packages but the tag we
# keep (CONTRIBUTING.md, Packaging).
for deb in "$dist"/*.deb; do
	lintian -I --pedantic "$deb" > "$work/lintian" 2>&1
	if grep -E '^[EWIPX]: ' "$work/lintian" | grep -v ': hardening-no-fortify-functions ' > /dev/null; then
		echo "lintian on $(basename "$deb"):"; cat "$work/lintian"; fail=1
	fi
done

for machine in x86_64 aarch64; do
	name=bunclip-$version-$machine-linux
	tarball=$dist/$name.tar.gz
	[ -f "$tarball" ] || continue
	# Modes, owners and names: GNU tar lists them as  MODE 0/0 SIZE DATE TIME NAME.
	tar -tvzf "$tarball" --numeric-owner | awk '{ print $1, $2, $6 }' > "$work/members"
	{
		echo "drwxr-xr-x 0/0 $name/"
		for f in CHANGELOG.md LICENSE README.ja.md README.md; do echo "-rw-r--r-- 0/0 $name/$f"; done
		echo "drwxr-xr-x 0/0 $name/bin/"
		echo "-rwxr-xr-x 0/0 $name/bin/bunclip"
		for d in share/ share/man/ share/man/ja/ share/man/ja/man1/; do echo "drwxr-xr-x 0/0 $name/$d"; done
		echo "-rw-r--r-- 0/0 $name/share/man/ja/man1/bunclip.1"
		echo "drwxr-xr-x 0/0 $name/share/man/man1/"
		echo "-rw-r--r-- 0/0 $name/share/man/man1/bunclip.1"
	} > "$work/want.members"
	diff "$work/want.members" "$work/members" || { echo "$name.tar.gz: not the members wanted, in order"; fail=1; }
	times=$(tar -tvzf "$tarball" | awk '{ print $4, $5 }' | sort -u | wc -l)
	[ "$times" = 1 ] || { echo "$name.tar.gz: the members have $times times, not one"; fail=1; }
	mkdir -p "$work/x"
	tar -xzf "$tarball" -C "$work/x" || { fail=1; continue; }
	for f in README.md README.ja.md LICENSE CHANGELOG.md; do
		cmp -s "$src/$f" "$work/x/$name/$f" || { echo "$name.tar.gz: $f is not the source's"; fail=1; }
	done
	cmp -s "$src/man/bunclip.1" "$work/x/$name/share/man/man1/bunclip.1" &&
		cmp -s "$src/man/ja/bunclip.1" "$work/x/$name/share/man/ja/man1/bunclip.1" ||
		{ echo "$name.tar.gz: the manual pages are not the source's"; fail=1; }
	case $machine in
	x86_64) want="Advanced Micro Devices X86-64" ;;
	aarch64) want=AArch64 ;;
	esac
	got=$(readelf -h "$work/x/$name/bin/bunclip" | sed -n 's/^ *Machine: *//p')
	[ "$got" = "$want" ] || { echo "$name.tar.gz: the program is for $got"; fail=1; }
done

# The READMEs' lines, as a user on x86-64 runs them from the folder of the
# download, with our folder for /usr/local and no sudo.  The line that
# installs begins with tar -xzf, the one that removes with sudo rm.
name=bunclip-$version-x86_64-linux
for readme in README.md README.ja.md; do
	install=$(grep -m 1 '^tar -xzf bunclip-.*-x86_64-linux\.tar\.gz' "$src/$readme")
	remove=$(grep -m 1 '^sudo rm /usr/local/bin/bunclip ' "$src/$readme")
	if [ -z "$install" ] || [ -z "$remove" ]; then
		echo "$readme: no line that installs the x86-64 tarball, or none that removes it"; fail=1; continue
	fi
	case $install in
	*"$name.tar.gz"*) ;;
	*) echo "$readme installs another tarball than $name.tar.gz: $install"; fail=1; continue ;;
	esac
	here=$work/$readme
	mkdir -p "$here/get" "$here/local"
	cp "$dist/$name.tar.gz" "$here/get/"
	install=${install//sudo /} remove=${remove//sudo /}
	install=${install//\/usr\/local/$here/local} remove=${remove//\/usr\/local/$here/local}
	(cd "$here/get" && eval "$install") || { echo "$readme: the install line fails"; fail=1; continue; }
	(cd "$here/local" && find . -type f | LC_ALL=C sort) > "$here/installed"
	printf '%s\n' ./bin/bunclip ./share/man/ja/man1/bunclip.1 ./share/man/man1/bunclip.1 > "$here/want"
	diff "$here/want" "$here/installed" || { echo "$readme: the install line installs other files"; fail=1; }
	"$here/local/bin/bunclip" 2> /dev/null
	[ $? = 1 ] || { echo "$readme: the installed program does not run"; fail=1; }
	if command -v man > /dev/null; then
		for lang in en ja; do
			LANG=C.UTF-8 MANPATH="$here/local/share/man" man -L "$lang" -P cat bunclip > "$here/man.$lang" 2> /dev/null
		done
		grep -q '^NAME' "$here/man.en" && grep -q '^名前' "$here/man.ja" ||
			{ echo "$readme: man does not find both installed pages"; fail=1; }
	fi
	(cd "$here/get" && eval "$remove") || { echo "$readme: the line that removes it fails"; fail=1; }
	left=$(cd "$here/local" && find . -type f)
	[ -z "$left" ] || { echo "$readme: the line that removes it leaves" $left; fail=1; }
	# On 64-bit Arm the same line with aarch64 in place of x86_64.
	arm=${install//x86_64/aarch64}
	cp "$dist/${name/x86_64/aarch64}.tar.gz" "$here/get/"
	(cd "$here/get" && eval "$arm") && (cd "$here/local" && find . -type f | LC_ALL=C sort) > "$here/installed" &&
		diff "$here/want" "$here/installed" &&
		[ "$(readelf -h "$here/local/bin/bunclip" | sed -n 's/^ *Machine: *//p')" = AArch64 ] ||
		{ echo "$readme: the install line with aarch64 does not install the aarch64 program"; fail=1; }
done
[ "$fail" = 0 ] && echo "release: the seven files, their sums, the tarballs and the READMEs' install line"
exit "$fail"
