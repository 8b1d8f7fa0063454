// SPDX-License-Identifier: MIT
// libFuzzer target: the filter and both streams against the plain rules
// of tests/reference.h, in every form of the fast path and with line ends
// held both ways.  The input's first byte seeds how the rest is cut into
// reads; any difference from the rules aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "reference.h"
#include "run_filter.h"

// The filter's output; a stream error is a failure too.  With LF in the
// buffers, the output is compared as text mode writes it.
static std::string
filtered(int in_fd, std::size_t block, filter_form form, line_ends ends)
{
	filter_run r = run_filter(in_fd, block, form, ends);
	if (r.read_err || r.write_err)
		abort();
	return ends == LINE_ENDS_LF ? crlf(r.out) : r.out;
}

// Reads of the sizes the seed picks, from a socket that keeps each write
// a read of its own.  At most 64 pieces, so all of them fit the socket
// before the filter starts.
static std::string
cut_and_filter(const std::string &input, unsigned seed, filter_form form, line_ends ends)
{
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
	std::string out = filtered(sv[1], TIN_BLOCK, form, ends);
	close(sv[1]);
	return out;
}

static void
check(const std::string &input, unsigned seed, std::size_t block, const std::string &want)
{
	for (filter_form form : forms_here())
		for (line_ends ends : {LINE_ENDS_CRLF, LINE_ENDS_LF}) {
			const std::string &in = ends == LINE_ENDS_LF ? reference_text_mode(input) : input;
			if (cut_and_filter(in, seed, form, ends) != want)
				abort();
			// And the whole as a file, read in blocks of a size from the seed.
			int fd = memfd_create("in", MFD_CLOEXEC);
			if (write(fd, in.data(), in.size()) != (ssize_t)in.size())
				abort();
			lseek(fd, 0, SEEK_SET);
			if (filtered(fd, block, form, ends) != want)
				abort();
			close(fd);
		}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0 || size > 4096)
		return 0;
	std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
	check(input, data[0], 1 + data[0] % 13, reference_output(input));
	return 0;
}
