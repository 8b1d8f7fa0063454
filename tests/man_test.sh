#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page renders without a warning, and what it says of exit
# statuses and messages is what the program really does, for the version
# built.  The headings of those two sections are the English ones unless
# given.
#	man_test.sh PAGE BUNCLIP VERSION [EXIT-STATUS-HEADING DIAGNOSTICS-HEADING]
set -u
page=$1 bunclip=$2 version=$3 exit_heading=${4:-EXIT STATUS} diag_heading=${5:-DIAGNOSTICS}
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! groff -k -man -Tutf8 -ww -P-cbou "$page" > "$work/page.txt" 2> "$work/warnings" || [ -s "$work/warnings" ]; then
	echo "the page does not render cleanly:"; cat "$work/warnings"; fail=1
fi
grep -q "^\.TH .* \"bunclip $version\" " "$page" || { echo "the page is not for bunclip $version"; fail=1; }
# The rendered text of one section, from its heading to the next.
section() { awk -v h="$1" '/^[^ ]/ { on = ($0 == h); next } on' "$work/page.txt"; }

# Each real outcome: its status must be listed, its message quoted.
: > "$work/empty"
mkdir "$work/dir"
check() {	# EXPECTED-STATUS STDOUT ARGS...
	local want=$1 out=$2; shift 2
	"$bunclip" "$@" > "$out" 2> "$work/err" < /dev/null
	local got=$?
	if [ "$got" != "$want" ]; then
		echo "bunclip $*: status $got, expected $want"; fail=1
	fi
	if ! section "$exit_heading" | grep -Eq "^ +$got( |\$)"; then
		echo "$exit_heading does not list status $got"; fail=1
	fi
	# The message line: the help screen's fourth line, or the only one.
	local msg
	msg=$(iconv -f CP932 -t UTF-8 "$work/err" | tr -d '\r' | grep -E '使用法|Error' | sed 's/^[ 　]*//; s/[ 　]*$//')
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

[ "$fail" = 0 ] && echo "manual page: ok"
exit "$fail"
