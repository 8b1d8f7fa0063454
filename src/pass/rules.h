// SPDX-License-Identifier: MIT
// The rules over a block, in masks: which pairs go in a note, which marks
// go or become a byte, which '-' begin a line, where a CR comes in, and
// what the block leaves to the next.  Included by pass.h, inside a
// kernel's namespace.

// What the rules of a block leave to the next: a note is open (note), or
// byte 0 goes with its pair (drop), as the trail of a mark's lead in
// byte 63 or the LF of such a trail CR.
struct rule_carry {
	bool note;
	uint64_t drop;
};

// The leads of the marks of each kind among marks, looked up in the
// marks' table one by one, or for a block of many in a kernel that has
// them, by the kernel's compares with each row (K::kinds).
template <class K>
constexpr bool has_kinds = requires(const unsigned char *p) { K::kinds(p); };
enum { MARKS_ONE_BY_ONE = 8 };

template <class K>
static BUNCLIP_INLINE mark_masks
sort_marks(const unsigned char *p, uint64_t marks)
{
	if constexpr (has_kinds<K>)
		if (count_bits<K>(marks) > MARKS_ONE_BY_ONE) {
			mark_masks k = K::kinds(p);
			return {k.goes & marks, k.becomes & marks, k.note_opens & marks, k.note_closes & marks};
		}
	uint64_t of[MARK_KINDS] = {};
	for (; marks; marks &= marks - 1) {
		const unsigned char *at = p + std::countr_zero(marks);
		if (K::is_mark(at))
			of[mark_of(at[1]).kind] |= marks & (0 - marks);
	}
	return {of[MARK_GOES], of[MARK_BECOMES], of[MARK_OPENS_NOTE], of[MARK_CLOSES_NOTE]};
}

// Where the last block ends, so that the one-character step can take
// over: before a lead in byte 63, whose trail is past the block, and
// before the CR of a CR LF that the block would split, with the CR's lead
// if the CR is a trail.
static inline int
last_end(const unsigned char *p, const block_chars &c, bool crlf)
{
	if (c.leads >> 63)
		return BLOCK - 1;
	if (crlf && p[BLOCK - 1] == '\r' && p[BLOCK] == '\n')
		return c.trails >> 63 ? BLOCK - 2 : BLOCK - 1;
	return BLOCK;
}

// A block by the masks of the rules, as far as byte n: the pairs that go
// in a note, the marks that go anywhere, and the '-' in starts, while the
// marks that become a byte do so, and a CR comes in before each bare LF.
// Moves *r on to the next block; returns where its output ends.
template <class K>
static BUNCLIP_INLINE unsigned char *
rules_block(unsigned char *o, const block &b, uint64_t starts, int n, rule_carry *r, bool crlf)
{
	uint64_t range = low_bits(n), leads = b.c.leads, trails = b.c.trails;
	mark_masks k = b.m.kinds;
	if constexpr (!K::exact_marks)
		k = sort_marks<K>(b.p, b.m.marks & leads & range);
	uint64_t becomes = k.becomes & leads & range, opens = k.note_opens & leads;
	// The leads whose pairs go: the marks that go and ［ anywhere, and
	// every pair in a note but the marks that become a byte.  A trail goes
	// with its lead, an LF with its trail CR, and the trail of a mark that
	// becomes a byte too.
	uint64_t gone = (k.goes & leads) | opens;
	if (uint64_t turns = opens | (k.note_closes & leads); r->note || turns) [[unlikely]] {
		uint64_t inside = after_last(opens, turns, r->note);	// a note is open before the byte
		gone |= leads & inside & ~becomes;
		r->note = n < BLOCK ? inside >> n & 1 : (inside >> 63 & ~(turns >> 63)) | opens >> 63;
	}
	uint64_t drops = gone | (gone | becomes) << 1 | r->drop;
	if (b.c.trail_lfs) [[unlikely]]
		drops |= b.c.trail_lfs & (drops & trails) << 1;
	uint64_t keep = ~(drops | starts) & range;
	// Byte 0 of the next block goes as the trail of a lead in byte 63, or
	// as the LF of a trail CR there.
	r->drop = ((gone | becomes) & range) >> 63;
	if ((drops & trails & range) >> 63) [[unlikely]]
		r->drop |= uint64_t{crlf && b.p[BLOCK - 1] == '\r' && b.p[BLOCK] == '\n'};
	return K::edit(o, b.p, {keep, becomes, b.m.bare_lfs & keep, n});
}
