// SPDX-License-Identifier: MIT
#pragma once

#include "textio.h"

// Copies in to out, reformatting an Aozora Bunko text on the way.
// Returns at the end of the input, or as soon as a write has failed;
// the caller looks at the streams' error flags.
void filter_text(text_in *in, text_out *out);

// The kernels of the block pass, which takes the text 64 bytes at a time:
// the plain kernel in 64-bit words, which every machine runs, and on
// x86-64 SSE2, AVX2 and AVX-512.  filter_text runs the best kernel that
// this build and machine have; the tests and the fuzzer run each.
enum kernel { KERNEL_PLAIN, KERNEL_SSE2, KERNEL_AVX2, KERNEL_AVX512 };
bool kernel_supported(kernel k);
void filter_text_as(text_in *in, text_out *out, kernel k);
