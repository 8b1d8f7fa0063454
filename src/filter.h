// SPDX-License-Identifier: MIT
#pragma once

#include "textio.h"

// Copies in to out, reformatting an Aozora Bunko text on the way.
// Returns at the end of the input, or as soon as a write has failed;
// the caller looks at the streams' error flags.
void filter_text(text_in *in, text_out *out);
