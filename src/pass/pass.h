// SPDX-License-Identifier: MIT
// The block pass that the kernels share: the text 64 bytes at a time, a
// bit per byte.  This file is included once by each kernel's file, inside
// that kernel's namespace and target region, after <bit>, <cstdint>,
// <cstring> and kernels.h, and so compiled once per kernel: everything
// here has internal linkage.  The kernel then gives pass<K> and skip<K> a
// type K with
//	static constexpr bool exact_marks, fixed_stride;
//	static constexpr int dense_marks;
//	static block_masks classify(const unsigned char *p, bool crlf);
//	static unsigned char *edit(unsigned char *o, const unsigned char *p, const block_edit &x);
// and, where exact_marks is false,
//	static constexpr bool popcount, text_edits;
//	static constexpr int ruby_marks;
//	static first_look look(const unsigned char *p);
//	static low_masks split(const unsigned char *p, uint64_t low, bool crlf);
//	static void copy_block(unsigned char *o, const unsigned char *from);
//	static bool is_mark(const unsigned char *at);
// and where it has them, shuffle4 and edit_many with many_pieces (edit.h)
// and kinds (rules.h).  classify finds the masks of the block at p,
// exact_marks saying whether it tells the kinds of marks apart too; look
// and split are its two parts, the second for the bytes at or below '-'
// (classify.h); edit writes what a block becomes (edit_pieces, or the
// kernel's own); copy_block copies 64 bytes; is_mark says whether a bit of
// marks is a mark, as a kernel may find a few more to save steps; popcount
// whether std::popcount is one instruction; ruby_marks how many marks the
// loop of text takes one by one before it gives a block to the masks
// (BLOCK: any), and dense_marks how many a block may have before the pass
// hands it to the one-character step, which takes each mark in a few steps
// where the masks take it through a sort, a lookup and an edit (BLOCK:
// never); text_edits whether the loop of text takes a mark by its byte in
// MARK_TEXT rather than by its entry in MARKS, the same rule, as its
// compiler keeps the one or the other better.
//
// The rooms of the pass, each of one concern:
//	bits.h		the bit algebra of a block, and its characters
//	classify.h	the classifiers' shared parts
//	edit.h		writing a block from the masks of its edit
//	notes.h		blocks whose only rules are their marks
//	rules.h		the rules over a block, in masks
//	skip.h		the pass over the explanatory block
// and here the pass itself: its loop and the state it carries.
//
// In a block the rules are masks: the leads among the high bytes
// (lead_bits), the '-' that begin a line and where a note is open
// (after_last), and from them the bytes that go.  What each mark does is
// the marks' table's (marks.h).  Most blocks of real text hold no more
// than marks that edit the text and a line end, and those take a loop of
// their own (ruby_blocks).
//
// A block ends before a lead in its byte 63, which starts the next block,
// but for a kernel whose blocks follow each other at a fixed stride of 64
// bytes (fixed_stride), so that where the next one starts never waits on
// this one's masks: there a character may cross from one block into the
// next, and byte 0 of a block may be the trail of a lead in byte 63 of the
// one before (char_carry).
//
// The pass stops only where the one-character step must decide: at a '-'
// that begins a line before the explanatory block, which it opens, and
// where too little is left before the end of the refill, at the start of
// a character and never between the halves of a CR LF.

#include "bits.h"
#include "classify.h"
#include "edit.h"
#include "notes.h"
#include "rules.h"
#include "skip.h"

// What the pass carries from block to block.
struct pass_state {
	unsigned char *o;	// where the text of the block goes
	const unsigned char *prev;	// the last single byte before it
	char_carry chars;
	rule_carry rules;
};

