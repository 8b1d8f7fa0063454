// SPDX-License-Identifier: MIT
// The streams on Windows: the runtime's own text mode, which turns CR LF
// into LF and stops at 0x1A on reading, and turns LF into CR LF on
// writing.  This layer only buffers.
#include "textio.h"

#include <algorithm>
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
	out->pipe_size = 0;
	out->wp = out->buf;
}

static HANDLE handle_of(int fd);
static bool file_id(HANDLE h, FILE_ID_INFO *id);
static bool same_times(HANDLE out, HANDLE in);
static bool marked_through(HANDLE out, HANDLE in);

// _fstat has no inode on Windows: a file is its volume and its index there
// (FileIdInfo, as ReFS has indexes of 128 bits), whatever its name.  Wine
// gives the inode number for the index, which two file systems may share
// (two tmpfs, btrfs subvolumes), and 0 for a volume it cannot tell: that
// of a standard handle made of a POSIX descriptor, which has no name
// either (GetFinalPathNameByHandleW fails), and that of a file on another
// file system than its drive's (a tmpfs under Z:).  Nothing else it gives
// tells such volumes apart: their sizes may match, and a handle of a
// descriptor takes no lock.  Where a volume is unknown, files whose times
// differ are two; files whose times match, as two copies made within one
// tick of a coarse clock do, are the same only where a mark on one shows
// through the other.
bool
tout_is_input(const text_out *out, const text_in *in)
{
	HANDLE o = handle_of(_fileno(stream(out->handle))), i = handle_of(static_cast<int>(in->handle));
	FILE_ID_INFO oid, iid;
	if (!file_id(o, &oid) || !file_id(i, &iid) || std::memcmp(&oid.FileId, &iid.FileId, sizeof iid.FileId) != 0)
		return false;
	if (oid.VolumeSerialNumber != 0 && iid.VolumeSerialNumber != 0)
		return oid.VolumeSerialNumber == iid.VolumeSerialNumber;
	return same_times(o, i) && marked_through(o, i);
}

bool
tin_is_empty(const text_in *in)
{
	FILE_STANDARD_INFO st;
	return GetFileInformationByHandleEx(handle_of(static_cast<int>(in->handle)), FileStandardInfo, &st, sizeof st) &&
	    st.EndOfFile.QuadPart == 0;
}

static HANDLE
handle_of(int fd)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

static bool
file_id(HANDLE h, FILE_ID_INFO *id)
{
	return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
	    GetFileInformationByHandleEx(h, FileIdInfo, id, sizeof *id);
}

static bool times_of(HANDLE h, FILE_BASIC_INFO *t);
static bool times_equal(const FILE_BASIC_INFO &a, const FILE_BASIC_INFO &b);

// Another writer may change the file between two looks at it: the
// output's times before and after the input's let one such write pass.
static bool
same_times(HANDLE out, HANDLE in)
{
	FILE_BASIC_INFO before, i, after;
	return times_of(out, &before) && times_of(in, &i) && times_of(out, &after) &&
	    (times_equal(before, i) || times_equal(after, i));
}

// The mark is an access time that neither file has, and that no reader
// gives: 100 ns before the earlier of the two.  It is set on the output,
// looked for through the input, and the output's own time set back, to
// the 100 ns.  Where it cannot be set (no right to set the output's
// times), nothing tells: the two are taken for two files, and the run
// goes on.
static bool
marked_through(HANDLE out, HANDLE in)
{
	FILE_BASIC_INFO o, i, mark = {};
	if (!times_of(out, &o) || !times_of(in, &i))
		return false;
	mark.LastAccessTime.QuadPart = std::min(o.LastAccessTime.QuadPart, i.LastAccessTime.QuadPart) - 1;
	if (!SetFileInformationByHandle(out, FileBasicInfo, &mark, sizeof mark))
		return false;
	bool same = times_of(in, &i) && i.LastAccessTime.QuadPart == mark.LastAccessTime.QuadPart;
	mark.LastAccessTime = o.LastAccessTime;
	SetFileInformationByHandle(out, FileBasicInfo, &mark, sizeof mark);
	return same;
}

static bool
times_of(HANDLE h, FILE_BASIC_INFO *t)
{
	return GetFileInformationByHandleEx(h, FileBasicInfo, t, sizeof *t);
}

// Not the access time, which a reader changes, nor the attributes, which
// Wine takes partly from the name (a leading dot is hidden).
static bool
times_equal(const FILE_BASIC_INFO &a, const FILE_BASIC_INFO &b)
{
	return a.CreationTime.QuadPart == b.CreationTime.QuadPart && a.LastWriteTime.QuadPart == b.LastWriteTime.QuadPart &&
	    a.ChangeTime.QuadPart == b.ChangeTime.QuadPart;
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
