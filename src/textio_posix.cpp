// SPDX-License-Identifier: MIT
// The streams on POSIX: our own text mode over file descriptors.
#include "textio_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static bool fill(text_in *in);
static unsigned char *drop_crlf_cr(unsigned char *p, unsigned char *e);
static void to_wire(text_out *out);
static void write_wire(text_out *out, std::size_t n);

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
	in->rp = in->ep = in->buf;
	in->handle = fd;
	in->block = block < 1 ? 1 : block > TIN_BLOCK ? TIN_BLOCK : block;
	in->tie = nullptr;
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
		unsigned char *p = in->buf + 1;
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
		if (in->cr_held) {
			*--p = '\r';
			in->cr_held = false;
		}
		e = drop_crlf_cr(p, e);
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
	in->rp = in->ep = in->buf;
	if (!in->cr_held)
		return false;
	in->cr_held = false;
	in->buf[0] = '\r';
	in->buf[1] = '\n';
	in->ep = in->buf + 1;
	return true;
}

// Drops the CR of each CR LF in [p, e) in place; returns the new end.
// Lines are long next to the cost of memchr, so the text moves a line
// at a time.
static unsigned char *
drop_crlf_cr(unsigned char *p, unsigned char *e)
{
	unsigned char *w = p, *run = p, *s = p, *cr;
	while ((cr = static_cast<unsigned char *>(std::memchr(s, '\r', e - s)))) {
		s = cr + 1;
		if (s == e || *s != '\n')
			continue;	// a lone CR stays
		if (w != run)
			std::memmove(w, run, cr - run);
		w += cr - run;
		run = s;
	}
	if (w != run)
		std::memmove(w, run, e - run);
	return w + (e - run);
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
	out->handle = fd;
	out->unbuffered = isatty(fd);
	out->err = false;
	out->reader_gone = false;
	out->wp = out->buf;
	out->wire_len = 0;
}

// Writes the whole blocks of the output so far; keeps the rest.
void
tout_drain(text_out *out)
{
	to_wire(out);
	write_wire(out, out->wire_len - out->wire_len % TOUT_BLOCK);
}

void
tout_flush(text_out *out)
{
	to_wire(out);
	write_wire(out, out->wire_len);
}

// Moves the text of buf to the end of wire, each LF as CR LF.
static void
to_wire(text_out *out)
{
	const unsigned char *p = out->buf, *e = out->wp, *lf;
	unsigned char *w = out->wire + out->wire_len;
	while ((lf = static_cast<const unsigned char *>(std::memchr(p, '\n', e - p)))) {
		std::memcpy(w, p, lf - p);
		w += lf - p;
		*w++ = '\r';
		*w++ = '\n';
		p = lf + 1;
	}
	std::memcpy(w, p, e - p);
	w += e - p;
	out->wire_len = w - out->wire;
	out->wp = out->buf;
}

// Writes the first n bytes of wire, through partial writes and signals,
// and keeps the rest; after a failure nothing more is written.
static void
write_wire(text_out *out, std::size_t n)
{
	if (n == 0)
		return;
	const unsigned char *p = out->wire, *e = out->wire + n;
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
		out->wire_len = 0;
		return;
	}
	std::memmove(out->wire, out->wire + n, out->wire_len - n);
	out->wire_len -= n;
}
