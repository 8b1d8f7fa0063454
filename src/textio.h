// SPDX-License-Identifier: MIT
// Text-mode byte streams: the file to read, standard output and standard
// error.  Reading turns each CR LF into LF and stops for good at a 0x1A
// byte; writing turns each LF into CR LF.  One backend per platform
// provides them: on POSIX our own layer over file descriptors, on Windows
// the runtime's own text-mode streams.
//
// The fast paths are inline pointer compares; refill and flush are out of
// line.  A caller may work on the buffers directly: the bytes [rp, ep) of
// a text_in are ready to take, and an LF stands at ep, so a scan for LF
// needs no bounds check; tout_reserve gives room to write text into.
//
// Output waits no longer than the platform's streams let it: an input
// stream sends the whole blocks of the output tied to it at each read, so
// a reader of a pipe sees the text of each read as soon as it fills a
// block.  Before a read that may wait (a pipe, a FIFO, a terminal) they
// go first; after a read of a regular file, which never waits, they go
// after it, so that writing them overlaps the reader of the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum : std::size_t {
	TIN_BLOCK = 65536,	// most bytes taken from the file at once
	TOUT_BLOCK = 4096,	// output goes out in whole blocks of this size
	TOUT_SIZE = TIN_BLOCK + 2 * TOUT_BLOCK,
	TOUT_RESERVE_MAX = TOUT_SIZE - TOUT_BLOCK,	// most that one reserve may ask
};

struct text_out;

struct text_in {
	const unsigned char *rp;	// next byte to deliver
	const unsigned char *ep;	// end of the bytes ready to deliver
	std::intptr_t handle;	// the backend's: a descriptor
	std::size_t block;	// bytes asked of each read
	text_out *tie;	// its whole blocks go out at each read; may be null
	bool may_wait;	// not a regular file: a read may wait for a writer
	bool cr_held;	// the last read ended in CR; an LF may follow
	bool eof;	// no more reads, for good
	bool err;	// a read failed; stays set
	// buf[0] takes a held CR.  At the end there is room for the LF at ep
	// and for the byte after it, which a reader may look at.
	unsigned char buf[1 + TIN_BLOCK + 2];
};

struct text_out {
	unsigned char *wp;	// next free byte of buf
	std::intptr_t handle;	// the backend's: a descriptor or a runtime stream
	bool unbuffered;	// a terminal: each write goes out at once
	bool err;	// a write failed; stays set, later output is dropped
	bool reader_gone;	// the failed write found the pipe's reader gone (Windows)
	std::size_t wire_len;	// bytes of wire not yet written
	unsigned char buf[TOUT_SIZE];	// text, each line end a lone LF
	unsigned char wire[2 * TOUT_SIZE + TOUT_BLOCK];	// the bytes as they go out
};

enum text_std { TEXT_STDOUT, TEXT_STDERR };

// False when the file cannot be opened for reading; a directory cannot.
// Windows takes the name wide: the ANSI code page cannot spell every name.
#ifdef _WIN32
bool tin_open(text_in *in, const wchar_t *name);
#else
bool tin_open(text_in *in, const char *name);
#endif
bool tin_refill(text_in *in);
void tin_close(text_in *in);

void tout_open_std(text_out *out, text_std which);
void tout_drain(text_out *out);
void tout_flush(text_out *out);

// Next byte of the input, or -1 at its end.
inline int
tin_getc(text_in *in)
{
	return in->rp < in->ep || tin_refill(in) ? *in->rp++ : -1;
}

// Room for n bytes of text (at most TOUT_RESERVE_MAX) at the returned
// pointer.
inline unsigned char *
tout_reserve(text_out *out, std::size_t n)
{
	if (static_cast<std::size_t>(out->buf + TOUT_SIZE - out->wp) < n)
		tout_drain(out);
	return out->wp;
}

// Takes the text written up to end into the stream.
inline void
tout_commit(text_out *out, unsigned char *end)
{
	out->wp = end;
	if (out->unbuffered)
		tout_flush(out);
}

inline void
tout_write(text_out *out, const char *s, std::size_t n)
{
	while (n > 0) {
		std::size_t k = n < TOUT_RESERVE_MAX ? n : TOUT_RESERVE_MAX;
		unsigned char *o = tout_reserve(out, k);
		std::memcpy(o, s, k);
		tout_commit(out, o + k);
		s += k;
		n -= k;
	}
}

inline void
tout_puts(text_out *out, const char *s)
{
	tout_write(out, s, std::strlen(s));
}
