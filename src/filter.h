// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "textio.h"

// Copies in to out, reformatting an Aozora Bunko text on the way.
// Returns at the end of the input, or as soon as a write has failed;
// the caller looks at the streams' error flags.
void filter_text(text_in *in, text_out *out);

// The forms of the fast path: 8 bytes at a time in a 64-bit word, which
// every machine has, or 16, 32 or 64 at a time with SSE2, AVX2 or
// AVX-512.
// filter_text takes the fastest that this build and machine run; the
// tests and the fuzzer try each.
enum filter_form { FORM_PLAIN, FORM_SSE2, FORM_AVX2, FORM_AVX512 };
bool filter_form_runs(filter_form form);
void filter_text_as(text_in *in, text_out *out, filter_form form);

// What a kernel finds in the 64 bytes at p, reading p[-1] to p[64]: bit i
// is byte i.  For the tests; the masks are those of the block pass.
struct filter_masks {
	std::uint64_t high, marks, rare, cr_lf;
	std::uint64_t bars, parens, note_opens;	// the AVX-512 kernel alone
};
filter_masks filter_classify(filter_form form, const unsigned char *p, bool crlf);
