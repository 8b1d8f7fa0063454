#include "textio.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

static unsigned char *drop_crlf_cr(unsigned char *p, unsigned char *e);
static void write_out(text_out *out, std::size_t n);

void
tin_init(text_in *in, int fd, std::size_t block)
{
	in->rp = in->ep = in->buf;
	in->fd = fd;
	in->block = block < 1 ? 1 : block > TIN_BLOCK ? TIN_BLOCK : block;
	in->cr_held = in->eof = in->err = false;
}

// Reads until at least one byte is ready in [rp, ep); false at the end.
bool
tin_refill(text_in *in)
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
tout_init(text_out *out, int fd)
{
	out->fd = fd;
	out->unbuffered = isatty(fd);
	out->err = false;
	out->wp = out->buf;
}

// Writes the whole blocks and keeps the rest for later.
void
tout_make_room(text_out *out)
{
	std::size_t held = out->wp - out->buf;
	std::size_t whole = held - held % TOUT_BLOCK;
	write_out(out, whole);
	std::memmove(out->buf, out->buf + whole, held - whole);
	out->wp = out->buf + (held - whole);
	if (out->err)
		out->wp = out->buf;
}

void
tout_write(text_out *out, const char *s, std::size_t n)
{
	unsigned char *o = tout_reserve(out, 2);
	for (std::size_t i = 0; i < n; i++) {
		if (out->buf + TOUT_SIZE - o < 2) {
			out->wp = o;
			o = tout_reserve(out, 2);
		}
		if (s[i] == '\n')
			*o++ = '\r';
		*o++ = s[i];
	}
	tout_commit(out, o);
}

void
tout_puts(text_out *out, const char *s)
{
	tout_write(out, s, std::strlen(s));
}

void
tout_flush(text_out *out)
{
	write_out(out, out->wp - out->buf);
	out->wp = out->buf;
}

// Writes the first n bytes of the buffer, through partial writes and
// signals; after a failure nothing more is written.
static void
write_out(text_out *out, std::size_t n)
{
	const unsigned char *p = out->buf, *e = out->buf + n;
	while (!out->err && p < e) {
		ssize_t k = write(out->fd, p, e - p);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			out->err = true;
		else
			p += k;
	}
}
