#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same-file check where only root can make the files:
#
# block_device: a block device read and written at once (bunclip
#   /dev/loopN 1<> /dev/loopN), named by one node or by two, is refused
#   and left as it was: a loop device, and a zram device, which is told
#   by its number alone.  Its text has LF line ends, so that the output,
#   a CR longer on each line, would overtake the reader.  Another device
#   takes the output.
# loop_backing_file: a loop device stores into its file, so it is that
#   file: output onto a loop device over the input (bunclip g > L), the
#   input a loop device over the output (bunclip L 1<> g), and two loop
#   devices over one file are refused and leave it as it was.  A loop
#   device over another file of the same file system takes the output.
# same_inode_number: two files with the same inode number on two file
#   systems (two new tmpfs, which number their files alike) are two
#   files: output appended to one from the other runs.  So it does for
#   two copies with the same times as well, made within one tick of the
#   clock, which the Windows build tells apart by setting the output's
#   access time for a moment (and back), and where it may not set it.
#   The same file on one of them is still refused, its access time kept.
#
# Exits 77, which the test takes for a skip, where it cannot set up a
# loop device or mount: not root, or in a container without the rights.
#	same_file_root.sh block_device|loop_backing_file|same_inode_number BUNCLIP
set -u
# The tests of a cross build point GCONV_PATH at the other machine's
# iconv modules; iconv here is this machine's.
unset GCONV_PATH
part=$1 bunclip=$2
[ "$(id -u)" = 0 ] || { echo "needs root to set up loop devices and mounts"; exit 77; }
work=$(mktemp -d)
loops=() zrams=() zrams_added=() mounts=()
cleanup() {
	for m in "${mounts[@]}"; do umount "$m"; done
	for l in "${loops[@]}"; do losetup -d "$l"; done
	for z in "${zrams[@]}"; do zramctl --reset "$z"; done
	for z in "${zrams_added[@]}"; do echo "${z#/dev/zram}" > /sys/class/zram-control/hot_remove; done
	rm -rf "$work"
}
trap cleanup EXIT

printf 'Error ： 入力と出力が同じファイルです.\r\n' | iconv -f UTF-8 -t CP932 > "$work/same_file" || exit 1
: > "$work/nothing"
fail=0
check() {	# NAME STATUS WANTED-STATUS WANTED-ERR-FILE: standard error is in $work/err
	[ "$2" = "$3" ] || { echo "$1: status $2, not $3"; fail=1; }
	cmp -s "$work/err" "$4" || { echo "$1: standard error is not as it should be:"; iconv -f CP932 -t UTF-8 "$work/err"; fail=1; }
}

block_device() {
	command -v losetup > /dev/null || { echo "losetup is missing: install mount"; exit 77; }
	yes abcdefg | head -c 1048576 > "$work/text"
	# Each line and its CR, as the rules write a bare LF.
	sed 's/$/\r/' "$work/text" > "$work/want"
	cp "$work/text" "$work/disk"
	head -c 4194304 /dev/zero > "$work/other"
	local dev other
	dev=$(losetup -f --show "$work/disk" 2>&1) || { echo "no loop device here: $dev"; exit 77; }
	loops+=("$dev")
	other=$(losetup -f --show "$work/other") || exit 1
	loops+=("$other")
	read_and_written "$dev" "$other"

	# A loop device is also its file: a block device of another kind is
	# told by its number alone.  zram gives one, where the kernel has it;
	# a device it adds for the test goes again after it.
	local known
	known=$(ls /sys/block)
	if dev=$(zramctl --find --size 1048576 2> /dev/null); then
		zrams+=("$dev")
		grep -qx "${dev#/dev/}" <<< "$known" || zrams_added+=("$dev")
		cat "$work/text" > "$dev"
		read_and_written "$dev" "$other"
	else
		echo "no zram device here: the case of a block device that is no loop device is left out"
	fi
}

read_and_written() {	# DEVICE OTHER-DEVICE: DEVICE holds $work/text
	local dev=$1 other=$2
	"$bunclip" "$dev" 2> "$work/err" 1<> "$dev"
	check "$dev read and written" $? 2 "$work/same_file"
	cmp -s "$dev" "$work/text" || { echo "$dev read and written: the device changed"; fail=1; cat "$work/text" > "$dev"; }

	# Another node of the same device, where the file system allows
	# device nodes.
	local node=$work/node
	rm -f "$node"
	if mknod "$node" b "0x$(stat -c %t "$dev")" "0x$(stat -c %T "$dev")" 2> /dev/null &&
		head -c 1 "$node" > /dev/null 2>&1; then
		"$bunclip" "$node" 2> "$work/err" 1<> "$dev"
		check "$dev by another node" $? 2 "$work/same_file"
		cmp -s "$dev" "$work/text" || { echo "$dev by another node: the device changed"; fail=1; cat "$work/text" > "$dev"; }
	else
		echo "no device node in $work (nodev): the case of another node is left out"
	fi

	"$bunclip" "$dev" 2> "$work/err" 1<> "$other"
	check "$dev into $other" $? 0 "$work/nothing"
	head -c "$(stat -c %s "$work/want")" "$other" | cmp -s - "$work/want" ||
		{ echo "$dev into $other: the output differs"; fail=1; }
}

