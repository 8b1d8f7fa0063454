// SPDX-License-Identifier: MIT
// The block pass that the kernels share: the text 64 bytes at a time, a
// bit per byte.  This file is included once by each kernel's file, inside
// that kernel's namespace and target region, after <bit>, <cstdint>,
// <cstring> and kernels.h, and so compiled once per kernel: everything
// here has internal linkage.  The kernel then gives pass<K> a type K with
//	static block_masks classify(const unsigned char *p, bool crlf);
//	static void copy_block(unsigned char *o, const unsigned char *from);
//	static bool is_mark(const unsigned char *at);
// classify finds the masks of the block at p; copy_block copies 64 bytes;
// is_mark says whether a bit of marks is a mark, as a kernel may find a
// few more to save steps.  The AVX-512 kernel has a loop of its own, and
// takes the pieces below.
//
// A block starts at the start of a character, so that the leads among its
// high bytes are known from their runs (lead_bits), and a lead in its last
// byte starts the next block.  The pass stops where the one-character step
// must decide: at a '-' that may begin a line, at a bare LF, which that
// step gives its CR, and where too little is left before the end of the
// refill.  It never stops between the halves of a CR LF.
//
// Outside a note, the text is copied as it stands between the ruby marks;
// ｜ goes, and 《 and 》 become ( and ) on the way.  Each piece is copied
// 64 bytes long, the most a piece can be, and the next copy writes over
// what is too much.  ［ starts a note, in a block of its own.  Inside a
// note the single bytes and the parentheses are written one by one; ］
// ends it, and the text after it starts a block of its own.

// Bits 0 to n - 1, n up to 64.
static inline uint64_t
low_bits(std::ptrdiff_t n)
{
	return n < 64 ? (uint64_t{1} << n) - 1 : ~uint64_t{0};
}

// The bits of a block at p from its high bytes, its marks, and the bytes
// at or below '-', which a loop sorts out: they are few.
static inline block_masks
split_low_bytes(const unsigned char *p, uint64_t high, uint64_t marks, uint64_t low, bool crlf)
{
	block_masks m = {high, marks, 0, 0};
	for (; low; low &= low - 1) {
		int i = std::countr_zero(low);
		if (p[i] == '-')
			m.may_stop |= uint64_t{1} << i;
		else if (p[i] == '\n' && crlf)
			(p[i - 1] == '\r' ? m.cr_lf : m.may_stop) |= uint64_t{1} << i;
	}
	return m;
}

// The classifier of the SSE2 and AVX2 kernels, on a vector V of 16 or 32
// bytes: the masks of 64 bytes from V::size at a time.  The bytes at or
// below '-' come out with the marks, which the high bytes tell apart.
template <class V>
static inline block_masks
classify_vectors(const unsigned char *p, bool crlf)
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
	return split_low_bytes(p, high, low_or_mark & high, low_or_mark & ~high, crlf);
}

// Which of the high bytes are leads, when the block starts at the start
// of a character.  In each run of high bytes the first one is a lead, the
// next its trail, and so on: the leads are the bits at an even distance
// from their run's first bit.  Adding that first bit clears a run, so one
// addition finds all the runs that start on an even bit.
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

// Where in the block at p the one-character step must take over, or null.
// A '-' that may begin a line: after an LF, or after the line's start with
// only two-byte characters between.  A bare LF: the step gives it its CR,
// and a lead before it makes a pair with it, so the step starts at the
// lead.  A '-' that is a trail is no hyphen.
static BUNCLIP_INLINE const unsigned char *
find_stop(const unsigned char *p, uint64_t may_stop, uint64_t trails, uint64_t singles,
    unsigned char prev_byte)
{
	const unsigned char *stop = nullptr;
	for (; may_stop; may_stop &= may_stop - 1) {
		int i = std::countr_zero(may_stop);
		const unsigned char *at = p + i;
		if (trails >> i & 1) {
			if (at[0] == '\n') {
				stop = at - 1;
				break;
			}
		} else if (uint64_t before = singles & low_bits(i);
			   at[0] == '\n' || (before ? byte_at_last(p, before) : prev_byte) == '\n') {
			stop = at;
			break;
		}
	}
	return stop;
}

