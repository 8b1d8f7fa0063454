// SPDX-License-Identifier: MIT
// The block pass that the kernels share: the text 64 bytes at a time, a
// bit per byte.  This file is included once by each kernel's file, inside
// that kernel's namespace and target region, after <bit>, <cstdint>,
// <cstring> and kernels.h, and so compiled once per kernel: everything
// here has internal linkage.  The kernel then gives pass<K> and skip<K> a
// type K with
//	static constexpr bool exact_marks, fixed_stride;
//	static block_masks classify(const unsigned char *p, bool crlf);
//	static unsigned char *edit(unsigned char *o, const unsigned char *p, const block_edit &x);
// and, where exact_marks is false,
//	static first_look look(const unsigned char *p);
//	static low_masks split(const unsigned char *p, uint64_t low, bool crlf);
//	static void copy_block(unsigned char *o, const unsigned char *from);
//	static bool is_mark(const unsigned char *at);
// classify finds the masks of the block at p, exact_marks saying whether
// it tells the marks apart too; look and split are its two parts, the
// second for the bytes at or below '-' (see masks_of); edit writes what a
// block becomes (edit_pieces below, or the kernel's own); copy_block
// copies 64 bytes; is_mark says whether a bit of marks is a mark, as a
// kernel may find a few more to save steps.
//
// In a block the rules are masks: the leads among the high bytes
// (lead_bits), the '-' that begin a line and where a note is open
// (after_last), and from them the bytes that go.  The kernel's edit then
// writes the bytes that stay, with ( and ) for 《 and 》 and a CR before
// each bare LF.  Most blocks of real text hold no more than ruby marks and
// a line end, and those take a loop of their own (ruby_blocks).
//
// A block ends before a lead in its byte 63, which starts the next block,
// but for a kernel whose blocks follow each other at a fixed stride of 64
// bytes (fixed_stride), so that where the next one starts never waits on
// this one's masks: there a character may cross from one block into the
// next, and byte 0 of a block may be the trail of a lead in byte 63 of the
// one before (pass_state).
//
// The pass stops only where the one-character step must decide: at a '-'
// that begins a line before the explanatory block, which it opens, and
// where too little is left before the end of the refill, at the start of
// a character and never between the halves of a CR LF.  The explanatory
// block has a pass of its own, skip<K>, which writes nothing and stops at
// the end of each line that ends in '-', for the step to count.

// Bits 0 to n - 1, n up to 64.
static inline uint64_t
low_bits(std::ptrdiff_t n)
{
	return n < 64 ? (uint64_t{1} << n) - 1 : ~uint64_t{0};
}

// Bit i is set where the last bit of s below bit i is one of x (x lies
// within s), and below the first bit of s where `in` is: a state that the
// bits of s set or clear, as it stands before each byte.  A bit added at
// the start of a run of the bits not in s carries through the run into
// the bit of s that ends it, so one addition fills every run that starts
// after a bit of x.
static inline uint64_t
after_last(uint64_t x, uint64_t s, bool in)
{
	uint64_t seeds = x << 1 | uint64_t{in}, gaps = ~s;
	return (seeds & s) | ((gaps + (seeds & gaps)) ^ gaps);
}

// The masks of the bytes at or below '-' that matter: hyphens, LFs and
// line ends.
struct low_masks {
	uint64_t hyphens, lfs, cr_lfs, bare_lfs;
};

// The line ends, from the masks of LFs and CRs and whether the byte
// before the block is a CR.
static inline low_masks
line_ends(uint64_t hyphens, uint64_t lfs, uint64_t crs, bool cr_before, bool crlf)
{
	uint64_t ends = 0 - uint64_t{crlf}, after_cr = crs << 1 | uint64_t{cr_before};
	return {hyphens, lfs, lfs & after_cr & ends, lfs & ~after_cr & ends};
}

