// SPDX-License-Identifier: MIT
// The streams on POSIX, over file descriptors.  The buffers keep line ends
// as CR LF; reading only cuts the text at 0x1A and holds back a CR that
// ends a read, until the next read shows whether an LF follows it.
#include "textio_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static bool fill(text_in *in);
static void write_out(text_out *out, std::size_t n);

bool
tin_open(text_in *in, const char *name)
{
	// The name goes to the kernel as it is.  A directory opens on
	// POSIX, but it is no text file.
	int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	struct stat st;
	if (fd < 0)
		return false;
	if (fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
		close(fd);
		return false;
	}
	tin_init(in, fd);
	return true;
}

void
tin_init(text_in *in, int fd, std::size_t block)
{
	struct stat st;
	in->rp = in->ep = in->buf + TIN_FRONT;
	in->handle = fd;
	in->block = block < 1 ? 1 : block > TIN_BLOCK ? TIN_BLOCK : block;
	in->tie = nullptr;
	in->crlf = true;
	in->may_wait = fstat(fd, &st) < 0 || !S_ISREG(st.st_mode);
	in->cr_held = in->eof = in->err = false;
}

// Reads until at least one byte is ready in [rp, ep); false at the end.
// The tied output's whole blocks go out before a read that may wait, and
// after one that will not.
bool
tin_refill(text_in *in)
{
	if (in->tie && in->may_wait)
		tout_drain(in->tie);
	bool more = fill(in);
	if (in->tie && !in->may_wait)
		tout_drain(in->tie);
	return more;
}

static bool
fill(text_in *in)
{
	while (!in->eof) {
		unsigned char *p = in->buf + TIN_FRONT;
		ssize_t n = read(in->handle, p, in->block);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			in->err = in->eof = true;
			break;
		}
		if (n == 0) {
			in->eof = true;
			break;
		}
		unsigned char *e = p + n;
		if (auto *z = static_cast<unsigned char *>(std::memchr(p, 0x1A, n))) {
			e = z;
			in->eof = true;
		}
		// What stands before the text is no CR, so a reader may look
		// back one byte from an LF.
		p[-1] = p[-2] = 0;
		if (in->cr_held) {
			*--p = '\r';
			in->cr_held = false;
		}
		// A CR at the end of a read may be the first half of a CR LF.
		if (e > p && e[-1] == '\r' && !in->eof) {
			in->cr_held = true;
			e--;
		}
		if (p < e) {
			in->rp = p;
			in->ep = e;
			*e = '\n';
			return true;
		}
	}
	unsigned char *p = in->buf + TIN_FRONT;
	in->rp = in->ep = p;
	if (!in->cr_held)
		return false;
	p[-1] = 0;
	in->cr_held = false;
	p[0] = '\r';
	p[1] = '\n';
	in->ep = p + 1;
	return true;
}

void
tin_close(text_in *in)
{
	close(in->handle);
}

void
tout_open_std(text_out *out, text_std which)
{
	tout_init(out, which == TEXT_STDOUT ? STDOUT_FILENO : STDERR_FILENO);
}

void
tout_init(text_out *out, int fd)
{
	struct stat st;
	out->handle = fd;
	out->crlf = true;
	out->to_file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
	out->unbuffered = isatty(fd);
	out->err = false;
	out->reader_gone = false;
	out->wp = out->buf;
}

// Writes the whole blocks of the output so far; keeps the rest.
void
tout_drain(text_out *out)
{
	std::size_t n = out->wp - out->buf;
	write_out(out, n - n % TOUT_BLOCK);
}

void
tout_flush(text_out *out)
{
	write_out(out, out->wp - out->buf);
}

// Writes the first n bytes of buf, through partial writes and signals,
// and keeps the rest; after a failure nothing more is written.
static void
write_out(text_out *out, std::size_t n)
{
	if (n == 0)
		return;
	const unsigned char *p = out->buf, *e = out->buf + n;
	while (!out->err && p < e) {
		ssize_t k = write(out->handle, p, e - p);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			out->err = true;
		else
			p += k;
	}
	if (out->err) {
		out->wp = out->buf;
		return;
	}
	std::memmove(out->buf, e, out->wp - e);
	out->wp -= n;
}
