#!/usr/bin/env bash
# The manual page renders without a warning, and what it says of exit
# statuses and messages is what the program really does.
#	man_test.sh PAGE BUNCLIP
set -u
page=$1 bunclip=$2
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! groff -k -man -Tutf8 -ww -P-cbou "$page" > "$work/page.txt" 2> "$work/warnings" || [ -s "$work/warnings" ]; then
	echo "the page does not render cleanly:"; cat "$work/warnings"; fail=1
fi
# The rendered text of one section, from its heading to the next.
section() { awk -v h="$1" '/^[A-Z]/ { on = ($0 == h); next } on' "$work/page.txt"; }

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
	if ! section "EXIT STATUS" | grep -Eq "^ +$got( |\$)"; then
		echo "EXIT STATUS does not list status $got"; fail=1
	fi
	# The message line: the help screen's fourth line, or the only one.
	local msg
	msg=$(iconv -f CP932 -t UTF-8 "$work/err" | tr -d '\r' | grep -E '使用法|Error' | sed 's/^[ 　]*//; s/[ 　]*$//')
	if [ -n "$msg" ] && ! section "DIAGNOSTICS" | grep -qF -- "$msg"; then
		echo "DIAGNOSTICS does not quote: $msg"; fail=1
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
