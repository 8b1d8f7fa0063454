#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Markdown text in Japanese breaks no line of its prose between two
# Japanese characters, nor after 、 or 。: a browser shows such a soft line
# break as a half-width space.  A break next to an ASCII word is fine.
# Code blocks, headings and table rows are not prose; the sections named
# are left out.
#	ja_markdown_test.sh FILE [SECTION-HEADING...]
set -u
file=$1; shift
perl -CSDA -e '
	my %skip = map { $_ => 1 } @ARGV[1 .. $#ARGV];
	my $j = qr/[\x{3001}-\x{3003}\x{3005}-\x{3011}\x{3014}-\x{301F}\x{3041}-\x{30FF}\x{3400}-\x{4DBF}\x{4E00}-\x{9FFF}]/;
	open(my $in, "<", $ARGV[0]) or die "$ARGV[0]: $!\n";
	my ($prev, $fence, $skipping, $n) = ("", 0, 0, 0);
	while (my $line = <$in>) {
		chomp $line;
		if ($line =~ /^```/) { $fence = !$fence; $prev = ""; next; }
		if ($line =~ /^#+ (.*)/) { $skipping = $skip{$1}; $prev = ""; next; }
		if ($fence || $skipping || $line =~ /^\s*(\||$)/) { $prev = ""; next; }
		# A new list item is no soft break.
		my $item = $line =~ /^\s*([-*+]|\d+\.) /;
		(my $head = $line) =~ s/^\s+//;
		if ($prev ne "" && !$item && ($prev =~ /$j$/ && $head =~ /^$j/ || $prev =~ /[\x{3001}\x{3002}]$/)) {
			print "line $.: soft break between \"", substr($prev, -4), "\" and \"", substr($head, 0, 4), "\"\n";
			$n++;
		}
		($prev = $line) =~ s/\s+$//;
	}
	print "$n soft line breaks in Japanese text\n" if $n;
	exit($n ? 1 : 0);
' "$file" "$@" && echo "$file: no soft line break in Japanese text"
