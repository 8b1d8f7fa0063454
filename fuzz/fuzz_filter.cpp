// SPDX-License-Identifier: MIT
// libFuzzer target: the filter and both streams against the plain rules
// of tests/reference.h, in every kernel this machine runs and with line
// ends held both ways.  The input's first byte picks how the rest comes:
// whole in one read, which the block pass takes 64 bytes at a time, or in
// reads of a few bytes, or of a few hundred, from a socket and from a
// file.  Any difference from the rules aborts.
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
filtered(int in_fd, std::size_t read_size, kernel k, line_ends ends)
{
	filter_run r = run_filter(in_fd, read_size, k, ends);
	if (r.read_err || r.write_err)
		abort();
	return ends == LINE_ENDS_LF ? crlf(r.out) : r.out;
}

// How the input comes: the size of each read from a socket, which keeps
// each write a read of its own, and the size of the reads from a file.
struct reads {
	unsigned seed;
	std::size_t least, span;	// pieces of least to least + span - 1 bytes
};

static reads
reads_of(unsigned char seed)
{
	switch (seed % 3) {
	case 0:
		return {seed, TIN_READ_MAX, 1};	// one read
	case 1:
		return {seed, 1, 97};
	default:
		return {seed, 130, 900};	// the block pass runs in each
	}
}

// At most 64 pieces, so all of them fit the socket before the filter
// starts.
static std::string
cut_and_filter(const std::string &input, reads r, kernel k, line_ends ends)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0)
		abort();
	unsigned seed = r.seed;
	std::size_t at = 0;
	for (int i = 0; at < input.size(); i++) {
		seed = seed * 1103515245u + 12345u;
		std::size_t n = i == 63 ? input.size() - at : r.least + (seed >> 16) % r.span;
		n = std::min(n, input.size() - at);
		if (send(sv[0], input.data() + at, n, MSG_NOSIGNAL) != (ssize_t)n)
			abort();
		at += n;
	}
	close(sv[0]);
	std::string out = filtered(sv[1], TIN_READ_MAX, k, ends);
	close(sv[1]);
	return out;
}

static void
check(const std::string &input, reads r, const std::string &want)
{
	std::size_t read_size = r.least + r.seed % r.span;
	for (kernel k : kernels_here())
		for (line_ends ends : {LINE_ENDS_CRLF, LINE_ENDS_LF}) {
			const std::string &in = ends == LINE_ENDS_LF ? reference_text_mode(input) : input;
			if (cut_and_filter(in, r, k, ends) != want)
				abort();
			// And the whole as a file, in reads of that size.
			int fd = memfd_create("in", MFD_CLOEXEC);
			if (write(fd, in.data(), in.size()) != (ssize_t)in.size())
				abort();
			lseek(fd, 0, SEEK_SET);
			if (filtered(fd, read_size, k, ends) != want)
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
	check(input, reads_of(data[0]), reference_output(input));
	return 0;
}
