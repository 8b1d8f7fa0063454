// SPDX-License-Identifier: MIT
// What each mark does: the one table of the rules for two-byte
// characters.  A mark is a pair of the lead byte MARK_LEAD and a trail
// that has a row below; every other pair is text.  The one-character
// step, the block pass of every kernel and the tests read this table and
// nothing else to know what a pair does, so that a new mark is one more
// row here.
#pragma once

#include <cstdint>

enum : unsigned char { MARK_LEAD = 0x81 };

// What a mark does.  A pair that is no mark is written, but in a note,
// where it goes.
enum mark_kind : unsigned char {
	NOT_A_MARK,
	MARK_GOES,	// nothing is written, in a note or not
	MARK_BECOMES,	// one ASCII byte is written in its place, in a note or not
	MARK_OPENS_NOTE,	// nothing is written, and a note is open after it
	MARK_CLOSES_NOTE,	// in a note, nothing is written and the note ends; else text
	MARK_KINDS
};

struct mark_row {
	unsigned char trail;
	mark_kind kind;
	unsigned char becomes;	// the byte that MARK_BECOMES writes
};

// The marks, by their trails after MARK_LEAD.
constexpr mark_row MARK_ROWS[] = {
	{0x62, MARK_GOES, 0},	// ｜, where a ruby's base text begins
	{0x6D, MARK_OPENS_NOTE, 0},	// ［
	{0x6E, MARK_CLOSES_NOTE, 0},	// ］
	{0x73, MARK_BECOMES, '('},	// 《
	{0x74, MARK_BECOMES, ')'},	// 》
};

// The span of the marks' trails: TRAIL_MIN to TRAIL_MIN + TRAIL_SPAN.
// The kernels find the pairs of MARK_LEAD and a trail in it, and look the
// trail up in mark_table.
constexpr unsigned char
trail_bound(bool max)
{
	unsigned char b = MARK_ROWS[0].trail;
	for (const mark_row &r : MARK_ROWS)
		b = max ? (r.trail > b ? r.trail : b) : (r.trail < b ? r.trail : b);
	return b;
}
enum : unsigned char {
	TRAIL_MIN = trail_bound(false),
	TRAIL_SPAN = trail_bound(true) - TRAIL_MIN,
};

// One entry for each trail of the span, TRAIL_MIN first, a mark's row or
// NOT_A_MARK.  `writes` is 1 where the mark writes its byte; `edits`
// where it is cut out of the text in a note or not, as it goes or
// becomes its byte.  Kept to 64 entries, the most that one byte permute
// looks up.
struct mark_entry {
	mark_kind kind = NOT_A_MARK;
	unsigned char becomes = 0, writes = 0;
	bool edits = false;
};
struct mark_table {
	mark_entry at[64];
	constexpr mark_table() : at()
	{
		for (const mark_row &r : MARK_ROWS)
			at[r.trail - TRAIL_MIN] = {r.kind, r.becomes, r.kind == MARK_BECOMES,
				r.kind == MARK_GOES || r.kind == MARK_BECOMES};
	}
};
constexpr mark_table MARKS;

// What each mark of the span does to text outside a note, one byte a
// trail, for the loop of text as it mostly is, where it takes a mark with
// one load: 0 where the pair is text or opens a note, MARK_CUT where it
// goes, and its byte where it becomes one, which is printable and so
// above MARK_CUT.
enum : unsigned char { MARK_CUT = 1 };
struct text_edits {
	unsigned char at[64];
	constexpr text_edits() : at()
	{
		for (int t = 0; t < 64; t++)
			at[t] = MARKS.at[t].kind == MARK_GOES ? static_cast<unsigned char>(MARK_CUT) : MARKS.at[t].becomes;
	}
};
constexpr text_edits MARK_TEXT;

// The entry of trail t, which lies in the span.
static inline const mark_entry &
mark_of(unsigned t)
{
	return MARKS.at[t - TRAIL_MIN];
}

// What every row must be, whoever reads it: a Shift-JIS trail byte, from
// 0x40 up but 0x7F, so that the pass takes no mark's trail for a line end
// or a '-'; one row a trail; a printable ASCII byte where a mark becomes
// one, which no rule for single bytes looks at again.
constexpr bool
rows_are_sound()
{
	for (const mark_row &r : MARK_ROWS) {
		if (r.trail < 0x40 || r.trail == 0x7F || r.trail > 0xFC || r.kind == NOT_A_MARK || r.kind >= MARK_KINDS)
			return false;
		if ((r.kind == MARK_BECOMES) != (r.becomes != 0) || (r.becomes && (r.becomes < 0x20 || r.becomes > 0x7E)))
			return false;
		for (const mark_row &s : MARK_ROWS)
			if (&s != &r && s.trail == r.trail)
				return false;
	}
	return true;
}
static_assert(rows_are_sound(), "a row of MARK_ROWS is no mark that the pass can take");
static_assert(TRAIL_SPAN < 64, "the marks' trails span more than the 64 entries of mark_table");
