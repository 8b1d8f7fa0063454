// SPDX-License-Identifier: MIT
// The plain rules of reference.h as a filter from standard input to
// standard output, for checking the program on streams too large to hold.
#include <cstdio>
#include <string>

#include "reference.h"

int
main()
{
	reference_filter f;
	static char buf[1 << 16];
	std::string out;
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
		f.feed(std::string_view(buf, n), out);
		if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
			return 1;
		out.clear();
	}
	f.finish(out);
	std::fwrite(out.data(), 1, out.size(), stdout);
	return std::ferror(stdin) || std::fflush(stdout) != 0 ? 1 : 0;
}
