// Text-mode byte streams over file descriptors.
//
// Reading turns each CR LF into LF and stops for good at a 0x1A byte;
// writing turns each LF into CR LF.  The fast paths are inline pointer
// compares; refill and flush are out of line.
#pragma once

#include <cstddef>

enum : std::size_t {
	TIN_BLOCK = 65536,	// largest read asked of the kernel
	TOUT_BLOCK = 4096,	// output goes out in blocks of this size
};

struct text_in {
	const unsigned char *rp;	// next byte to deliver
	const unsigned char *ep;	// end of the bytes ready to deliver
	int fd;
	std::size_t block;	// bytes asked of each read
	bool cr_held;	// the last read ended in CR; an LF may follow
	bool eof;	// no more reads, for good
	bool err;	// a read failed; stays set
	unsigned char buf[1 + TIN_BLOCK];	// buf[0] takes a held CR
};

struct text_out {
	unsigned char *wp;	// next free byte
	unsigned char *we;	// end of the room for the fast path
	int fd;
	bool unbuffered;	// a terminal: each write goes out at once
	bool err;	// a write failed; stays set, later output is dropped
	unsigned char buf[TOUT_BLOCK];
};

void tin_init(text_in *in, int fd, std::size_t block = TIN_BLOCK);
int tin_fill(text_in *in);

void tout_init(text_out *out, int fd);
void tout_slow(text_out *out, unsigned char c);
void tout_puts(text_out *out, const char *s);
void tout_flush(text_out *out);

// Next byte of the input, or -1 at its end.
inline int
tin_getc(text_in *in)
{
	return in->rp < in->ep ? *in->rp++ : tin_fill(in);
}

inline void
tout_putc(text_out *out, unsigned char c)
{
	if (out->wp < out->we && c != '\n')
		*out->wp++ = c;
	else
		tout_slow(out, c);
}
