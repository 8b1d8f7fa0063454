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
#   files: output appended to one from the other runs.  The same file on
#   one of them is still refused.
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
loops=() zrams=() mounts=()
cleanup() {
	for m in "${mounts[@]}"; do umount "$m"; done
	for l in "${loops[@]}"; do losetup -d "$l"; done
	for z in "${zrams[@]}"; do zramctl --reset "$z"; done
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
	# told by its number alone.  zram gives one, where the kernel has it.
	if dev=$(zramctl --find --size 1048576 2> /dev/null); then
		zrams+=("$dev")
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
	local a=$work/one/a.txt b=$work/two/b.txt
	printf '｜岬の灯《ひ》は※［＃「火＋玄」、第3水準1-87-39］夜ごと照らした。\r\n' | iconv -f UTF-8 -t CP932 > "$a" || exit 1
	printf 'before\r\n' > "$b"
	[ "$(stat -c %i "$a")" = "$(stat -c %i "$b")" ] ||
		{ echo "two new tmpfs number their files apart here:" $(stat -c '%n %i' "$a" "$b"); exit 77; }
	printf 'before\r\n岬の灯(ひ)は※31-87-39夜ごと照らした。\r\n' | iconv -f UTF-8 -t CP932 > "$work/want" || exit 1
	cp "$a" "$work/text"

	"$bunclip" "$a" 2> "$work/err" >> "$b"
	check "appended to a file of another file system with the same inode number" $? 0 "$work/nothing"
	cmp -s "$b" "$work/want" || { echo "appended to a file of another file system: the output differs"; fail=1; }

	"$bunclip" "$a" 2> "$work/err" >> "$a"
	check "appended to itself on a tmpfs" $? 2 "$work/same_file"
	cmp -s "$a" "$work/text" || { echo "appended to itself on a tmpfs: the file changed"; fail=1; }
}

case $part in
block_device | loop_backing_file | same_inode_number) "$part" ;;
*) echo "no such part: $part"; exit 1 ;;
esac
exit "$fail"
