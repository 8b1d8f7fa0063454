// SPDX-License-Identifier: MIT
#pragma once

#include "textio.h"

// Copies in to out, reformatting an Aozora Bunko text on the way.
// Returns at the end of the input, or as soon as a write has failed;
// the caller looks at the streams' error flags.
void filter_text(text_in *in, text_out *out);

// The kernels of the block pass, which takes the text 64 bytes at a time
// (kernels.h): the plain kernel in 64-bit words, which every machine runs,
// and kernels for the vector instructions of some machines.  filter_text
// runs the best kernel that this build and machine have; the tests, the
// fuzzer and the benchmark run each.
struct kernel_entry;
using kernel = const kernel_entry *;
void filter_text_as(text_in *in, text_out *out, kernel k);