loop_backing_file() {
	command -v losetup > /dev/null || { echo "losetup is missing: install mount"; exit 77; }
	local g=$work/g.txt l m other
	yes abcdefg | head -c 1048576 > "$work/text"
	sed 's/$/\r/' "$work/text" > "$work/want"
	cp "$work/text" "$g"
	head -c 4194304 /dev/zero > "$work/other"
	l=$(losetup -f --show "$g" 2>&1) || { echo "no loop device here: $l"; exit 77; }
	loops+=("$l")
	m=$(losetup -f --show "$g") || exit 1
	loops+=("$m")
	other=$(losetup -f --show "$work/other") || exit 1
	loops+=("$other")

	# Each refused run must leave g as it was; where one wrote into it,
	# the next starts from the text again, through a device, whose cache
	# would otherwise hold what was written.
	refused() {	# NAME: the run's status is in $?
		check "$1" "$2" 2 "$work/same_file"
		cmp -s "$g" "$work/text" || { echo "$1: the file changed"; fail=1; cat "$work/text" > "$l"; }
	}
	"$bunclip" "$g" 2> "$work/err" > "$l"
	refused "the input onto a loop device over it" $?
	"$bunclip" "$l" 2> "$work/err" 1<> "$g"
	refused "a loop device over the output into it" $?
	"$bunclip" "$l" 2> "$work/err" 1<> "$m"
	refused "a loop device into another over the same file" $?

	"$bunclip" "$work/text" 2> "$work/err" > "$other"
	check "onto a loop device over another file" $? 0 "$work/nothing"
	head -c "$(stat -c %s "$work/want")" "$other" | cmp -s - "$work/want" ||
		{ echo "onto a loop device over another file: the output differs"; fail=1; }
}

same_inode_number() {
	local fs
	for fs in one two; do
		mkdir "$work/$fs"
		mount -t tmpfs -o size=1m "bunclip-$fs" "$work/$fs" 2> "$work/err" ||
			{ echo "cannot mount a tmpfs here: $(cat "$work/err")"; exit 77; }
		mounts+=("$work/$fs")
	done
	local a=$work/one/a.txt b=$work/two/b.txt c=$work/one/c.txt d=$work/two/d.txt was
	printf '｜岬の灯《ひ》は※［＃「火＋玄」、第3水準1-87-39］夜ごと照らした。\r\n' | iconv -f UTF-8 -t CP932 > "$a" || exit 1
	printf 'before\r\n' > "$b"
	[ "$(stat -c %i "$a")" = "$(stat -c %i "$b")" ] ||
		{ echo "two new tmpfs number their files apart here:" $(stat -c '%n %i' "$a" "$b"); exit 77; }
	printf '岬の灯(ひ)は※31-87-39夜ごと照らした。\r\n' | iconv -f UTF-8 -t CP932 > "$work/filtered" || exit 1
	printf 'before\r\n' | cat - "$work/filtered" > "$work/want"
	cat "$a" "$work/filtered" > "$work/want_twin"
	cp "$a" "$work/text"

	"$bunclip" "$a" 2> "$work/err" >> "$b"
	check "appended to a file of another file system with the same inode number" $? 0 "$work/nothing"
	cmp -s "$b" "$work/want" || { echo "appended to a file of another file system: the output differs"; fail=1; }

	# Copies of a made within one tick of the clock, in each file system,
	# with the same inode number and the same times.
	if twins "$a" "$c" "$d"; then
		was=$(access_time "$d")
		"$bunclip" "$c" 2> "$work/err" >> "$d"
		check "appended to a twin on another file system" $? 0 "$work/nothing"
		[ "$(access_time "$d")" = "$was" ] || { echo "appended to a twin: its access time is not as it was"; fail=1; }
		cmp -s "$d" "$work/want_twin" || { echo "appended to a twin: the output differs"; fail=1; }
	else
		echo "no two files with the same times here: the case of twins is left out"
	fi
	# The same, where the output's times cannot be set: not its owner,
	# and no right to set the times of any file.
	if twins "$a" "$c" "$d" 65534 && setpriv --bounding-set=-fowner --inh-caps=-fowner true; then
		setpriv --bounding-set=-fowner --inh-caps=-fowner "$bunclip" "$c" 2> "$work/err" >> "$d"
		check "appended to a twin whose times cannot be set" $? 0 "$work/nothing"
		cmp -s "$d" "$work/want_twin" || { echo "appended to a twin whose times cannot be set: the output differs"; fail=1; }
	else
		echo "no two files with the same times, or no setpriv, here: the case of a twin whose times cannot be set is left out"
	fi

	was=$(access_time "$a")
	"$bunclip" "$a" 2> "$work/err" >> "$a"
	check "appended to itself on a tmpfs" $? 2 "$work/same_file"
	[ "$(access_time "$a")" = "$was" ] || { echo "appended to itself on a tmpfs: its access time is not as it was"; fail=1; }
	cmp -s "$a" "$work/text" || { echo "appended to itself on a tmpfs: the file changed"; fail=1; }
}

# Makes two copies of FILE with the same inode number and the same
# times, to the nanosecond, the second owned by OWNER if given.  A coarse
# clock stamps both alike, but once a file's times have been looked at,
# its next change takes a finer one: the copies are made anew until they
# match.
twins() {	# FILE COPY COPY [OWNER]
	local try
	for try in 1 2 3 4 5 6 7 8 9 10; do
		rm -f "$2" "$3"
		tee "$2" "$3" < "$1" > /dev/null
		[ -z "${4:-}" ] || chown "$4" "$3" || return 1
		touch -r "$1" "$2" "$3"
		[ "$(stat -c '%i %w %x %y %z' "$2")" = "$(stat -c '%i %w %x %y %z' "$3")" ] && return 0
	done
	return 1
}

# The access time to the 100 ns, as Windows keeps it.
access_time() {	# FILE
	stat -c %x "$1" | sed 's/\(\.[0-9]\{7\}\)[0-9]*/\1/'
}

case $part in
block_device | loop_backing_file | same_inode_number) "$part" ;;
*) echo "no such part: $part"; exit 1 ;;
esac
exit "$fail"