// The masks of the bytes at or below '-' of the block at p (low, not 0)
// when they are a line end alone or one or two bytes, as in most blocks of
// text that have any: those are read as they stand, with no more
// compares.  Else false.  A CR in byte 63 has its LF in the next block.
static inline bool
few_low_bytes(const unsigned char *p, uint64_t low, bool crlf, low_masks *m)
{
	uint64_t first = low & (0 - low), second = low ^ first;
	int i = std::countr_zero(low);
	if (crlf && second == first << 1 && p[i] == '\r' && p[i + 1] == '\n') {
		*m = {0, second, second, 0};
		return true;
	}
	if (second & (second - 1))
		return false;
	const unsigned char *b = p + std::countr_zero(second ? second : first);
	auto is = [&](unsigned char c) { return (p[i] == c ? first : 0) | (*b == c ? second : 0); };
	*m = line_ends(is('-'), is('\n'), is('\r'), p[-1] == '\r', crlf);
	return true;
}

// The first look at a block: its high bytes, its marks, and its bytes at
// or below '-' (see block_masks).
struct first_look {
	uint64_t high, marks, low;
};

// The masks of a block from its first look, and for its bytes at or below
// '-', unless they are few, from the kernel's compares that tell the
// hyphens, LFs and CRs among them.
template <class K>
static BUNCLIP_INLINE block_masks
masks_of(const unsigned char *p, bool crlf)
{
	first_look f = K::look(p);
	low_masks l = {0, 0, 0, 0};
	if (f.low && !few_low_bytes(p, f.low, crlf, &l))
		l = K::split(p, f.low, crlf);
	return {f.high, f.marks, l.hyphens, l.lfs, l.cr_lfs, l.bare_lfs, 0, 0, 0, 0};
}

// The classifier of the SSE2 and AVX2 kernels, on a vector V of 16 or 32
// bytes: the masks of 64 bytes from V::size at a time.  V's compares give
// lanes of 0 or 0xFF, and top_bits takes the top bit of each lane.  The
// bytes at or below '-' come out with the marks, which the high bytes
// tell apart.
template <class V>
static inline first_look
look_vectors(const unsigned char *p)
{
	const V one = V::splat(1), lead = V::splat(MARK_LEAD), low_max = V::splat('-'),
		trail_min = V::splat(TRAIL_MIN), trail_span = V::splat(TRAIL_SPAN);
	uint64_t high = 0, low_or_mark = 0;
	BUNCLIP_UNROLL(4)
	for (int i = 0; i < BLOCK; i += V::size) {
		V v = V::load(p + i), next = V::load(p + i + 1);
		V low = V::min(v, low_max) == v;
		V d = next - trail_min;
		V mark = (v == lead) & (V::min(d, trail_span) == d);
		// Adding 1 with saturation sets the top bit from 0x7F up.
		high |= uint64_t{V::adds(v, one).top_bits()} << i;
		low_or_mark |= uint64_t{(low | mark).top_bits()} << i;
	}
	return {high, low_or_mark & high, low_or_mark & ~high};
}

// The hyphens, LFs and CRs among the bytes at or below '-', by compares.
template <class V>
static inline low_masks
split_vectors(const unsigned char *p, uint64_t, bool crlf)
{
	BUNCLIP_RELOAD(p);
	const V hyphen = V::splat('-'), lf = V::splat('\n'), cr = V::splat('\r');
	uint64_t hyphens = 0, lfs = 0, crs = 0;
	BUNCLIP_UNROLL(4)
	for (int i = 0; i < BLOCK; i += V::size) {
		V v = V::load(p + i);
		hyphens |= uint64_t{(v == hyphen).top_bits()} << i;
		lfs |= uint64_t{(v == lf).top_bits()} << i;
		crs |= uint64_t{(v == cr).top_bits()} << i;
	}
	return line_ends(hyphens, lfs, crs, p[-1] == '\r', crlf);
}