// A block inside a note: its items (single bytes and marks) up to the stop
// are written one by one, its pairs go.  ］ ends the note, and the text
// after it starts a block of its own (*end); a line end stops the pass.
// Returns where the pass stops, or null.
template <class K>
static BUNCLIP_INLINE const unsigned char *
note_block(const unsigned char *p, uint64_t items, const unsigned char *stop, const unsigned char **end,
    unsigned char **op, unsigned char *prev_byte, bool *in_note)
{
	unsigned char *o = *op;
	for (; items; items &= items - 1) {
		int i = std::countr_zero(items);
		const unsigned char *at = p + i;
		if (stop && at >= stop)
			break;
		unsigned c = at[0], t = at[1];
		if (c >= 0x7F) {
			if (!K::is_mark(at))
				continue;
			if (t == NOTE_CLOSE) {
				*end = at + 2;
				stop = nullptr;
				*in_note = false;
				break;
			}
			*o = paren_of(t);
			o += t == RUBY_OPEN || t == RUBY_CLOSE;
		} else if (c == '\r' || c == '\n') {
			stop = at;
			break;
		} else {
			*o++ = c;
			*prev_byte = c;
		}
	}
	*op = o;
	return stop;
}

// When the blocks run out on the LF of a CR LF, the one-character step
// would take that LF for a bare one: give the CR back to it, with the CR's
// lead if the CR is a trail.  Outside a note they went out as they stood
// and are taken back; in a note they wrote nothing.  Where the pass
// stopped instead, at a '-', a lead or a bare LF, there is nothing to give
// back.
static inline const unsigned char *
give_back(const unsigned char *p, uint64_t leads, bool in_note, bool crlf, unsigned char **o)
{
	if (crlf && p[0] == '\n' && p[-1] == '\r') {
		int back = leads >> 62 & 1 ? 2 : 1;
		p -= back;
		if (!in_note)
			*o -= back;
	}
	return p;
}

template <class K>
static inline const unsigned char *
pass(const unsigned char *p, const unsigned char *e, unsigned char **op, unsigned char *prev_byte,
    bool *in_note, bool crlf)
{
	if (e - p < BLOCK_LOOKAHEAD)
		return p;
	unsigned char *o = *op;	// where the text at p goes
	unsigned char prev = *prev_byte;	// the last single byte before the block
	bool note = *in_note;
	uint64_t leads = 0;
	for (const unsigned char *last = e - BLOCK_LOOKAHEAD; p <= last;) {
		// Bit i: byte i - 1 is a trail, byte -1 being the last of the
		// block before.
		uint64_t after_trail = leads >> 62 & 1;
		block_masks m = K::classify(p, crlf);
		leads = lead_bits(m.high);
		uint64_t trails = leads << 1;
		after_trail |= trails << 1;
		uint64_t singles = ~m.high & ~trails & ~(m.cr_lf & after_trail);
		const unsigned char *end = p + BLOCK;
		uint64_t held = 0;	// a lead in the last byte, for the next block
		if (leads >> 63) {
			held = uint64_t{1} << 63;
			end--;
		}
		uint64_t marks = m.marks & ~trails & ~held;
		const unsigned char *stop = find_stop(p, m.may_stop, trails, singles, prev);
		if (stop)
			marks &= low_bits(stop - p);

		if (note) {
			stop = note_block<K>(p, singles | marks, stop, &end, &o, &prev, &note);
			p = stop ? stop : end;
			if (stop)
				break;
			continue;
		}

		// The marks up to the stop.  The piece of text from `from` goes
		// to w.
		const unsigned char *from = p;
		unsigned char *w = o;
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
			} else if (t == NOTE_OPEN) {
				// The note starts after it, in the next block, which
				// looks again at what this one saw past it.
				K::copy_block(w, from);
				w += at - from;
				from = end = at + 2;
				stop = nullptr;
				note = true;
				singles &= low_bits(at - p);
				break;
			}
		}
		K::copy_block(w, from);
		if (stop)
			singles &= low_bits(stop - p);
		prev = last_single_byte(p, singles, prev);
		p = stop ? stop : end;
		o = w + (p - from);
		if (stop)
			break;
	}
	p = give_back(p, leads, note, crlf, &o);
	*prev_byte = prev;
	*in_note = note;
	*op = o;
	return p;
}
