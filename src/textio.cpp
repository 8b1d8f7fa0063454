#include "textio.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

static unsigned char *drop_crlf_cr(unsigned char *p, unsigned char *e);
static void put_byte(text_out *out, unsigned char c);

void
tin_init(text_in *in, int fd, std::size_t block)
{
	in->rp = in->ep = in->buf;
	in->fd = fd;
	in->block = block < 1 ? 1 : block > TIN_BLOCK ? TIN_BLOCK : block;
	in->cr_held = in->eof = in->err = false;
}

// Reads until at least one byte can be delivered, or the input ends.
// Returns that byte, or -1.
int
tin_fill(text_in *in)
{
	while (!in->eof) {
		unsigned char *p = in->buf + 1;
		ssize_t n = read(in->fd, p, in->block);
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
			in->rp = p + 1;
			in->ep = e;
			return *p;
		}
	}
	in->rp = in->ep;
	if (in->cr_held) {
		in->cr_held = false;
		return '\r';
	}
	return -1;
}

// Drops the CR of each CR LF in [p, e) in place; returns the new end.
static unsigned char *
drop_crlf_cr(unsigned char *p, unsigned char *e)
{
	auto *q = static_cast<unsigned char *>(std::memchr(p, '\r', e - p));
	if (q == nullptr)
		return e;
	unsigned char *w = q;
	for (; q < e; q++)
		if (!(*q == '\r' && q + 1 < e && q[1] == '\n'))
			*w++ = *q;
	return w;
}

void
tout_init(text_out *out, int fd)
{
	out->fd = fd;
	out->unbuffered = isatty(fd);
	out->err = false;
	out->wp = out->buf;
	// A terminal gets no room, so every byte takes the slow path.
	out->we = out->unbuffered ? out->buf : out->buf + TOUT_BLOCK;
}

void
tout_slow(text_out *out, unsigned char c)
{
	if (c == '\n')
		put_byte(out, '\r');
	put_byte(out, c);
	if (out->unbuffered)
		tout_flush(out);
}

static void
put_byte(text_out *out, unsigned char c)
{
	if (out->wp == out->buf + TOUT_BLOCK)
		tout_flush(out);
	*out->wp++ = c;
}

void
tout_puts(text_out *out, const char *s)
{
	while (*s)
		tout_putc(out, *s++);
}

void
tout_flush(text_out *out)
{
	const unsigned char *p = out->buf;
	while (!out->err && p < out->wp) {
		ssize_t n = write(out->fd, p, out->wp - p);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			out->err = true;
		else
			p += n;
	}
	out->wp = out->buf;
}
