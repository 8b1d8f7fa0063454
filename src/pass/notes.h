// SPDX-License-Identifier: MIT
// Blocks whose only rules are their marks, written between the marks with
// a step for each: blocks of text with marks that edit it (ruby_block),
// and blocks with notes (note_block).  Included by pass.h, inside a
// kernel's namespace.

// A block outside a note with nothing in it but marks that edit the text
// wherever they stand, as most blocks of real text, up to end: the text
// between the marks is copied as it stands, each mark goes or becomes its
// byte.  A ］ outside a note is text.  At a ［ it gives up, having written
// nothing that counts, and note_block takes the block.
template <class K>
static BUNCLIP_INLINE bool
ruby_block(unsigned char **op, const unsigned char *p, uint64_t marks, const unsigned char *end)
{
	const unsigned char *from = p;
	unsigned char *w = *op;
	for (; marks; marks &= marks - 1) {
		const unsigned char *at = p + std::countr_zero(marks);
		if (!K::is_mark(at))
			continue;
		// Two forms of one rule: the kernel takes the one that its loop
		// runs in fewer instructions (text_edits, see bench/instructions).
		if constexpr (K::text_edits) {
			if (unsigned char edit = MARK_TEXT.at[at[1] - TRAIL_MIN]) {
				K::copy_block(w, from);
				w += at - from;
				*w = edit;
				w += edit > MARK_CUT;
				from = at + 2;
			} else if (mark_of(at[1]).kind == MARK_OPENS_NOTE)
				return false;
		} else {
			const mark_entry &m = mark_of(at[1]);
			if (m.edits) {
				K::copy_block(w, from);
				w += at - from;
				*w = m.becomes;
				w += m.writes;
				from = at + 2;
			} else if (m.kind == MARK_OPENS_NOTE)
				return false;
		}
	}
	K::copy_block(w, from);
	*op = w + (end - from);
	return true;
}

// Copies the runs of single bytes from `from` up to `to`, each 64 bytes
// long and written over by the next, as pieces are.
template <class K>
static BUNCLIP_INLINE unsigned char *
copy_singles(unsigned char *w, const unsigned char *p, uint64_t singles, const unsigned char *from,
    const unsigned char *to)
{
	uint64_t runs = singles & low_bits(to - p) & ~low_bits(from - p);
	for (; runs; runs &= runs + (runs & (0 - runs))) {
		int i = std::countr_zero(runs);
		K::copy_block(w, p + i);
		w += std::countr_zero(~(runs >> i));
	}
	return w;
}

// ruby_block for a block with notes in it, or in a note from its start,
// up to end: from ［ to ］ only the single bytes and the marks that become
// a byte are written.  *note: a note is open before the block, and after
// it on return.  It gives up where the block ends in a note on a trail
// CR, whose LF, if the next block's, goes with it.
template <class K>
static BUNCLIP_INLINE bool
note_block(unsigned char **op, const block &b, uint64_t marks, const unsigned char *end, bool *note)
{
	const unsigned char *p = b.p, *from = p;
	const uint64_t singles = b.c.singles;
	unsigned char *w = *op;
	bool in = *note;
	for (; marks; marks &= marks - 1) {
		const unsigned char *at = p + std::countr_zero(marks);
		if (!K::is_mark(at))
			continue;
		const mark_entry &m = mark_of(at[1]);
		if (in) {
			w = copy_singles<K>(w, p, singles, from, at);
			from = at + 2;
			*w = m.becomes;
			w += m.writes;
			in = m.kind != MARK_CLOSES_NOTE;
		} else if (m.edits || m.kind == MARK_OPENS_NOTE) {
			K::copy_block(w, from);
			w += at - from;
			*w = m.becomes;
			w += m.writes;
			from = at + 2;
			in = m.kind == MARK_OPENS_NOTE;
		}
	}
	if (in) {
		if (end == p + BLOCK && b.c.trails >> 63 && end[-1] == '\r')
			return false;
		w = copy_singles<K>(w, p, singles, from, end);
	} else {
		K::copy_block(w, from);
		w += end - from;
	}
	*note = in;
	*op = w;
	return true;
}