// Which of the high bytes are leads, when the first of them is no trail.
// In each run of high bytes the first one is a lead, the next its trail,
// and so on: the leads are the bits at an even distance from their run's
// first bit.  Adding that first bit clears a run, so one addition finds
// all the runs that start on an even bit.
static inline uint64_t
lead_bits(uint64_t high)
{
	const uint64_t even = 0x5555555555555555;
	uint64_t firsts = high & ~(high << 1);
	uint64_t even_runs = high & ~(high + (firsts & even));
	return high & ~(even_runs ^ even);
}

// The byte of the highest set bit of mask, in the block at p; with no bit
// set, the byte before the block.
static inline unsigned char
byte_at_last(const unsigned char *p, uint64_t mask)
{
	return p[63 - std::countl_zero(mask)];
}

// The last single byte of a block, or the one before it when the block has
// none.  Branchless, as a block has single bytes about as often as not.
static inline unsigned char
last_single_byte(const unsigned char *p, uint64_t singles, unsigned char before)
{
	unsigned last = byte_at_last(p, singles), some = 0u - (singles != 0);
	return static_cast<unsigned char>((last & some) | (before & ~some));
}

// What a block becomes: its first n bytes but those not in keep, with (
// or ) in place of each lead in parens, and a CR before each byte in crs.
struct block_edit {
	uint64_t keep, parens, crs;
	int n;
};

// What a group of four bytes of a block writes, by their bits of keep
// (bits 0 to 3 of the index) and of crs (bits 4 to 7): the lanes of a
// byte shuffle, lane 4 being a CR, and how many bytes.  The lanes after
// those are written over by the next group.
struct group_shuffles {
	unsigned char lanes[256][8], size[256];
	constexpr group_shuffles() : lanes(), size()
	{
		for (int x = 0; x < 256; x++) {
			int n = 0;
			for (int j = 0; j < 4; j++) {
				if (x >> (4 + j) & 1)
					lanes[x][n++] = 4;
				if (x >> j & 1)
					lanes[x][n++] = static_cast<unsigned char>(j);
			}
			size[x] = static_cast<unsigned char>(n);
			while (n < 8)
				lanes[x][n++] = 4;
		}
	}
};
constexpr group_shuffles groups;
template <class K>
constexpr bool has_shuffle4 = requires(unsigned char *o, const unsigned char *q) { K::shuffle4(o, q, q); };

// The edit from byte `from` of the block on, without a branch, for blocks
// that change in many places: a kernel with a byte shuffle (shuffle4)
// writes four bytes at a time by the table of groups, and the rest goes
// one byte at a time, a CR before each byte, and the byte after it in its
// place but where a CR comes in; a byte that goes is written over by the
// next.  The leads that become ( or ) are written after, in their places
// among the bytes that stay, as they are few beside those.
template <class K>
static BUNCLIP_INLINE unsigned char *
edit_bytes(unsigned char *w, const unsigned char *p, const block_edit &x, int from)
{
	unsigned char *start = w;
	uint64_t keep = x.keep >> from, crs = x.crs >> from;
	const unsigned char *q = p + from, *end = p + x.n;
	if constexpr (has_shuffle4<K>) {
		for (; end - q >= 4; q += 4) {
			unsigned i = static_cast<unsigned>((keep & 15) | (crs & 15) << 4);
			K::shuffle4(w, q, groups.lanes[i]);
			w += groups.size[i];
			keep >>= 4;
			crs >>= 4;
		}
	}
	for (; q < end; q++) {
		*w = '\r';
		w += crs & 1;
		*w = *q;
		w += keep & 1;
		keep >>= 1;
		crs >>= 1;
	}
	uint64_t before = low_bits(from);
	for (uint64_t parens = x.parens & ~before; parens; parens &= parens - 1) {
		int i = std::countr_zero(parens);
		uint64_t between = low_bits(i) & ~before;
		start[std::popcount(x.keep & between) + std::popcount(x.crs & between)] = paren_of(p[i + 1]);
	}
	return w;
}

