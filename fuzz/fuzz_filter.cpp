// SPDX-License-Identifier: MIT
// libFuzzer target: the filter and both streams against the plain rules
// of tests/reference.h.  The input's first byte seeds how the rest is cut
// into reads; any difference from the rules aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "reference.h"
#include "run_filter.h"

// The filter's output; a stream error is a failure too.
static std::string
filtered(int in_fd, std::size_t block)
{
	filter_run r = run_filter(in_fd, block);
	if (r.read_err || r.write_err)
		abort();
	return r.out;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0 || size > 4096)
		return 0;
	unsigned seed = data[0];
	std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
	std::string want = reference_output(input);

	// Reads of the sizes the seed picks, from a socket that keeps each
	// write a read of its own.  At most 64 pieces, so all of them fit
	// the socket before the filter starts.
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
		abort();
	std::size_t at = 0;
	for (int i = 0; at < input.size(); i++) {
		seed = seed * 1103515245u + 12345u;
		std::size_t n = i == 63 ? input.size() - at : 1 + (seed >> 16) % 97;
		n = std::min(n, input.size() - at);
		if (send(sv[0], input.data() + at, n, MSG_NOSIGNAL) != (ssize_t)n)
			abort();
		at += n;
	}
	close(sv[0]);
	if (filtered(sv[1], TIN_BLOCK) != want)
		abort();
	close(sv[1]);

	// And the whole as a file, read in blocks of a size from the seed.
	int fd = memfd_create("in", MFD_CLOEXEC);
	if (write(fd, input.data(), input.size()) != (ssize_t)input.size())
		abort();
	lseek(fd, 0, SEEK_SET);
	if (filtered(fd, 1 + data[0] % 13) != want)
		abort();
	close(fd);
	return 0;
}
