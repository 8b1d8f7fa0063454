// SPDX-License-Identifier: MIT
// The rules of bunclip written out plainly, one byte at a time, with none
// of the program's code but the rows of the marks' table (marks.h), the
// data of the rules: what a file should become, from its raw bytes to the
// bytes on standard output.  The tests, the fuzzer and the stress run
// compare the program with it; the fixed cases of filter_test.cpp check
// the rows.
#pragma once

#include <string>
#include <string_view>

#include "marks.h"

struct reference_filter {
	// Text-mode reading.
	bool ended = false;
	bool cr_pending = false;
	// The rules.
	unsigned char prev_byte = '\n';
	bool skipping = false;
	int dash_lines = 0;
	int lead = -1;
	bool in_note = false;

	// Feeds raw file bytes; appends the output bytes to out.
	void feed(std::string_view raw, std::string &out)
	{
		for (unsigned char c : raw) {
			if (ended)
				return;
			if (c == 0x1A) {
				ended = true;
				if (cr_pending)
					deliver('\r', out);
				cr_pending = false;
				return;
			}
			if (cr_pending) {
				cr_pending = false;
				if (c != '\n')
					deliver('\r', out);
			}
			if (c == '\r')
				cr_pending = true;
			else
				deliver(c, out);
		}
	}

	// The end of the input.
	void finish(std::string &out)
	{
		if (cr_pending && !ended)
			deliver('\r', out);
		cr_pending = false;
		ended = true;
		if (lead >= 0 && !in_note)
			emit(lead, out);
		lead = -1;
	}

	void deliver(unsigned char b, std::string &out)
	{
		if (lead < 0 && b <= 0x7E) {
			if (b == '-' && prev_byte == '\n')
				skipping = true;
			else if (skipping) {
				if (prev_byte == '-' && b == '\n')
					dash_lines++;
			} else
				emit(b, out);
			prev_byte = b;
			if (dash_lines == 2)
				skipping = false;
			return;
		}
		if (skipping)
			return;
		if (lead < 0) {
			lead = b;
			return;
		}
		unsigned char l = lead;
		lead = -1;
		mark_kind kind = NOT_A_MARK;
		unsigned char becomes = 0;
		for (const mark_row &r : MARK_ROWS)
			if (l == MARK_LEAD && b == r.trail)
				kind = r.kind, becomes = r.becomes;
		if (kind == MARK_GOES) {
		} else if (kind == MARK_OPENS_NOTE) {
			in_note = true;
		} else if (kind == MARK_BECOMES) {
			emit(becomes, out);
		} else if (!in_note) {
			emit(l, out);
			emit(b, out);
		}
		if (kind == MARK_CLOSES_NOTE)
			in_note = false;
	}

	static void emit(unsigned char b, std::string &out)
	{
		if (b == '\n')
			out += '\r';
		out += static_cast<char>(b);
	}
};

// What text-mode reading delivers of raw file bytes: each CR LF as LF,
// nothing from a 0x1A on.
inline std::string
reference_text_mode(std::string_view raw)
{
	std::string out;
	bool cr = false;
	for (unsigned char c : raw) {
		if (c == 0x1A)
			break;
		if (cr && c != '\n')
			out += '\r';
		cr = c == '\r';
		if (!cr)
			out += static_cast<char>(c);
	}
	if (cr)
		out += '\r';
	return out;
}

inline std::string
reference_output(std::string_view raw)
{
	reference_filter f;
	std::string out;
	f.feed(raw, out);
	f.finish(out);
	return out;
}