// The last single byte of the n bytes of a block that the pass took, and
// where the next block's characters start.  A block of fewer than BLOCK
// bytes leaves no lead behind.
template <class K>
static BUNCLIP_INLINE void
move_on(pass_state &s, const unsigned char *p, uint64_t singles, const block_chars &c)
{
	const unsigned char *last = p + 63 - std::countl_zero(singles);
	if constexpr (K::fixed_stride) {
		// By a mask, as a block has single bytes about as often as not,
		// and a compiler turns a choice of pointers into a branch.
		uintptr_t some = 0 - uintptr_t{singles != 0};
		s.prev = reinterpret_cast<const unsigned char *>((reinterpret_cast<uintptr_t>(last) & some) |
		    (reinterpret_cast<uintptr_t>(s.prev) & ~some));
	} else if (singles)
		s.prev = last;
	s.chars = carry_of<K>(c);
}

// Blocks of text as it mostly is, with no more than marks that edit the
// text and a line end in each, in a loop of their own with nothing else
// to take their registers.  Returns at the first block that needs more,
// with its masks in *m, or after last.
template <class K>
static BUNCLIP_INLINE const unsigned char *
ruby_blocks(pass_state &s, const unsigned char *p, const unsigned char *last, block_masks *m, bool crlf)
{
	if (s.rules.note || s.rules.drop) {
		*m = K::classify(p, crlf);
		return p;
	}
	for (int n; p <= last; p += n) {
		first_look f = K::look(p);
		low_masks l = low_of<K>(p, f, crlf);
		if (l.hyphens | l.bare_lfs) {
			*m = masks_from(f, l);
			break;
		}
		block_chars c = chars_of(masks_from(f, l), s.chars);
		// A lead in byte 63 starts the next block.
		n = BLOCK - static_cast<int>(c.leads >> 63);
		// A block of more marks than the kernel takes one by one goes by
		// the masks, as does a block with a note.
		uint64_t marks = f.marks & c.leads & (~uint64_t{0} >> 1);
		if constexpr (K::ruby_marks < BLOCK)
			if (count_bits<K>(marks) > K::ruby_marks) {
				*m = masks_from(f, l);
				break;
			}
		if (!ruby_block<K>(&s.o, p, marks, p + n)) {
			*m = masks_from(f, l);
			break;
		}
		move_on<K>(s, p, c.singles, c);
	}
	return p;
}

// The same for a kernel whose classifier tells the kinds of marks apart,
// at a fixed stride: a block goes to its kernel's edit as it is, and what
// a lead in byte 63 leaves to the next goes with the carries.
template <class K>
static BUNCLIP_INLINE const unsigned char *
ruby_blocks_exact(pass_state &s, const unsigned char *p, const unsigned char *last, block_masks *m, bool crlf)
{
	if (s.rules.note) {
		*m = K::classify(p, crlf);
		return p;
	}
	for (; p <= last; p += BLOCK) {
		*m = K::classify(p, crlf);
		block_chars c = chars_of(*m, s.chars);
		if ((m->hyphens & c.singles) | m->bare_lfs | (m->kinds.note_opens & c.leads))
			break;
		uint64_t goes = m->kinds.goes & c.leads, becomes = m->kinds.becomes & c.leads;
		s.o = K::edit(s.o, p, {~(goes | (goes | becomes) << 1 | s.rules.drop), becomes, 0, BLOCK});
		s.rules.drop = (goes | becomes) >> 63;
		move_on<K>(s, p, c.singles, c);
	}
	return p;
}

// How much text the pass gives the one-character step where it finds a
// block dense in marks: enough that its look at the block is a small part
// of the steps' work, and little enough that the blocks after a dense
// stretch soon come back to the pass.
enum { DENSE_STRETCH = 8 * BLOCK };

// Takes the block at p by the rules and its masks m, the last one if
// `last`, and says how many of its bytes it took, and whether the pass
// must stop there.
struct step {
	int n;
	bool stop, dense;
};

// note_block takes a step for each mark and, in a note, for each run of
// single bytes: a kernel with an edit of its own for many pieces takes a
// block that starts in a note, with more runs of single bytes than that
// many pieces, by the masks instead.
template <class K>
static BUNCLIP_INLINE bool
few_runs(const block &b, bool note)
{
	if constexpr (has_edit_many<K>)
		return !note || count_bits<K>(b.c.singles & ~(b.c.singles << 1)) <= K::many_pieces;
	return true;
}

