// SPDX-License-Identifier: MIT
// The text filter: an Aozora Bunko text from the input stream to the
// output, with the explanatory block dropped, ruby marks turned into
// parentheses or dropped, and the two-byte characters of notes dropped.
// A state machine takes one character at a time where the rules need
// it; plain text between passes in whole runs and blocks.
#include "filter.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(BUNCLIP_NO_SIMD)
#include <emmintrin.h>
#define BUNCLIP_SSE2 1
#endif

// Two-byte marks, all with the lead byte 0x81.
enum : unsigned char {
	MARK_LEAD = 0x81,
	RUBY_START = 0x62,	// ｜
	NOTE_OPEN = 0x6D,	// ［
	NOTE_CLOSE = 0x6E,	// ］
	RUBY_OPEN = 0x73,	// 《
	RUBY_CLOSE = 0x74,	// 》
};

// Bit k is set when RUBY_START + k is the trail byte of a mark.
constexpr uint32_t MARK_TRAILS = 1u << (RUBY_START - RUBY_START) | 1u << (NOTE_OPEN - RUBY_START) |
    1u << (NOTE_CLOSE - RUBY_START) | 1u << (RUBY_OPEN - RUBY_START) | 1u << (RUBY_CLOSE - RUBY_START);

// Tables for the fast run.  Each byte that starts a character has a
// class: the bits that say what stops the run there, and PAIR when it is
// a lead.  The byte after it has the bits that it can stop the run with.
// The run stops where the two share a bit.
enum : unsigned char {
	STOP_LF = 1,	// a pair stops when its trail is an LF, such as the one at e
	STOP_MARK = 2,	// a pair with this lead stops when its trail makes a mark
	STOP_SELF = 4,	// the byte stops the run by itself: '-'
	PAIR = 8,
};
struct byte_table {
	unsigned char v[256];
};
static constexpr byte_table
make_lead_class()
{
	byte_table t = {};
	t.v[(unsigned char)'-'] = STOP_SELF;
	for (int b = 0x7F; b <= 0xFF; b++)
		t.v[b] = PAIR | STOP_LF;
	t.v[MARK_LEAD] = PAIR | STOP_LF | STOP_MARK;
	return t;
}
static constexpr byte_table
make_next_stops()
{
	byte_table t = {};
	for (int b = 0; b <= 0xFF; b++)
		t.v[b] = STOP_SELF;
	t.v[(unsigned char)'\n'] |= STOP_LF;
	t.v[RUBY_START] |= STOP_MARK;
	t.v[NOTE_OPEN] |= STOP_MARK;
	t.v[NOTE_CLOSE] |= STOP_MARK;
	t.v[RUBY_OPEN] |= STOP_MARK;
	t.v[RUBY_CLOSE] |= STOP_MARK;
	return t;
}
static constexpr byte_table lead_class = make_lead_class(), next_stops = make_next_stops();

// Plain text also passes in blocks of 64 bytes, a bit per byte, with the
// ruby marks in it done on the way.  A block looks at the byte after it,
// which it takes along when it is a trail, and its copies read and write
// up to 65 bytes past that: blocks run only while this much is left
// before the end of the refill.
enum { BLOCK = 64, BLOCK_AHEAD = 2 * BLOCK + 2 };

// What a block holds, bit i for byte i.  The marks are where they would
// be if the byte were a lead.
struct block_bits {
	uint64_t high;	// bytes from 0x7F up: a lead unless it is a trail
	uint64_t ruby;	// 0x81 followed by the trail of ｜, 《 or 》
	uint64_t stops;	// '-', or 0x81 followed by the trail of ［
};

// The output of a whole refill fits one reserve.
static_assert(TIN_BLOCK + 2 <= TOUT_RESERVE_MAX);

static const unsigned char *pass_blocks(const unsigned char *p, const unsigned char *e,
    unsigned char **o, unsigned char *prev_byte);
