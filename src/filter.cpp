// SPDX-License-Identifier: MIT
// The text filter: an Aozora Bunko text from the input stream to the
// output, with the explanatory block dropped, ruby marks turned into
// parentheses or dropped, and the two-byte characters of notes dropped.
// A state machine takes one character at a time where the rules need it;
// plain text and the text of notes pass through the block pass of a
// kernel, 64 bytes at a time (see kernels.h).  On POSIX the buffers hold
// line ends as CR LF (see textio.h), and the filter does text mode on the
// way: a CR LF passes as it stands, and a bare LF gets its CR.
#include "filter.h"

#include <cstdint>
#include <cstring>

#include "kernels.h"

// The output of a whole refill fits one reserve.
static_assert(2 * TIN_TEXT_MAX + 2 <= TOUT_RESERVE_MAX);

static unsigned char next_char(const unsigned char **p, const unsigned char *e, bool crlf);
static unsigned char *put_byte(unsigned char *o, unsigned char b, bool crlf);
static unsigned char *put_pair(unsigned char *o, unsigned char lead, unsigned char trail,
    bool *in_note, bool crlf);

void
filter_text(text_in *in, text_out *out)
{
	filter_text_as(in, out, best_kernel());
}

void
filter_text_as(text_in *in, text_out *out, kernel k)
{
	unsigned char prev_byte = '\n';	// the file starts at the start of a line
	bool skipping = false;	// inside the explanatory block
	int dash_lines = 0;	// lines ending in '-' seen while skipping
	unsigned char pair[2] = {0, 0};
	int pair_len = 0;
	bool in_note = false;
	// Line ends as CR LF in both buffers; the output is of the input's kind.
	const bool crlf = in->crlf;

	while (!out->err && (in->rp < in->ep || tin_refill(in))) {
		const unsigned char *p = in->rp, *e = in->ep;
		unsigned char *o = tout_reserve(out, 2 * (e - p) + 2);
		in->rp = e;
		// The text that the pass gave back ends in this refill.
		const unsigned char *step_to = p;
		while (p < e) {
			if (p >= step_to) {
				if (!skipping && pair_len == 0) {
					// The common case: whole blocks of text, up to the '-'
					// that opens the explanatory block.
					text_state t = {o, prev_byte, in_note, p};
					p = k->pass(p, e, &t, dash_lines == 2, crlf);
					o = t.o, prev_byte = t.prev_byte, in_note = t.in_note, step_to = t.step_to;
					if (p == e)
						break;
				} else if (skipping) {
					// The explanatory block, up to a line that ends in '-'.
					p = k->skip(p, e, &prev_byte, crlf);
					if (p == e)
						break;
				}
			} else if (!skipping) {
				// Text that the pass gave back, dense in marks, a
				// character at a time: step_to lies well before e, and the
				// one rule left to the steps below is that of a '-' that
				// begins a line.
				unsigned char b = *p;
				if (b > 0x7E) {
					p++;
					o = put_pair(o, b, next_char(&p, e, crlf), &in_note, crlf);
					continue;
				}
				if (b != '-' || prev_byte != '\n') {
					b = next_char(&p, e, crlf);
					o = put_byte(o, b, crlf);
					prev_byte = b;
					continue;
				}
			}
			// One character through the rules.
			unsigned char b = next_char(&p, e, crlf);
			if (pair_len == 1) {	// its lead came with the last refill
				o = put_pair(o, pair[0], b, &in_note, crlf);
				pair_len = 0;
			} else if (b <= 0x7E) {
				if (b == '-' && prev_byte == '\n')
					skipping = true;
				else if (skipping) {
					if (prev_byte == '-' && b == '\n')
						dash_lines++;
				} else
					o = put_byte(o, b, crlf);
				prev_byte = b;
				if (dash_lines == 2)
					skipping = false;
			} else if (skipping) {
				// The explanatory block forms no pairs: its bytes from 0x7F up just go.
			} else if (p < e) {
				o = put_pair(o, b, next_char(&p, e, crlf), &in_note, crlf);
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

// The next byte as text mode reads it: with crlf, a CR LF is one LF.
static inline unsigned char
next_char(const unsigned char **pp, const unsigned char *e, bool crlf)
{
	const unsigned char *p = *pp;
	unsigned char b = *p++;
	if (crlf && b == '\r' && p < e && *p == '\n')
		b = *p++;
	*pp = p;
	return b;
}

// Writes a byte of text; returns the new end.
static inline unsigned char *
put_byte(unsigned char *o, unsigned char b, bool crlf)
{
	if (crlf && b == '\n')
		*o++ = '\r';
	*o = b;
	return o + 1;
}

// Writes what a two-byte character becomes, by the marks' table; returns
// the new end.
static inline unsigned char *
put_pair(unsigned char *o, unsigned char lead, unsigned char trail, bool *in_note, bool crlf)
{
	if (lead == MARK_LEAD && unsigned(trail - TRAIL_MIN) <= TRAIL_SPAN) {
		const mark_entry &m = mark_of(trail);
		if (m.edits) {	// it goes, or becomes its byte
			*o = m.becomes;
			return o + m.writes;
		}
		if (m.kind == MARK_OPENS_NOTE) {
			*in_note = true;
			return o;
		}
		if (m.kind == MARK_CLOSES_NOTE && *in_note) {	// else a pair as any other
			*in_note = false;
			return o;
		}
	}
	if (*in_note)
		return o;
	*o++ = lead;
	return put_byte(o, trail, crlf);
}
