// SPDX-License-Identifier: MIT
// The bytes that the rules and the kernels tell apart, for the tests'
// inputs: the marks and their neighbours from the marks' table, and the
// classes of single bytes and leads.  A row added to the table is then in
// every input that these make, with no test edited.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "marks.h"

// The pair of MARK_LEAD and a trail.
inline std::string
mark_pair(unsigned t)
{
	return {static_cast<char>(MARK_LEAD), static_cast<char>(t)};
}

// The first mark of a kind in the table, or "" where it has none.
inline std::string
mark_of_kind(mark_kind k)
{
	for (const mark_row &r : MARK_ROWS)
		if (r.kind == k)
			return mark_pair(r.trail);
	return "";
}

// The kinds of marks, each with its name.
struct kind_name {
	mark_kind kind;
	const char *name;
};
inline const kind_name MARK_KIND_NAMES[] = {
	{MARK_GOES, "a mark that goes"},
	{MARK_BECOMES, "a mark that becomes a byte"},
	{MARK_OPENS_NOTE, "a mark that opens a note"},
	{MARK_CLOSES_NOTE, "a mark that closes a note"},
};
static_assert(std::size(MARK_KIND_NAMES) == MARK_KINDS - 1, "a kind of mark has no name in the tests");

// MARK_LEAD before every trail of the marks' span and the one on either
// side of it: every mark, and the pairs that the kernels' first tests take
// for marks.
inline std::vector<std::string>
span_pairs()
{
	std::vector<std::string> v;
	for (unsigned t = TRAIL_MIN - 1; t <= TRAIL_MIN + TRAIL_SPAN + 1u; t++)
		v.push_back(mark_pair(t));
	return v;
}

// Pairs near a mark that are none: the lead 0x80 before each mark's trail,
// MARK_LEAD before the trail with its top bit set, or with bit 4 turned,
// and the ends of the trails whose bits 6 and 5 are set (0x60 and 0xFF),
// which the plain kernel's wide first test lets through.
inline std::vector<std::string>
near_marks()
{
	std::vector<std::string> v = {mark_pair(0x60), mark_pair(0xFF)};
	for (const mark_row &r : MARK_ROWS) {
		v.push_back({static_cast<char>(MARK_LEAD - 1), static_cast<char>(r.trail)});
		v.push_back(mark_pair(r.trail | 0x80));
		v.push_back(mark_pair(r.trail ^ 0x10));
	}
	return v;
}

// Single bytes that steer the rules or the streams, and leads from each
// edge of the classes: 0x7F, where single bytes end, the half-width kana
// 0xA1 to 0xDF, and 0xFF.
inline const std::vector<std::string> SINGLE_BYTES = {
	"\n", "\r", "-", "\x1a", std::string(1, '\0'), "a", "\x7e",
};
inline const std::vector<std::string> LEADS = {
	"\x7f", "\x80", std::string(1, static_cast<char>(MARK_LEAD)), "\x82", "\x9f", "\xa0", "\xa1", "\xdf", "\xe0",
	"\xfc", "\xff",
};