template <class K>
static BUNCLIP_INLINE step
take_block(pass_state &s, const unsigned char *p, const block_masks &m, bool last, bool block_done, bool crlf)
{
	const block b = {p, m, chars_of(m, s.chars)};
	uint64_t starts = 0;	// the '-' that begin a line, and go
	// With blocks of any length, a lead in byte 63 starts the next block.
	int n = BLOCK - (K::fixed_stride ? 0 : static_cast<int>(b.c.leads >> 63));
	bool stop = last;
	if (uint64_t hyphens = m.hyphens & b.c.singles) {
		starts = hyphens & after_last(m.lfs & b.c.singles, b.c.singles, *s.prev == '\n');
		// Before the explanatory block, the first of them opens it.
		if (starts && !block_done) {
			n = std::countr_zero(starts);
			starts = 0;
			stop = true;
		}
	}
	if (last) {
		int end = last_end(p, b.c, crlf);
		n = n < end ? n : end;
	}
	// A block of more marks than the kernel's masks take well goes by the
	// one-character step, where the state lets it: at the start of a
	// character, with nothing carried but a note, and not between the CR
	// and the LF of a CR LF, which the step would take for a bare LF.
	if constexpr (K::dense_marks < BLOCK)
		if (!stop && !(s.rules.drop | s.chars.trail | s.chars.after) && !(crlf && p[-1] == '\r' && p[0] == '\n') &&
		    count_bits<K>(m.marks & b.c.leads) > K::dense_marks)
			return {0, true, true};
	bool done = false;
	if constexpr (!K::exact_marks)
		done = !stop && !(m.bare_lfs | starts | s.rules.drop) &&
		    count_bits<K>(m.marks & b.c.leads) <= MARKS_ONE_BY_ONE && few_runs<K>(b, s.rules.note) &&
		    note_block<K>(&s.o, b, m.marks & b.c.leads & low_bits(n), p + n, &s.rules.note);
	if (!done)
		s.o = rules_block<K>(s.o, b, starts, n, &s.rules, crlf);
	move_on<K>(s, p, b.c.singles & low_bits(n), b.c);
	return {n, stop, false};
}

// Hands the state back to the one-character step, at p.
static inline const unsigned char *
finish(const pass_state &s, const unsigned char *p, text_state *t)
{
	t->prev_byte = *s.prev;
	t->in_note = s.rules.note;
	t->o = s.o;
	return p;
}

// Blocks while another follows, then the last, which ends where the
// one-character step can go on.
template <class K>
static inline const unsigned char *
pass(const unsigned char *p, const unsigned char *e, text_state *t, bool block_done, bool crlf)
{
	if (e - p < BLOCK_LOOKAHEAD)
		return p;
	pass_state s = {t->o, &t->prev_byte, {0, 0}, {t->in_note, 0}};
	for (const unsigned char *last = e - BLOCK_LOOKAHEAD - BLOCK; p <= last;) {
		block_masks m;
		if constexpr (K::exact_marks)
			p = ruby_blocks_exact<K>(s, p, last, &m, crlf);
		else
			p = ruby_blocks<K>(s, p, last, &m, crlf);
		if (p > last)
			break;
		step st = take_block<K>(s, p, m, false, block_done, crlf);
		if (st.stop) [[unlikely]] {
			if (st.dense)
				t->step_to = p + DENSE_STRETCH < e - BLOCK_LOOKAHEAD ? p + DENSE_STRETCH : e - BLOCK_LOOKAHEAD;
			return finish(s, p + st.n, t);
		}
		p += K::fixed_stride ? BLOCK : st.n;
	}
	p += take_block<K>(s, p, K::classify(p, crlf), true, block_done, crlf).n;
	return finish(s, p, t);
}
