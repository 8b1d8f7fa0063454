#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page as man-db shows it at 80 columns: it renders without a
# warning, it is for the version built and carries the date of that
# version's CHANGELOG entry, and what it says of exit statuses and
# messages is what the program really does.  A page in a language is
# installed under man/LANGUAGE, where man-db sets it with groff's macros
# for that language (Japanese: ja.tmac, which breaks lines between
# Japanese characters), and it shows no stray half-width space: none
# between two Japanese characters and none after 、 or 。, which is what a
# line break in the page's source becomes.  The headings of the two
# sections are the English ones unless given.
#	man_test.sh PAGE BUNCLIP VERSION CHANGELOG [LANGUAGE EXIT-STATUS-HEADING DIAGNOSTICS-HEADING]
set -u
# The tests of a cross build point GCONV_PATH at the other machine's
# iconv modules; iconv here is this machine's.
unset GCONV_PATH
page=$1 bunclip=$2 version=$3 changelog=$4 lang=${5:-}
exit_heading=${6:-EXIT STATUS} diag_heading=${7:-DIAGNOSTICS}
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v man > /dev/null || { echo "man is missing: install man-db"; exit 1; }
# man-db takes the page's language from the folder it is in, and needs a
# UTF-8 locale for any character outside ASCII.
mkdir -p "$work/share/man${lang:+/$lang}/man1"
cp "$page" "$work/share/man${lang:+/$lang}/man1/bunclip.1"
if ! env -u MANOPT -u LANGUAGE LC_ALL=C.UTF-8 MANPATH="$work/share/man" MANWIDTH=80 MANROFFOPT=-ww \
	man -L "${lang:-en}" bunclip > "$work/page.txt" 2> "$work/warnings" || [ -s "$work/warnings" ]; then
	echo "the page does not render cleanly:"; cat "$work/warnings"; fail=1
fi

# Read from the clone as the README says, with man -l, which takes no
# language from the page's folder: with the language's macros given
# (MANROFFOPT=-mja) the page is the one installed.  Without them troff
# cannot break lines between Japanese characters, so lines grow long and
# it warns of each; it must still come to the end, under a timeout (the
# page changes ja.tmac's line breaking only where ja.tmac is loaded, as
# the same requests without it make troff loop), with the same text but
# for where lines break and words are hyphenated, and no other warning.
local_man() {	# OUTPUT MANROFFOPT
	env -u MANOPT -u LANGUAGE LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFOPT="$2" \
		timeout 60 man -l "$page" > "$1" 2> "$work/local.err"
	local st=$?
	if [ "$st" = 124 ]; then
		echo "man -l with MANROFFOPT='$2' did not end in 60 s"; fail=1
	elif [ "$st" != 0 ] || [ -s "$work/local.err" ]; then
		echo "man -l with MANROFFOPT='$2': status $st"; cat "$work/local.err"; fail=1
	fi
}
local_man "$work/local.txt" "-ww${lang:+ -m$lang}"
if ! cmp -s "$work/page.txt" "$work/local.txt"; then
	echo "man -l${lang:+ with -m$lang} does not give the installed page:"
	diff "$work/page.txt" "$work/local.txt" | head -n 20; fail=1
fi
if [ -n "$lang" ]; then
	local_man "$work/bare.txt" "-ww -Wbreak"
	words() { perl -CSD -0pe 's/\x{2010}\n//g; s/\s+//g' "$1"; }
	[ "$(words "$work/bare.txt")" = "$(words "$work/page.txt")" ] ||
		{ echo "man -l without -m$lang gives another text than the installed page"; fail=1; }
fi

