// SPDX-License-Identifier: MIT
// The streams on Windows: the runtime's own text mode, which turns CR LF
// into LF and stops at 0x1A on reading, and turns LF into CR LF on
// writing.  This layer only buffers.
#include "textio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

static std::FILE *
stream(std::intptr_t handle)
{
	return reinterpret_cast<std::FILE *>(handle);
}

bool
tin_open(text_in *in, const wchar_t *name)
{
	// A descriptor, not a FILE: a FILE's fread waits until its whole
	// count has come, where _read takes what the pipe has, as getc
	// does.  The runtime refuses a directory, as it should.  It keeps
	// the standard descriptors' numbers for them even where a process
	// starts without their handles, so the input never takes one.
	int fd = _wopen(name, _O_RDONLY | _O_TEXT);
	struct _stat st;
	if (fd < 0)
		return false;
	in->rp = in->ep = in->buf + TIN_FRONT;
	in->handle = fd;
	in->read_size = TIN_READ_MAX;
	in->tie = nullptr;
	in->crlf = false;
	in->may_wait = _fstat(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG;
	in->cr_held = in->eof = in->err = false;
	in->watch = in->fed = false;
	return true;
}

// The tied output's whole chunks go out before a read that may wait, and
// after one that will not.
bool
tin_refill(text_in *in)
{
	if (in->eof)
		return false;
	if (in->tie && in->may_wait)
		tout_drain(in->tie);
	unsigned char *p = in->buf + TIN_FRONT;
	int n = _read(static_cast<int>(in->handle), p, static_cast<unsigned>(in->read_size));
	if (in->tie && !in->may_wait)
		tout_drain(in->tie);
	// Bytes of a file that the output writes into, and that was empty:
	// the output would follow them without end.
	if (n > 0 && in->watch) {
		in->fed = true;
		n = 0;
	}
	if (n <= 0) {
		in->eof = true;
		in->err = n < 0;
		return false;
	}
	in->rp = p;
	in->ep = p + n;
	p[n] = '\n';
	return true;
}

void
tin_close(text_in *in)
{
	_close(static_cast<int>(in->handle));
}

void
tout_open_std(text_out *out, text_std which)
{
	std::FILE *f = which == TEXT_STDOUT ? stdout : stderr;
	struct _stat st;
	out->handle = reinterpret_cast<std::intptr_t>(f);
	out->crlf = false;
	out->to_file = _fstat(_fileno(f), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
	out->unbuffered = _isatty(_fileno(f));
	out->err = false;
	out->reader_gone = false;
	out->wp = out->buf;
}

static bool file_id(int fd, FILE_ID_INFO *id);

// _fstat has no inode on Windows: a file is its volume and its index there
// (FileIdInfo, as ReFS has indexes of 128 bits), whatever its name.  A
// standard handle that Wine makes of a POSIX descriptor cannot tell its
// volume (it says 0), and then the index decides alone.
bool
tout_is_input(const text_out *out, const text_in *in)
{
	FILE_ID_INFO o, i;
	return file_id(_fileno(stream(out->handle)), &o) && file_id(static_cast<int>(in->handle), &i) &&
	    std::memcmp(&o.FileId, &i.FileId, sizeof i.FileId) == 0 &&
	    (o.VolumeSerialNumber == i.VolumeSerialNumber || o.VolumeSerialNumber == 0 || i.VolumeSerialNumber == 0);
}

bool
tin_is_empty(const text_in *in)
{
	FILE_STANDARD_INFO st;
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(in->handle)));
	return GetFileInformationByHandleEx(h, FileStandardInfo, &st, sizeof st) && st.EndOfFile.QuadPart == 0;
}

static bool
file_id(int fd, FILE_ID_INFO *id)
{
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
	return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
	    GetFileInformationByHandleEx(h, FileIdInfo, id, sizeof *id);
}

static void hand_over(text_out *out);
static bool reader_gone();

// The runtime writes in chunks of its own: hand it everything.
void
tout_drain(text_out *out)
{
	hand_over(out);
}

void
tout_flush(text_out *out)
{
	hand_over(out);
	if (!out->err && std::fflush(stream(out->handle)) != 0) {
		out->err = true;
		out->reader_gone = reader_gone();
	}
}

static void
hand_over(text_out *out)
{
	std::FILE *f = stream(out->handle);
	std::size_t n = out->wp - out->buf;
	out->wp = out->buf;
	if (!out->err && (std::fwrite(out->buf, 1, n, f) != n || std::ferror(f))) {
		out->err = true;
		out->reader_gone = reader_gone();
	}
}

// Whether the write that just failed found the pipe's reader gone.  There
// is no SIGPIPE: the runtime says EPIPE, or EINVAL for a system error it
// has no errno for.  Windows says ERROR_NO_DATA for a pipe whose reader
// closed it, Wine ERROR_PIPE_NOT_CONNECTED.
static bool
reader_gone()
{
	if (errno == EPIPE)
		return true;
	return errno == EINVAL && (_doserrno == ERROR_NO_DATA || _doserrno == ERROR_BROKEN_PIPE ||
	    _doserrno == ERROR_PIPE_NOT_CONNECTED);
}
