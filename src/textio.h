// SPDX-License-Identifier: MIT
// Text-mode byte streams: the file to read, standard output and standard
// error.  Reading turns each CR LF into LF and stops for good at a 0x1A
// byte; writing turns each LF into CR LF.  One backend per platform
// provides them: on POSIX our own layer over file descriptors, on Windows
// the runtime's own text-mode streams.
//
// The fast paths are inline pointer compares; refill and flush are out of
// line.  A caller may work on the buffers directly: the bytes [rp, ep) of
// a text_in are ready to take, and the byte at ep may be read but is no
// text of this refill (the first byte of the next part, or an LF where
// what was read ends); tout_reserve gives room to write into.
//
// Line ends in the buffers.  On Windows the runtime has already turned
// each CR LF into LF, and turns each LF back on writing.  On POSIX the
// buffers hold the bytes as the file has them and as they go out, each
// line end a CR LF (crlf is set): text mode is then the work of whoever
// reads and writes the buffers, so that the filter, which looks at every
// byte anyway, does it in the same pass instead of two more.  A CR LF is
// never split between two refills, so a CR right before an LF in
// [rp, ep) is the first half of a line end, and any other CR is a CR.
// tin_getc and tout_write do text mode on either backend.
//
// Output goes out in whole chunks of TOUT_CHUNK bytes, as the platform's
// streams write their buffers, and waits no longer than they let it: an
// input stream sends the whole chunks of the output tied to it at each
// read, so a reader of a pipe sees the text of each read as soon as it
// fills a chunk.  Before a read that may wait (a pipe, a FIFO, a
// terminal) they go first; after a read of a regular file, which never
// waits, they go after it, so that writing them overlaps the reader of
// the output.
//
// A file takes writes best that start and end at a multiple of
// TOUT_ALIGN: the page cache then holds them in large pages.  So on POSIX
// the chunks of a file end at its multiples of TOUT_CHUNK, counted from
// its start, wherever the output began; and when a file is written into a
// file, its writes end at the file's multiples of TOUT_ALIGN, and what
// goes past the last one waits for the next.  A refill then shows only a
// part of what was read, the part that takes the output about to the
// file's next multiple of TOUT_ALIGN, and the next read comes when the
// output gets there, however much it grows or shrinks on the way.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

enum : std::size_t {
	TIN_READ_MAX = 131072,	// most bytes taken from the file at once
	TIN_READ_STREAM = 65536,	// the same, into what is neither a file nor a pipe
	TIN_FRONT = 64,	// room before them, for a held CR; keeps reads aligned
	TOUT_CHUNK = 4096,	// output goes out in whole chunks of this size
	TOUT_ALIGN = 65536,	// a file's writes go best from and to multiples of this
	// A pipe is grown to hold this: the output of two whole reads.
	TOUT_PIPE = 2 * TIN_READ_MAX,
	// The most text a refill shows: a read, and a CR held back from the
	// read before.
	TIN_TEXT_MAX = TIN_READ_MAX + 1,
	// A refill's worth of text, each byte written at most twice (a bare
	// LF as CR LF), and a lead byte held from the refill before.
	TOUT_RESERVE_MAX = 2 * TIN_TEXT_MAX + 2,
	// A reserve, and what is kept back after the last whole write: less
	// than a chunk, or for a file written from a file, less than TOUT_ALIGN.
	TOUT_SIZE = TOUT_RESERVE_MAX + TOUT_ALIGN,
};

struct text_out;

struct text_in {
	const unsigned char *rp;	// next byte to deliver
	const unsigned char *ep;	// end of the bytes ready to deliver
	// POSIX: end of the bytes read, past ep while they are shown in parts
	const unsigned char *read_end;
	std::intptr_t handle;	// the backend's: a descriptor
	std::size_t read_size;	// bytes asked of each read
	text_out *tie;	// its whole chunks go out at each read; may be null
	bool crlf;	// line ends stand as CR LF in the buffer (see above)
	bool may_wait;	// not a regular file: a read may wait for a writer
	bool cr_held;	// the last read ended in CR; an LF may follow
	bool eof;	// no more reads, for good
	bool err;	// a read failed; stays set
	// The output writes into this file, which was empty when checked: a
	// read that returns bytes (another writer's) ends the input.
	bool watch;
	bool fed;	// such a read came; stays set
	// Reads go to buf + TIN_FRONT, after what is kept of the last one; a
	// held CR goes just before.  At the end there is room for an LF at
	// read_end and for the byte after it, which a reader may look at.
	alignas(64) unsigned char buf[TIN_FRONT + TIN_READ_MAX + 2];
};