# man-db keeps a formatted copy of a page (a cat page) where it has a
# folder for one and the lines are 66 to 80 wide, and shows that copy in
# any locale after, until the page changes.  In the C locale troff's
# ASCII device loses every character outside ASCII, so the page ends
# troff with an error there, after its text, and man-db keeps no copy: a
# UTF-8 locale after it gets the whole page, and that copy is kept.  The
# cache is a folder of the test's (MAN_TEST_DISABLE_SYSTEM_CONFIG leaves
# out this machine's configuration, and any NOCACHE in it).
mkdir -p "$work/cache${lang:+/$lang}/cat1"
echo "MANDB_MAP $work/share/man $work/cache" > "$work/man.conf"
cached_man() {	# OUTPUT [VARIABLE=VALUE...]: man bunclip in a bare environment
	local out=$1; shift
	env -i PATH="$PATH" HOME="$work" MANPATH="$work/share/man" MANWIDTH=80 MAN_TEST_DISABLE_SYSTEM_CONFIG=1 "$@" \
		man -C "$work/man.conf" -L "${lang:-en}" bunclip > "$out" 2> "$work/cached.err"
}
kept() { [ -n "$(ls "$work/cache${lang:+/$lang}/cat1")" ]; }
cached_man "$work/c.txt"
if [ "$(grep -v '^$' "$work/c.txt" | tail -n 1)" != "       iconv(1)" ] ||
	! grep -q '^bunclip(1): the C locale cannot show' "$work/cached.err"; then
	echo "in the C locale the page does not come to its end and say why it stops there"; fail=1
fi
! kept || { echo "in the C locale man-db keeps the page formatted without its characters"; fail=1; }
cached_man "$work/u.txt" LC_ALL=C.UTF-8
cmp -s "$work/u.txt" "$work/page.txt" ||
	{ echo "in C.UTF-8 after the C locale, man does not give the page"; fail=1; }
kept || { echo "man-db keeps no formatted copy in C.UTF-8 either, so the test shows nothing"; fail=1; }

date=$(grep -F "## [$version] - " "$changelog" | sed 's/.* - \([0-9-]*\).*/\1/')
grep -q "^\.TH BUNCLIP 1 $date \"bunclip $version\" " "$page" ||
	{ echo "the page's .TH is not for bunclip $version of ${date:-(no CHANGELOG entry)}"; fail=1; }

# Kana, kanji and the CJK marks (、。「」《》〔〕 and the like).
perl -CSD -ne '
	BEGIN { $j = qr/[\x{3001}-\x{3003}\x{3005}-\x{3011}\x{3014}-\x{301F}\x{3041}-\x{30FF}\x{3400}-\x{4DBF}\x{4E00}-\x{9FFF}]/ }
	if (/(?<=$j) +(?=$j)|[\x{3001}\x{3002}] +/) { print "stray space, line $.: $_"; $n++ }
	END { exit($n ? 1 : 0) }' "$work/page.txt" || fail=1

# The rendered text of one section, from its heading to the next.
section() { awk -v h="$1" '/^[^ ]/ { on = ($0 == h); next } on' "$work/page.txt"; }

# Each real outcome: its status must be listed, its message quoted.
: > "$work/empty"
mkdir "$work/dir"
check() {	# EXPECTED-STATUS STDOUT ARGS...; STDOUT as >>FILE appends
	local want=$1 out=$2; shift 2
	if [ "${out#>>}" != "$out" ]; then
		"$bunclip" "$@" >> "${out#>>}" 2> "$work/err" < /dev/null
	else
		"$bunclip" "$@" > "$out" 2> "$work/err" < /dev/null
	fi
	local got=$?
	if [ "$got" != "$want" ]; then
		echo "bunclip $*: status $got, expected $want"; fail=1
	fi
	if ! section "$exit_heading" | grep -Eq "^ +$got( |\$)"; then
		echo "$exit_heading does not list status $got"; fail=1
	fi
	# The message line: the help screen's fourth line, or the only one.
	local msg
	iconv -f CP932 -t UTF-8 "$work/err" > "$work/err.txt" || { echo "bunclip $*: standard error is not CP932"; fail=1; }
	msg=$(tr -d '\r' < "$work/err.txt" | grep -E '使用法|Error' | sed 's/^[ 　]*//; s/[ 　]*$//')
	if [ -n "$msg" ] && ! section "$diag_heading" | grep -qF -- "$msg"; then
		echo "$diag_heading does not quote: $msg"; fail=1
	fi
}
printf 'text' > "$work/in"
check 0 "$work/out" "$work/empty"
check 1 "$work/out"
check 1 "$work/out" "$work/no-such-file"
check 1 "$work/out" "$work/dir"
check 2 /dev/full "$work/in"
check 2 "$work/out" /proc/self/mem
check 2 ">>$work/in" "$work/in"

[ "$fail" = 0 ] && echo "manual page: ok"
exit "$fail"
