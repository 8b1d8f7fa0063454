// SPDX-License-Identifier: MIT
// Runs bunclip's filter on FILE with one kernel of the block pass, to
// standard output, so that each kernel can be measured on its own (for
// example its instructions, with valgrind --tool=callgrind).  Exits 1
// when this machine does not run that kernel.
//
//	kernel_run plain|sse2|avx2|avx512 FILE
#include <cstdio>
#include <cstring>

#include "filter.h"
#include "textio.h"

static text_in in;
static text_out out;

int
main(int argc, char *argv[])
{
	const char *names[] = {"plain", "sse2", "avx2", "avx512"};
	int k = 0;
	while (argc == 3 && k < 4 && std::strcmp(argv[1], names[k]) != 0)
		k++;
	if (argc != 3 || k == 4 || !kernel_supported(kernel(k)) || !tin_open(&in, argv[2])) {
		std::fprintf(stderr, "usage: kernel_run plain|sse2|avx2|avx512 FILE (a kernel this machine runs)\n");
		return 1;
	}
	tout_open_std(&out, TEXT_STDOUT);
	tin_tie(&in, &out);
	filter_text_as(&in, &out, kernel(k));
	tout_flush(&out);
	return in.err || out.err;
}
