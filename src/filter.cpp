#include "filter.h"

// Two-byte marks, all with the lead byte 0x81.
enum : unsigned char {
	MARK_LEAD = 0x81,
	RUBY_START = 0x62,	// ｜
	NOTE_OPEN = 0x6D,	// ［
	NOTE_CLOSE = 0x6E,	// ］
	RUBY_OPEN = 0x73,	// 《
	RUBY_CLOSE = 0x74,	// 》
};

void
filter_text(text_in *in, text_out *out)
{
	unsigned char prev_byte = '\n';	// the file starts at the start of a line
	bool skipping = false;	// inside the explanatory block
	int dash_lines = 0;	// lines ending in '-' seen while skipping
	unsigned char pair[2] = {0, 0};
	int pair_len = 0;
	bool in_note = false;
	int c;

	while (!out->err && (c = tin_getc(in)) >= 0) {
		unsigned char b = c;
		if (pair_len == 0 && b <= 0x7E) {
			if (b == '-' && prev_byte == '\n')
				skipping = true;
			else if (skipping) {
				if (prev_byte == '-' && b == '\n')
					dash_lines++;
			} else
				tout_putc(out, b);
			prev_byte = b;
			if (dash_lines == 2)
				skipping = false;
			continue;
		}
		// The block never forms pairs: its bytes from 0x7F up just go.
		if (skipping)
			continue;
		if (pair_len == 0) {
			pair[pair_len++] = b;
			continue;
		}
		pair[1] = b;
		pair_len = 0;
		if (pair[0] == MARK_LEAD && b == RUBY_START)
			;
		else if (pair[0] == MARK_LEAD && b == NOTE_OPEN)
			in_note = true;
		else if (pair[0] == MARK_LEAD && b == RUBY_OPEN)
			tout_putc(out, '(');
		else if (pair[0] == MARK_LEAD && b == RUBY_CLOSE)
			tout_putc(out, ')');
		else if (!in_note) {
			tout_putc(out, pair[0]);
			tout_putc(out, pair[1]);
		}
		if (pair[0] == MARK_LEAD && b == NOTE_CLOSE)
			in_note = false;
	}
	// A lead byte with nothing after it is still text.
	if (pair_len == 1 && !in_note && !out->err)
		tout_putc(out, pair[0]);
}
