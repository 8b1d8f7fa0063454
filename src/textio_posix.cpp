// SPDX-License-Identifier: MIT
// The streams on POSIX, over file descriptors.  The buffers keep line ends
// as CR LF; reading only cuts the text at 0x1A and holds back a CR that
// ends a read, until the next read shows whether an LF follows it.  A file
// written into a file is shown what was read in parts, so that the writes
// end at the file's multiples of TOUT_ALIGN (see textio.h).
#include "textio_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/loop.h>
#include <sys/ioctl.h>
#endif

static std::size_t part_size(const text_out *out);
static void show_part(text_in *in, const text_out *out);
static bool fill(text_in *in, std::size_t most);
static bool at_edge(const text_out *out);
static std::size_t to_edge(const text_out *out);
static std::size_t grow_pipe(int fd);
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
	// Where a standard descriptor is closed, open takes its number, and
	// the input would be taken for standard output or error: move it
	// above them, and leave theirs closed.
	if (fd <= STDERR_FILENO) {
		int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
		close(fd);
		if (above < 0)
			return false;
		fd = above;
	}
	if (fstat(fd, &st) < 0 || S_ISDIR(st.st_mode)) {
		close(fd);
		return false;
	}
	tin_init(in, fd);
	return true;
}

void
tin_init(text_in *in, int fd, std::size_t read_size)
{
	struct stat st;
	in->rp = in->ep = in->read_end = in->buf + TIN_FRONT;
	in->handle = fd;
	in->read_size = read_size < 1 ? 1 : read_size > TIN_READ_MAX ? TIN_READ_MAX : read_size;
	in->tie = nullptr;
	in->crlf = true;
	in->may_wait = fstat(fd, &st) < 0 || !S_ISREG(st.st_mode);
	in->cr_held = in->eof = in->err = false;
	in->watch = in->fed = false;
}

// Reads until at least one byte is ready in [rp, ep); false at the end.
// The tied output's whole chunks go out before a read that may wait, and
// after one that will not.  A file tied to a file is shown the next part
// of what was read, and read again only when the output has reached the
// edge of the part.  Each read then asks for an eighth more than the part
// wants, for text whose output runs short of its bytes, so that little is
// left to move to the front.
bool
tin_refill(text_in *in)
{
	text_out *out = in->tie;
	bool parts = out && out->to_file && !in->may_wait;
	if (parts && in->ep < in->read_end && !at_edge(out)) {
		show_part(in, out);
		return true;
	}
	if (out && in->may_wait)
		tout_drain(out);
	bool more = fill(in, parts ? part_size(out) / 8 * 9 : in->read_size);
	// At the end the flush sends everything at once.
	if (out && !in->may_wait && more)
		tout_drain(out);
	if (more && parts)
		show_part(in, out);
	return more;
}

// The bytes of text that take the output about to the next multiple of
// TOUT_ALIGN: a byte of text makes about a byte of output, and a few more
// do no harm, as the whole chunks still end there.
static std::size_t
part_size(const text_out *out)
{
	return to_edge(out) + 3 * TOUT_CHUNK / 4;
}

// Shows a part's worth of what was read; never up to the CR of a CR LF.
static void
show_part(text_in *in, const text_out *out)
{
	std::size_t want = part_size(out);
	const unsigned char *e = in->read_end;
	if (static_cast<std::size_t>(e - in->rp) > want) {
		e = in->rp + want;
		if (e[-1] == '\r')
			e--;
	}
	in->ep = e;
}

// Reads up to most bytes of text, counting those kept, and at least a
// chunk more than those.
static bool
fill(text_in *in, std::size_t most)
{
	// What was read and not yet taken stays, in front of the next read,
	// and a CR held back after it joins it.
	unsigned char *text = in->buf + TIN_FRONT;
	std::size_t kept = in->read_end - in->rp;
	if (kept > 0) {
		std::memmove(text, in->rp, kept);
		if (in->cr_held) {
			text[kept++] = '\r';
			in->cr_held = false;
		}
	}
	if (most < kept + TOUT_CHUNK)
		most = kept + TOUT_CHUNK;
	if (most > in->read_size)
		most = in->read_size;
	while (!in->eof && kept < most) {
		unsigned char *p = text + kept;
		ssize_t n = read(in->handle, p, most - kept);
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
		// Bytes of a file that the output writes into, and that was
		// empty: the output would follow them without end.
		if (in->watch) {
			in->fed = in->eof = true;
			break;
		}
		unsigned char *e = p + n;
		if (auto *z = static_cast<unsigned char *>(std::memchr(p, 0x1A, n))) {
			e = z;
			in->eof = true;
		}
		// What stands before the text is no CR, so a reader may look
		// back one byte from an LF.
		p = text;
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
			in->ep = in->read_end = e;
			*e = '\n';
			return true;
		}
	}
	// No more to read: what was kept, or a held CR, is the last text.
	unsigned char *p = text;
	p[-1] = p[-2] = 0;
	if (kept == 0 && in->cr_held) {
		in->cr_held = false;
		p[kept++] = '\r';
	}
	in->rp = p;
	in->ep = in->read_end = p + kept;
	p[kept] = '\n';
	return kept > 0;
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

