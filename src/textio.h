// Text-mode byte streams over file descriptors.
//
// Reading turns each CR LF into LF and stops for good at a 0x1A byte;
// writing turns each LF into CR LF.  The fast paths are inline pointer
// compares; refill and flush are out of line.  A caller may also work on
// the buffers directly: the bytes [rp, ep) of a text_in are ready to take,
// and an LF stands at ep, so a scan for LF needs no bounds check;
// tout_reserve gives room to write into.
#pragma once

#include <cstddef>

enum : std::size_t {
	TIN_BLOCK = 65536,	// largest read asked of the kernel
	TOUT_BLOCK = 4096,	// output goes out in whole blocks of this size
	TOUT_SIZE = 2 * TIN_BLOCK + 2 * TOUT_BLOCK,
	TOUT_RESERVE_MAX = TOUT_SIZE - TOUT_BLOCK,	// most that one reserve may ask
};

struct text_in {
	const unsigned char *rp;	// next byte to deliver
	const unsigned char *ep;	// end of the bytes ready to deliver
	int fd;
	std::size_t block;	// bytes asked of each read
	bool cr_held;	// the last read ended in CR; an LF may follow
	bool eof;	// no more reads, for good
	bool err;	// a read failed; stays set
	// buf[0] takes a held CR.  At the end there is room for the LF at ep
	// and for the byte after it, which a reader may look at.
	unsigned char buf[1 + TIN_BLOCK + 2];
};

struct text_out {
	unsigned char *wp;	// next free byte
	int fd;
	bool unbuffered;	// a terminal: each write goes out at once
	bool err;	// a write failed; stays set, later output is dropped
	unsigned char buf[TOUT_SIZE];
};

void tin_init(text_in *in, int fd, std::size_t block = TIN_BLOCK);
bool tin_refill(text_in *in);

void tout_init(text_out *out, int fd);
void tout_make_room(text_out *out);
void tout_write(text_out *out, const char *s, std::size_t n);
void tout_puts(text_out *out, const char *s);
void tout_flush(text_out *out);

// Next byte of the input, or -1 at its end.
inline int
tin_getc(text_in *in)
{
	return in->rp < in->ep || tin_refill(in) ? *in->rp++ : -1;
}

// Room for n bytes (at most TOUT_RESERVE_MAX) at the returned pointer.
// The bytes are raw: no LF is turned into CR LF.
inline unsigned char *
tout_reserve(text_out *out, std::size_t n)
{
	if (static_cast<std::size_t>(out->buf + TOUT_SIZE - out->wp) < n)
		tout_make_room(out);
	return out->wp;
}

// Takes the bytes written up to end into the stream.
inline void
tout_commit(text_out *out, unsigned char *end)
{
	out->wp = end;
	if (out->unbuffered)
		tout_flush(out);
}