struct text_out {
	unsigned char *wp;	// next free byte of buf
	std::intptr_t handle;	// the backend's: a descriptor or a runtime stream
	bool crlf;	// buf holds line ends as CR LF, as they go out
	bool to_file;	// a regular file
	bool unbuffered;	// a terminal: each write goes out at once
	bool err;	// a write failed; stays set, later output is dropped
	bool reader_gone;	// the failed write found the pipe's reader gone (Windows)
	// POSIX: where buf goes, the file's offset (for what is not a file,
	// the bytes written so far)
	std::uint64_t at;
	// POSIX: the writes end at multiples of this, counted from where buf
	// goes: TOUT_CHUNK, or TOUT_ALIGN for a file tied to a file
	std::size_t grid;
	// What the pipe holds, grown towards TOUT_PIPE; 0 for what is no
	// pipe, and on Windows
	std::size_t pipe_size;
	alignas(64) unsigned char buf[TOUT_SIZE];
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
// True when out writes into the file that in reads: every write would
// then be read again, or overwrite text not yet read.  Another name of the
// file (a link) is the same file, on POSIX two nodes of one block device
// are the same device, and on Linux a loop device is its backing file.
bool tout_is_input(const text_out *out, const text_in *in);
// True when the file that in reads holds no bytes.  On POSIX a block
// device never does: its st_size is 0, whatever it holds.
bool tin_is_empty(const text_in *in);

// Ties in to out: each read sends the whole chunks of out so far.  What a
// read takes then goes out at once, so the size of a read is the size of
// a write.  A file takes large writes best, whole and aligned.  A pipe
// takes writes of half of what it holds: each then finds room while its
// reader still takes the one before, and the filter reads on instead of
// waiting for the reader.
inline void
tin_tie(text_in *in, text_out *out)
{
	std::size_t most = out->pipe_size > 0 ? out->pipe_size / 2 : TIN_READ_STREAM;
	in->tie = out;
	if (!out->to_file && in->read_size > most)
		in->read_size = most;
	if (out->to_file && !in->may_wait)
		out->grid = TOUT_ALIGN;
}

// Next byte of the input as text mode reads it, or -1 at its end.
inline int
tin_getc(text_in *in)
{
	if (in->rp >= in->ep && !tin_refill(in))
		return -1;
	unsigned char b = *in->rp++;
	if (in->crlf && b == '\r' && in->rp < in->ep && *in->rp == '\n')
		b = *in->rp++;
	return b;
}

// Room for n bytes (at most TOUT_RESERVE_MAX) at the returned pointer.
inline unsigned char *
tout_reserve(text_out *out, std::size_t n)
{
	assert(n <= TOUT_RESERVE_MAX);
	if (static_cast<std::size_t>(out->buf + TOUT_SIZE - out->wp) < n)
		tout_drain(out);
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

// Writes text, each LF a line end.
inline void
tout_write(text_out *out, const char *s, std::size_t n)
{
	while (n > 0) {
		std::size_t k = n < TIN_READ_MAX ? n : TIN_READ_MAX;
		unsigned char *o = tout_reserve(out, 2 * k);
		for (std::size_t i = 0; i < k; i++) {
			if (out->crlf && s[i] == '\n')
				*o++ = '\r';
			*o++ = static_cast<unsigned char>(s[i]);
		}
		tout_commit(out, o);
		s += k;
		n -= k;
	}
}

inline void
tout_puts(text_out *out, const char *s)
{
	tout_write(out, s, std::strlen(s));
}
