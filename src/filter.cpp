#include "filter.h"

#include <cstdint>
#include <cstring>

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

// The output of a whole refill fits one reserve.
static_assert(TIN_BLOCK + 2 <= TOUT_RESERVE_MAX);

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
				// The common case: a run with no hyphen and no mark
				// passes as it is, a character at a time; a note drops
				// the pairs of its run.  A line end needs nothing more:
				// only a hyphen looks back at it.  The LF that stands at
				// e ends the run.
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
