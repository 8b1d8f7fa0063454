// SPDX-License-Identifier: MIT
// The POSIX backend's streams over descriptors that are already open, for
// the tests and the fuzzer.
#pragma once

#include "textio.h"

void tin_init(text_in *in, int fd, std::size_t read_size = TIN_READ_MAX);
void tout_init(text_out *out, int fd);
