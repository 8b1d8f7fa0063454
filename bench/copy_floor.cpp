// SPDX-License-Identifier: MIT
// The floor for a filter that copies its input once: reads FILE 64 KiB at
// a time, copies each read into a second buffer and writes that to
// standard output.  No filter that writes what it has read can do less.
//
//	copy_floor FILE
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

alignas(64) static char in[65536], out[65536];

int
main(int argc, char *argv[])
{
	int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
	if (fd < 0) {
		std::fprintf(stderr, "usage: copy_floor FILE\n");
		return 1;
	}
	for (;;) {
		ssize_t n = read(fd, in, sizeof in);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return n < 0;
		std::memcpy(out, in, n);
		for (ssize_t at = 0; at < n;) {
			ssize_t k = write(1, out + at, n - at);
			if (k < 0 && errno == EINTR)
				continue;
			if (k <= 0)
				return 1;
			at += k;
		}
	}
}