// A file's chunks are counted from its start: from where it is written,
// or from its end when each write appends.  A pipe is grown, but that of
// standard error: no read is tied to it, and messages are short.
void
tout_init(text_out *out, int fd)
{
	struct stat st;
	bool known = fstat(fd, &st) == 0;
	out->handle = fd;
	out->crlf = true;
	out->to_file = known && S_ISREG(st.st_mode);
	out->unbuffered = isatty(fd);
	out->err = false;
	out->reader_gone = false;
	out->at = 0;
	out->grid = TOUT_CHUNK;
	out->pipe_size = known && S_ISFIFO(st.st_mode) && fd != STDERR_FILENO ? grow_pipe(fd) : 0;
	if (out->to_file) {
		int flags = fcntl(fd, F_GETFL);
		off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
		out->at = at > 0 ? at : 0;
	}
	out->wp = out->buf;
}

static bool stored_in_file(int fd, struct stat *st);

// A file is its device and inode, whatever its name.  A block device is
// storage as well, whatever node names it: the same device number is the
// same disk; and a loop device stores into the file behind it.  A
// character device (a terminal, /dev/null) is not storage.
bool
tout_is_input(const text_out *out, const text_in *in)
{
	struct stat o, i;
	if (fstat(out->handle, &o) != 0 || fstat(in->handle, &i) != 0)
		return false;
	if (S_ISBLK(o.st_mode) && S_ISBLK(i.st_mode) && o.st_rdev == i.st_rdev)
		return true;
	return stored_in_file(out->handle, &o) && stored_in_file(in->handle, &i) && o.st_dev == i.st_dev &&
	    o.st_ino == i.st_ino;
}

// Whether what fd holds is kept in a file, whose device and inode are
// then in st: a regular file, or on Linux a loop device, whose file the
// kernel names by its device and inode (LOOP_GET_STATUS64).  Only a block
// device costs a system call.
static bool
stored_in_file(int fd, struct stat *st)
{
	if (S_ISREG(st->st_mode))
		return true;
#ifdef __linux__
	struct loop_info64 loop;
	if (S_ISBLK(st->st_mode) && ioctl(fd, LOOP_GET_STATUS64, &loop) == 0) {
		st->st_dev = loop.lo_device;
		st->st_ino = loop.lo_inode;
		return true;
	}
#else
	(void)fd;
#endif
	return false;
}

// A block device's st_size is 0, whatever it holds: it is never empty.
bool
tin_is_empty(const text_in *in)
{
	struct stat st;
	return fstat(in->handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// Writes the output so far up to its last multiple of the grid; keeps the
// rest.
void
tout_drain(text_out *out)
{
	std::uint64_t end = (out->at + (out->wp - out->buf)) / out->grid * out->grid;
	write_out(out, end > out->at ? end - out->at : 0);
}

void
tout_flush(text_out *out)
{
	write_out(out, out->wp - out->buf);
}

// Whether the output has reached the file's next multiple of TOUT_ALIGN.
static bool
at_edge(const text_out *out)
{
	return (out->at + (out->wp - out->buf)) / TOUT_ALIGN > out->at / TOUT_ALIGN;
}

// The bytes of output from here to the file's next multiple of
// TOUT_ALIGN.
static std::size_t
to_edge(const text_out *out)
{
	return TOUT_ALIGN - (out->at + (out->wp - out->buf)) % TOUT_ALIGN;
}

// What a pipe holds, grown to TOUT_PIPE where the kernel lets it.  In a
// pipe that holds only one write, the next waits until the reader has
// emptied it, and the filter and the reader take turns instead of
// working at once.  A larger pipe stays as it is.  0 where the size
// cannot be had.
static std::size_t
grow_pipe(int fd)
{
#ifdef F_GETPIPE_SZ
	int size = fcntl(fd, F_GETPIPE_SZ);
	if (size > 0 && static_cast<std::size_t>(size) < TOUT_PIPE) {
		int grown = fcntl(fd, F_SETPIPE_SZ, static_cast<int>(TOUT_PIPE));
		if (grown > size)
			size = grown;
	}
	return size > 0 ? static_cast<std::size_t>(size) : 0;
#else
	(void)fd;
	return 0;
#endif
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
		else {
			p += k;
			out->at += k;
		}
	}
	if (out->err) {
		out->wp = out->buf;
		return;
	}
	std::memmove(out->buf, e, out->wp - e);
	out->wp -= n;
}