// The edit as pieces of text, each copied 64 bytes long, the most a piece
// can be, and written over by the next: a piece ends before a byte that
// goes and before a CR that comes in, and after a lead that becomes ( or
// ).  After PIECES_MAX pieces the rest goes by edit_bytes.
enum { PIECES_MAX = 12 };
template <class K>
static BUNCLIP_INLINE unsigned char *
edit_pieces(unsigned char *w, const unsigned char *p, const block_edit &x)
{
	uint64_t range = low_bits(x.n);
	uint64_t cuts = (~x.keep & (x.keep << 1 | 1) & range) | x.parens | x.crs;
	// A kernel with a byte shuffle counts the pieces in one instruction,
	// and takes a block of many by groups from its start.
	if constexpr (has_shuffle4<K>)
		if (std::popcount(cuts) > PIECES_MAX)
			return edit_bytes<K>(w, p, x, 0);
	const unsigned char *from = p, *end = p + x.n;
	for (int pieces = 0; cuts; cuts &= cuts - 1) {
		int i = std::countr_zero(cuts);
		const unsigned char *at = p + i;
		K::copy_block(w, from);
		w += at - from;
		if (++pieces > PIECES_MAX)
			return edit_bytes<K>(w, p, x, i);
		if (x.crs >> i & 1) {
			*w++ = '\r';
			from = at;
		} else if (x.parens >> i & 1) {
			*w++ = paren_of(at[1]);
			from = at + 1;
		} else {
			// The next byte that stays, or the end.
			uint64_t rest = (x.keep | ~range) >> i;
			from = rest ? at + std::countr_zero(rest) : end;
		}
	}
	K::copy_block(w, from);
	return w + (end - from);
}

