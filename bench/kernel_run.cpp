// SPDX-License-Identifier: MIT
// Runs bunclip's filter on FILE with one kernel of the block pass, to
// standard output, so that each kernel can be measured on its own (for
// example its instructions, with valgrind --tool=callgrind).  Exits 1
// when this machine does not run that kernel.  --list prints the names of
// the kernels that this build has and this machine runs, best first.
//
//	kernel_run KERNEL FILE
//	kernel_run --list
#include <cstdio>
#include <cstring>

#include "kernels.h"
#include "textio.h"

static text_in in;
static text_out out;

int
main(int argc, char *argv[])
{
	if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
		for (kernel k : kernel_list())
			if (k->runs_here())
				std::printf("%s\n", k->name);
		return 0;
	}
	kernel k = nullptr;
	for (kernel each : kernel_list())
		if (argc == 3 && std::strcmp(argv[1], each->name) == 0 && each->runs_here())
			k = each;
	if (!k || !tin_open(&in, argv[2])) {
		std::fprintf(stderr, "usage: kernel_run KERNEL FILE, with a kernel this machine runs (kernel_run --list)\n");
		return 1;
	}
	tout_open_std(&out, TEXT_STDOUT);
	tin_tie(&in, &out);
	filter_text_as(&in, &out, k);
	tout_flush(&out);
	return in.err || out.err;
}