static block_bits classify_block(const unsigned char *p);
static uint64_t lead_bits(uint64_t high);
static bool is_mark(unsigned char lead, unsigned char trail);
static unsigned char *put_pair(unsigned char *o, unsigned char lead, unsigned char trail,
    bool *in_note);

void
filter_text(text_in *in, text_out *out)
{
	unsigned char prev_byte = '\n';	// the file starts at the start of a line
	bool skipping = false;	// inside the explanatory block
	int dash_lines = 0;	// lines ending in '-' seen while skipping
	unsigned char pair[2] = {0, 0};
	int pair_len = 0;
	bool in_note = false;

	while (!out->err && (in->rp < in->ep || tin_refill(in))) {
		const unsigned char *p = in->rp, *e = in->ep;
		// Each byte gives at most one, but a held lead's trail gives two.
		unsigned char *o = tout_reserve(out, (e - p) + 1);
		in->rp = e;
		while (p < e) {
			if (!skipping && pair_len == 0) {
				// The common case.  Outside a note, text passes in
				// whole blocks as far as it can.  Then a run with no
				// hyphen and no mark passes as it is, a character at a
				// time; a note drops the pairs of its run.  A line end
				// needs nothing more: only a hyphen looks back at it.
				// The LF that stands at e ends the run.
				if (!in_note)
					p = pass_blocks(p, e, &o, &prev_byte);
				for (;;) {
					unsigned b = p[0], cls = lead_class.v[b];
					if (cls & next_stops.v[p[1]])
						break;
					if (cls & PAIR) {
						std::memcpy(o, p, 2);
						o += in_note ? 0 : 2;
						p += 2;
					} else {
						if (b == '\n' && p == e)
							break;
						prev_byte = b;
						*o++ = b;
						p++;
					}
				}
				if (p == e)
					break;
			}
			// One character through the rules.
			unsigned char b = *p++;
			if (pair_len == 1) {	// its lead came with the last refill
				o = put_pair(o, pair[0], b, &in_note);
				pair_len = 0;
			} else if (b <= 0x7E) {
				if (b == '-' && prev_byte == '\n')
					skipping = true;
				else if (skipping) {
					if (prev_byte == '-' && b == '\n')
						dash_lines++;
				} else
					*o++ = b;
				prev_byte = b;
				if (dash_lines == 2)
					skipping = false;
			} else if (skipping) {
				// The block forms no pairs: its bytes from 0x7F up just go.
			} else if (p < e) {
				o = put_pair(o, b, *p++, &in_note);
			} else {
				pair[0] = b;
				pair_len = 1;
			}
		}
		tout_commit(out, o);
	}
	// A lead byte with nothing after it is still text.
	if (pair_len == 1 && !in_note && !out->err)
		tout_write(out, reinterpret_cast<const char *>(pair), 1);
}

// Passes whole blocks of text that is not in a note, doing their ruby
// marks, up to the first '-' or ［, or until too little is left.  Each
// block starts at the start of a character.  Returns where it stopped.
static const unsigned char *
pass_blocks(const unsigned char *p, const unsigned char *e, unsigned char **op,
    unsigned char *prev_byte)
{
	unsigned char *o = *op;
	const unsigned char *last_single = nullptr;
	while (e - p >= BLOCK_AHEAD) {
		block_bits bits = classify_block(p);
		uint64_t leads = lead_bits(bits.high), trails = leads << 1;
		uint64_t singles = ~bits.high & ~trails;
		uint64_t ruby = bits.ruby & ~trails, stops = bits.stops & ~trails;
		// A lead in the last byte takes the byte after the block along.
		int n = BLOCK + static_cast<int>(leads >> 63);
		if (stops) {
			n = std::countr_zero(stops);
			uint64_t before = (stops & -stops) - 1;
			ruby &= before;
			singles &= before;
		}
		// The hyphen rule looks back at the last single byte.
		last_single = singles ? p + 63 - std::countl_zero(singles) : last_single;

		// Copies over-long, the most a piece can be; the next copy
		// writes over what is too much.
		const unsigned char *from = p;
		for (; ruby; ruby &= ruby - 1) {
			const unsigned char *at = p + std::countr_zero(ruby);
			std::memcpy(o, from, BLOCK);
			o += at - from;
			// ｜ goes; 《 (0x73) and 》 (0x74) become ( and ).
			unsigned char trail = at[1];
			*o = ')' - (trail & 1);
			o += trail != RUBY_START;
			from = at + 2;
		}
		std::memcpy(o, from, BLOCK + 1);
		o += p + n - from;
		p += n;
		if (stops)
			break;
	}
	if (last_single)
		*prev_byte = *last_single;
	*op = o;
	return p;
}