// A block outside a note with nothing in it but ruby marks, as most blocks
// of real text, up to end: the text between the marks is copied as it
// stands, ｜ goes, and 《 and 》 become ( and ).  At a ［ it gives up,
// having written nothing that counts, and note_block takes the block.
template <class K>
static BUNCLIP_INLINE bool
ruby_block(unsigned char **op, const unsigned char *p, uint64_t marks, const unsigned char *end)
{
	const unsigned char *from = p;
	unsigned char *w = *op;
	for (; marks; marks &= marks - 1) {
		const unsigned char *at = p + std::countr_zero(marks);
		unsigned t = at[1], k = t - RUBY_START;
		if (!K::is_mark(at))
			continue;
		if (RUBY_TRAILS >> k & 1) {
			K::copy_block(w, from);
			w += at - from;
			*w = paren_of(t);
			w += t >> 4 & 1;
			from = at + 2;
		} else if (t == NOTE_OPEN)
			return false;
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

// ruby_block for a block with notes in it, or in a note from its start:
// from ［ to ］ only the single bytes and the parentheses are written.
// *note: a note is open before the block, and after it on return.  It
// gives up where the block ends in a note on a trail CR, whose LF, if the
// next block's, goes with it.
template <class K>
static BUNCLIP_INLINE bool
note_block(unsigned char **op, const unsigned char *p, uint64_t marks, uint64_t singles, uint64_t trails,
    const unsigned char *end, bool *note)
{
	const unsigned char *from = p;
	unsigned char *w = *op;
	bool in = *note;
	for (; marks; marks &= marks - 1) {
		const unsigned char *at = p + std::countr_zero(marks);
		unsigned t = at[1], k = t - RUBY_START;
		if (!K::is_mark(at))
			continue;
		if (in) {
			w = copy_singles<K>(w, p, singles, from, at);
			from = at + 2;
			if (RUBY_TRAILS >> k & 1) {
				*w = paren_of(t);
				w += t >> 4 & 1;
			} else if (t == NOTE_CLOSE)
				in = false;
		} else if (RUBY_TRAILS >> k & 1 || t == NOTE_OPEN) {
			K::copy_block(w, from);
			w += at - from;
			*w = paren_of(t);
			w += t >> 4 & RUBY_TRAILS >> k & 1;
			from = at + 2;
			in = t == NOTE_OPEN;
		}
	}
	if (in) {
		if (end == p + BLOCK && trails >> 63 && end[-1] == '\r')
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

// The leads of ｜, of 《 and 》, of ［ and of ］ among marks, told apart
// by their trails, for a kernel whose classifier does not.
struct mark_kinds {
	uint64_t bars, parens, note_opens, note_closes;
};
template <class K>
static BUNCLIP_INLINE mark_kinds
sort_marks(const unsigned char *p, uint64_t marks)
{
	mark_kinds k = {0, 0, 0, 0};
	for (; marks; marks &= marks - 1) {
		const unsigned char *at = p + std::countr_zero(marks);
		uint64_t bit = marks & (0 - marks);
		if (!K::is_mark(at))
			continue;
		switch (at[1]) {
		case RUBY_START:
			k.bars |= bit;
			break;
		case RUBY_OPEN:
		case RUBY_CLOSE:
			k.parens |= bit;
			break;
		case NOTE_OPEN:
			k.note_opens |= bit;
			break;
		case NOTE_CLOSE:
			k.note_closes |= bit;
			break;
		}
	}
	return k;
}

// Where the last block ends, so that the one-character step can take
// over: before a lead in byte 63, whose trail is past the block, and
// before the CR of a CR LF that the block would split, with the CR's lead
// if the CR is a trail.
static inline int
last_end(const unsigned char *p, uint64_t leads, uint64_t trails, bool crlf)
{
	if (leads >> 63)
		return BLOCK - 1;
	if (crlf && p[BLOCK - 1] == '\r' && p[BLOCK] == '\n')
		return trails >> 63 ? BLOCK - 2 : BLOCK - 1;
	return BLOCK;
}

// A block by the masks of the rules, as far as byte n: the pairs that go
// in a note, with ｜ and ［ anywhere and the '-' in starts, while 《 and 》
// become ( and ), and a CR comes in before each bare LF.  Moves *note and
// *drop on to the next block; returns where its output ends.
template <class K>
static BUNCLIP_INLINE unsigned char *
rules_block(unsigned char *o, const unsigned char *p, const block_masks &m, uint64_t leads, uint64_t trails,
    uint64_t trail_lfs, uint64_t bare, uint64_t starts, int n, bool *note, uint64_t *drop, bool crlf)
{
	uint64_t range = low_bits(n);
	mark_kinds k = {m.bars, m.parens, m.note_opens, m.note_closes};
	if constexpr (!K::exact_marks)
		k = sort_marks<K>(p, m.marks & leads & range);
	uint64_t bars = k.bars & leads, parens = k.parens & leads & range, opens = k.note_opens & leads;
	// The leads whose pairs go: ｜ and ［ anywhere, and every pair in a
	// note but 《 and 》.  A trail goes with its lead, an LF with its trail
	// CR, and the trail of 《 or 》 too.
	uint64_t gone = bars | opens;
	if (uint64_t turns = opens | (k.note_closes & leads); *note || turns) [[unlikely]] {
		uint64_t inside = after_last(opens, turns, *note);	// a note is open before the byte
		gone |= leads & inside & ~parens;
		*note = n < BLOCK ? inside >> n & 1 : (inside >> 63 & ~(turns >> 63)) | opens >> 63;
	}
	uint64_t drops = gone | (gone | parens) << 1 | *drop;
	if (trail_lfs) [[unlikely]]
		drops |= trail_lfs & (drops & trails) << 1;
	uint64_t keep = ~(drops | starts) & range;
	// Byte 0 of the next block goes as the trail of a lead in byte 63, or
	// as the LF of a trail CR there.
	*drop = ((gone | parens) & range) >> 63;
	if ((drops & trails & range) >> 63) [[unlikely]]
		*drop |= uint64_t{crlf && p[BLOCK - 1] == '\r' && p[BLOCK] == '\n'};
	return K::edit(o, p, {keep, parens, bare & keep, n});
}

// What the pass carries from block to block.
struct pass_state {
	unsigned char *o;	// where the text of the block goes
	const unsigned char *prev;	// the last single byte before it
	bool note;	// a note is open before it
	// What the block before leaves to byte 0: it is a trail (carry), it
	// follows a trail (after), it goes with its pair (drop).
	uint64_t carry, after, drop;
};

// The n bytes of a block that the pass took, its single bytes and its
// leads, and what it leaves to the next.  A block of fewer than BLOCK bytes
// leaves no lead behind.
template <class K>
static BUNCLIP_INLINE void
move_on(pass_state &s, const unsigned char *p, uint64_t singles, uint64_t leads)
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
	if constexpr (K::fixed_stride)
		s.carry = leads >> 63;
	s.after = leads >> 62 & 1;
}

// Blocks of text as it mostly is, with no more than ruby marks and a line
// end in each, in a loop of their own with nothing else to take their
// registers.  Returns at the first block that needs more, with its masks in
// *m, or after last.
template <class K>
static BUNCLIP_INLINE const unsigned char *
ruby_blocks(pass_state &s, const unsigned char *p, const unsigned char *last, block_masks *m, bool crlf)
{
	if (s.note || s.drop) {
		*m = K::classify(p, crlf);
		return p;
	}
	for (int n; p <= last; p += n) {
		first_look f = K::look(p);
		low_masks l = {0, 0, 0, 0};
		if (f.low) {
			if (!few_low_bytes(p, f.low, crlf, &l))
				l = K::split(p, f.low, crlf);
			if (l.hyphens | l.bare_lfs) {
				*m = {f.high, f.marks, l.hyphens, l.lfs, l.cr_lfs, l.bare_lfs, 0, 0, 0, 0};
				break;
			}
		}
		uint64_t leads = lead_bits(f.high);
		// A lead in byte 63 starts the next block.
		n = BLOCK - static_cast<int>(leads >> 63);
		if (!ruby_block<K>(&s.o, p, f.marks & leads & (~uint64_t{0} >> 1), p + n)) {
			*m = {f.high, f.marks, l.hyphens, l.lfs, l.cr_lfs, l.bare_lfs, 0, 0, 0, 0};
			break;
		}
		uint64_t trails = leads << 1;
		move_on<K>(s, p, ~f.high & ~trails & ~(l.cr_lfs & (trails << 1 | s.after)), leads);
	}
	return p;
}

// The same for a kernel whose classifier tells the marks apart, at a fixed
// stride: a block goes to its kernel's edit as it is, and what a lead in
// byte 63 leaves to the next goes with the carry and the drop.
template <class K>
static BUNCLIP_INLINE const unsigned char *
ruby_blocks_exact(pass_state &s, const unsigned char *p, const unsigned char *last, block_masks *m, bool crlf)
{
	if (s.note) {
		*m = K::classify(p, crlf);
		return p;
	}
	for (; p <= last; p += BLOCK) {
		*m = K::classify(p, crlf);
		uint64_t leads = lead_bits(m->high & ~s.carry), trails = leads << 1 | s.carry;
		uint64_t singles = ~m->high & ~trails & ~(m->cr_lfs & (trails << 1 | s.after));
		if ((m->hyphens & singles) | m->bare_lfs | (m->note_opens & leads))
			break;
		uint64_t bars = m->bars & leads, parens = m->parens & leads;
		s.o = K::edit(s.o, p, {~(bars | (bars | parens) << 1 | s.drop), parens, 0, BLOCK});
		s.drop = (bars | parens) >> 63;
		move_on<K>(s, p, singles, leads);
	}
	return p;
}

// Takes the block at p by the rules and its masks m, the last one if
// `last`, and says how many of its bytes it took, and whether the pass
// must stop there.
struct step {
	int n;
	bool stop;
};

template <class K>
static BUNCLIP_INLINE step
take_block(pass_state &s, const unsigned char *p, block_masks m, bool last, bool block_done, bool crlf)
{
	uint64_t leads = lead_bits(m.high & ~s.carry);
	uint64_t trails = leads << 1 | s.carry;
	// An LF after a trail CR is a trail too: text mode made the CR LF one
	// byte.
	uint64_t trail_lfs = m.cr_lfs & (trails << 1 | s.after);
	uint64_t singles = ~m.high & ~trails & ~trail_lfs;
	uint64_t starts = 0;	// the '-' that begin a line, and go
	// With blocks of any length, a lead in byte 63 starts the next block.
	int n = BLOCK - (K::fixed_stride ? 0 : static_cast<int>(leads >> 63));
	bool stop = last;
	if (uint64_t hyphens = m.hyphens & singles) {
		starts = hyphens & after_last(m.lfs & singles, singles, *s.prev == '\n');
		// Before the explanatory block, the first of them opens it.
		if (starts && !block_done) {
			n = std::countr_zero(starts);
			starts = 0;
			stop = true;
		}
	}
	if (last) {
		int end = last_end(p, leads, trails, crlf);
		n = n < end ? n : end;
	}
	bool done = false;
	if constexpr (!K::exact_marks)
		done = !stop && !(m.bare_lfs | starts | s.drop) &&
		    note_block<K>(&s.o, p, m.marks & leads & low_bits(n), singles, trails, p + n, &s.note);
	if (!done)
		s.o = rules_block<K>(s.o, p, m, leads, trails, trail_lfs, m.bare_lfs, starts, n, &s.note, &s.drop, crlf);
	move_on<K>(s, p, singles & low_bits(n), leads);
	return {n, stop};
}

// Hands the state back to the one-character step, at p.
static inline const unsigned char *
finish(const pass_state &s, const unsigned char *p, unsigned char **op, unsigned char *prev_byte, bool *in_note)
{
	*prev_byte = *s.prev;
	*in_note = s.note;
	*op = s.o;
	return p;
}

// Blocks while another follows, then the last, which ends where the
// one-character step can go on.
template <class K>
static inline const unsigned char *
pass(const unsigned char *p, const unsigned char *e, unsigned char **op, unsigned char *prev_byte,
    bool *in_note, bool block_done, bool crlf)
{
	if (e - p < BLOCK_LOOKAHEAD)
		return p;
	pass_state s = {*op, prev_byte, *in_note, 0, 0, 0};
	for (const unsigned char *last = e - BLOCK_LOOKAHEAD - BLOCK; p <= last;) {
		block_masks m;
		if constexpr (K::exact_marks)
			p = ruby_blocks_exact<K>(s, p, last, &m, crlf);
		else
			p = ruby_blocks<K>(s, p, last, &m, crlf);
		if (p > last)
			break;
		step t = take_block<K>(s, p, m, false, block_done, crlf);
		if (t.stop) [[unlikely]]
			return finish(s, p + t.n, op, prev_byte, in_note);
		p += K::fixed_stride ? BLOCK : t.n;
	}
	p += take_block<K>(s, p, K::classify(p, crlf), true, block_done, crlf).n;
	return finish(s, p, op, prev_byte, in_note);
}

// The explanatory block forms no pairs: every byte up to 0x7E takes the
// single-byte path, but the CR of a CR LF, which text mode reads as one LF
// with it.  Returns at the line end of the next line that ends in '-',
// at its CR if it has one, with that '-' as the last single byte.
template <class K>
static inline const unsigned char *
skip(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	if (e - p < BLOCK_LOOKAHEAD)
		return p;
	unsigned char prev = *prev_byte;
	for (const unsigned char *last = e - BLOCK_LOOKAHEAD; p <= last; p += BLOCK) {
		block_masks m = K::classify(p, crlf);
		uint64_t halves = m.cr_lfs >> 1 | uint64_t{crlf && p[BLOCK - 1] == '\r' && p[BLOCK] == '\n'} << 63;
		uint64_t singles = ~m.high & ~halves;
		if (uint64_t ends = m.lfs & after_last(m.hyphens & singles, singles, prev == '-')) {
			int i = std::countr_zero(ends);
			*prev_byte = '-';
			return p + i - (m.cr_lfs >> i & 1);
		}
		prev = last_single_byte(p, singles, prev);
	}
	*prev_byte = prev;
	return p;
}