// Reads p[0] to p[64].  The SSE2 form and the plain one give the same.
static inline block_bits
classify_block(const unsigned char *p)
{
	block_bits b = {0, 0, 0};
#ifdef BUNCLIP_SSE2
	const __m128i one = _mm_set1_epi8(1), lead = _mm_set1_epi8(char(MARK_LEAD)),
		      dash = _mm_set1_epi8('-'), ruby_start = _mm_set1_epi8(RUBY_START),
		      ruby_open = _mm_set1_epi8(RUBY_OPEN), ruby_close = _mm_set1_epi8(RUBY_CLOSE),
		      note_open = _mm_set1_epi8(NOTE_OPEN);
#ifdef __GNUC__
#pragma GCC unroll 4	// constant shifts, no loop
#endif
	for (int i = 0; i < BLOCK; i += 16) {
		__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
		__m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
		// Adding 1 with saturation sets the top bit from 0x7F up.
		__m128i high = _mm_adds_epu8(v, one);
		__m128i mark = _mm_cmpeq_epi8(v, lead);
		__m128i ruby = _mm_and_si128(mark,
		    _mm_or_si128(_mm_cmpeq_epi8(next, ruby_start),
			_mm_or_si128(_mm_cmpeq_epi8(next, ruby_open), _mm_cmpeq_epi8(next, ruby_close))));
		__m128i stops = _mm_or_si128(_mm_cmpeq_epi8(v, dash),
		    _mm_and_si128(mark, _mm_cmpeq_epi8(next, note_open)));
		b.high |= uint64_t(unsigned(_mm_movemask_epi8(high))) << i;
		b.ruby |= uint64_t(unsigned(_mm_movemask_epi8(ruby))) << i;
		b.stops |= uint64_t(unsigned(_mm_movemask_epi8(stops))) << i;
	}
#else
	for (int i = 0; i < BLOCK; i++) {
		unsigned c = p[i], next = p[i + 1];
		uint64_t bit = uint64_t{1} << i;
		if (c >= 0x7F)
			b.high |= bit;
		if (c == MARK_LEAD && (next == RUBY_START || next == RUBY_OPEN || next == RUBY_CLOSE))
			b.ruby |= bit;
		if (c == '-' || (c == MARK_LEAD && next == NOTE_OPEN))
			b.stops |= bit;
	}
#endif
	return b;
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
	return (even_runs & even) | (high & ~even_runs & ~even);
}

// One test, seldom true, for all five marks.
static inline bool
is_mark(unsigned char lead, unsigned char trail)
{
	unsigned k = trail - unsigned{RUBY_START};
	return (lead == MARK_LEAD) & (k < 32) & (MARK_TRAILS >> (k & 31));
}

// Writes what a two-byte character becomes; returns the new end.
static inline unsigned char *
put_pair(unsigned char *o, unsigned char lead, unsigned char trail, bool *in_note)
{
	if (is_mark(lead, trail)) {
		switch (trail) {
		case RUBY_START:
			return o;
		case NOTE_OPEN:
			*in_note = true;
			return o;
		case RUBY_OPEN:
			*o = '(';
			return o + 1;
		case RUBY_CLOSE:
			*o = ')';
			return o + 1;
		case NOTE_CLOSE:	// a pair as any other, but it ends the note
			if (*in_note) {
				*in_note = false;
				return o;
			}
			break;
		}
	}
	if (*in_note)
		return o;
	o[0] = lead;
	o[1] = trail;
	return o + 2;
}
