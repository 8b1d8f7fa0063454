// SPDX-License-Identifier: MIT
// The text-mode streams: CR LF and 0x1A on reading, LF on writing, and
// the block sizes that decide where a CR LF can fall apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "support.h"
#include "textio_posix.h"

using namespace std::string_literals;

namespace {

struct read_case {
	const char *name;
	std::string file;
	std::string delivered;
};

const std::string x4095(4095, 'x'), x4096(4096, 'x');

std::string
repeat(const std::string &s, int n)
{
	std::string r;
	while (n--)
		r += s;
	return r;
}

const read_case read_cases[] = {
	{"empty", "", ""},
	{"crlf", "a\r\nb\r\n", "a\nb\n"},
	{"bare_lf", "a\nb", "a\nb"},
	{"lone_cr_inside", "a\rb", "a\rb"},
	{"lone_cr_last", "a\r", "a\r"},
	{"only_cr", "\r", "\r"},
	{"cr_cr_lf", "\r\r\n", "\r\n"},
	{"lf_cr", "\n\r", "\n\r"},
	{"ctrl_z_ends", "ab\x1a" "cd\r\n", "ab"},
	{"ctrl_z_first", "\x1a" "abc", ""},
	{"cr_before_ctrl_z", "a\r\x1a\n", "a\r"},
	{"nul_bytes", "a\0\r\n\0"s, "a\0\n\0"s},
	{"crlf_at_4096", x4095 + "\r\nb", x4095 + "\nb"},
	{"crlf_after_4096", x4096 + "\r\nb", x4096 + "\nb"},
	{"cr_at_4096_alone", x4095 + "\rb", x4095 + "\rb"},
	{"many_crlf", repeat("\r\n", 5000), repeat("\n", 5000)},
	{"many_cr_crlf", repeat("\r\r\n", 3000), repeat("\r\n", 3000)},
	{"crlf_at_65536", std::string(65535, 'x') + "\r\nb", std::string(65535, 'x') + "\nb"},
	{"ctrl_z_late", x4096 + "a\x1a" + x4096, x4096 + "a"},
};

void
PrintTo(const read_case &c, std::ostream *os)
{
	*os << c.name;
}

class TextIn : public testing::TestWithParam<read_case> {};

std::string
read_all(int fd, size_t block)
{
	auto in = std::make_unique<text_in>();
	tin_init(in.get(), fd, block);
	std::string got;
	int c;
	while ((c = tin_getc(in.get())) >= 0)
		got += static_cast<char>(c);
	// The end is for good, whatever the file still holds.
	EXPECT_EQ(tin_getc(in.get()), -1);
	EXPECT_FALSE(in->err);
	return got;
}

TEST_P(TextIn, EveryBlockSize)
{
	const read_case &c = GetParam();
	for (size_t block : {1, 2, 3, 4, 5, 4095, 4096, 4097, 65536}) {
		int fd = mem_file(c.file);
		EXPECT_EQ(read_all(fd, block), c.delivered) << "block " << block;
		close(fd);
	}
}

INSTANTIATE_TEST_SUITE_P(Reading, TextIn, testing::ValuesIn(read_cases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TextIn, ReadErrorEndsInputAndStaysSet)
{
	int fd = open(".", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	auto in = std::make_unique<text_in>();
	tin_init(in.get(), fd);
	EXPECT_EQ(tin_getc(in.get()), -1);
	EXPECT_TRUE(in->err);
	EXPECT_EQ(tin_getc(in.get()), -1);
	close(fd);
}

// The writes that reach a socket that keeps them apart, for bytes handed
// to the stream in pieces of the given size.
std::vector<std::string>
packets_of(const std::string &bytes, size_t piece)
{
	int sv[2];
	EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
	int big = 1 << 20;
	setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
	std::vector<std::string> got;
	std::thread reader([&] {
		std::vector<char> buf(1 << 20);
		ssize_t n;
		while ((n = read(sv[1], buf.data(), buf.size())) > 0)
			got.emplace_back(buf.data(), n);
	});
	auto out = std::make_unique<text_out>();
	tout_init(out.get(), sv[0]);
	for (size_t at = 0; at < bytes.size(); at += piece)
		tout_write(out.get(), bytes.data() + at, std::min(piece, bytes.size() - at));
	tout_flush(out.get());
	EXPECT_FALSE(out->err);
	close(sv[0]);
	reader.join();
	close(sv[1]);
	return got;
}

// Writes to fd go after the bytes it holds: by O_APPEND, as `>>` opens a
// file, with the offset back at 0, or from its offset at the end.
void
write_after(int fd, bool append)
{
	if (append) {
		ASSERT_EQ(fcntl(fd, F_SETFL, O_APPEND), 0);
		lseek(fd, 0, SEEK_SET);
	} else
		lseek(fd, 0, SEEK_END);
}

TEST(TextOut, LfBecomesCrLfAndOtherBytesPass)
{
	auto got = packets_of("a\nb\r\0c\n\n"s, 100);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0], "a\r\nb\r\0c\r\n\r\n"s);
}

// Every write but the last is made of whole blocks, wherever the CR LF
// of an LF falls.
TEST(TextOut, WholeBlocksOf4096)
{
	std::string text = repeat("x\n", 200000) + "end";
	for (size_t piece : {1, 1000, 65536}) {
		auto got = packets_of(text, piece);
		ASSERT_GT(got.size(), 1u);
		std::string all;
		for (size_t i = 0; i < got.size(); i++) {
			if (i + 1 < got.size()) {
				EXPECT_EQ(got[i].size() % 4096, 0u) << "write " << i << ", pieces of " << piece;
			}
			all += got[i];
		}
		EXPECT_EQ(all, crlf(text)) << "pieces of " << piece;
	}
}

// A file's whole blocks end at its own multiples of 4096, wherever the
// output starts: after bytes already in it, and where each write appends
// to the end, whatever the descriptor's offset says.
TEST(TextOut, BlocksEndOnTheFilesOwnBlocks)
{
	const std::string text(10000, 'x');
	for (size_t before : {0, 8, 4095, 4096, 70000})
		for (bool append : {false, true}) {
			int fd = mem_file(std::string(before, 'p'));
			ASSERT_NO_FATAL_FAILURE(write_after(fd, append));
			auto out = std::make_unique<text_out>();
			tout_init(out.get(), fd);
			tout_write(out.get(), text.data(), text.size());
			tout_drain(out.get());
			struct stat st;
			ASSERT_EQ(fstat(fd, &st), 0);
			size_t edge = (before + text.size()) / 4096 * 4096;
			EXPECT_EQ(size_t(st.st_size), std::max(before, edge)) << before << " bytes before, append " << append;
			tout_flush(out.get());
			EXPECT_FALSE(out->err);
			EXPECT_TRUE(file_bytes(fd) == std::string(before, 'p') + text) << before << " bytes before";
			close(fd);
		}
}

// A file written from a file keeps what goes past its last multiple of
// 64 KiB for the next write, however much the output has grown: the
// output of a refill may be twice its text.
TEST(TextOut, AFileFromAFileWritesTo64KiBEdges)
{
	for (size_t before : {0, 8, 40000, 65536})
		for (size_t len : {1000, 65535, 70000, 200000}) {
			int in_fd = mem_file("x"), fd = mem_file(std::string(before, 'p'));
			lseek(fd, 0, SEEK_END);
			auto in = std::make_unique<text_in>();
			auto out = std::make_unique<text_out>();
			tin_init(in.get(), in_fd);
			tout_init(out.get(), fd);
			tin_tie(in.get(), out.get());
			const std::string text(len, 'y');
			tout_write(out.get(), text.data(), text.size());
			tout_drain(out.get());
			struct stat st;
			ASSERT_EQ(fstat(fd, &st), 0);
			size_t edge = (before + len) / 65536 * 65536;
			EXPECT_EQ(size_t(st.st_size), std::max(before, edge)) << before << " bytes before, " << len << " written";
			tout_flush(out.get());
			EXPECT_TRUE(file_bytes(fd) == std::string(before, 'p') + text) << before << " bytes before";
			close(fd);
			close(in_fd);
		}
}

// Where the output starts just short of 4 GiB, or past it, the writes
// still end at the file's own edges: its offset stays 64 bits wide on a
// 32-bit machine, where a size_t would wrap.  The file is sparse.
TEST(TextOut, BlocksEndOnTheFilesOwnBlocksPast4GiB)
{
	const off_t four_gib = off_t{1} << 32;
	const std::string text(70000, 'y');
	for (off_t before : {four_gib - 8, four_gib + 8})
		for (bool append : {false, true})
			for (bool tied : {false, true}) {
				int in_fd = mem_file("x"), fd = mem_file("");
				ASSERT_EQ(ftruncate(fd, before), 0);
				ASSERT_NO_FATAL_FAILURE(write_after(fd, append));
				auto in = std::make_unique<text_in>();
				auto out = std::make_unique<text_out>();
				tin_init(in.get(), in_fd);
				tout_init(out.get(), fd);
				if (tied)
					tin_tie(in.get(), out.get());
				tout_write(out.get(), text.data(), text.size());
				tout_drain(out.get());
				struct stat st;
				ASSERT_EQ(fstat(fd, &st), 0);
				off_t grid = tied ? 65536 : 4096, edge = (before + off_t(text.size())) / grid * grid;
				EXPECT_EQ(st.st_size, std::max(before, edge))
					<< before << " bytes before, append " << append << ", tied " << tied;
				tout_flush(out.get());
				EXPECT_FALSE(out->err);
				std::string got(text.size() + 1, '\0');
				got.resize(std::max<ssize_t>(0, pread(fd, got.data(), got.size(), before)));
				EXPECT_TRUE(got == text) << before << " bytes before, append " << append << ", tied " << tied;
				close(fd);
				close(in_fd);
			}
}

// A socket pair for output, its sending end wide enough for anything a
// test writes; what has come so far is taken without waiting.
struct out_socket {
	int sv[2];
	out_socket()
	{
		EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
		int big = 1 << 20;
		setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
	}
	~out_socket()
	{
		close(sv[0]);
		close(sv[1]);
	}
	std::string sent(int wait_ms = 0)
	{
		std::string got;
		char buf[65536];
		pollfd p = {sv[1], POLLIN, 0};
		if (poll(&p, 1, wait_ms) != 1)
			return got;
		for (ssize_t n; (n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
			EXPECT_EQ(n % 4096, 0);
			got.append(buf, n);
		}
		return got;
	}
};

// Each read of the input sends the whole blocks of the output tied to it,
// without a flush, so a reader of a pipe need not wait for the buffer to
// fill.  Only the last, partial block waits.  The input is a file, which
// never makes a read wait, or a socket, which may.
TEST(TextOut, EachReadSendsTheTiedOutputsWholeBlocks)
{
	// 9,000 bytes of text, 12,000 with their CR LFs.
	const std::string text = repeat("ab\n", 3000);
	for (bool file : {true, false}) {
		out_socket o;
		auto out = std::make_unique<text_out>();
		tout_init(out.get(), o.sv[0]);
		int in_fd, feed = -1;
		if (file) {
			in_fd = mem_file("xy");
		} else {
			int sv[2];
			ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
			in_fd = sv[0];
			feed = sv[1];
			ASSERT_EQ(write(feed, "xy", 2), 2);
		}
		auto in = std::make_unique<text_in>();
		tin_init(in.get(), in_fd);
		EXPECT_EQ(in->may_wait, !file);
		in->tie = out.get();
		tout_write(out.get(), text.data(), text.size());
		EXPECT_EQ(o.sent(), "") << "file " << file;
		ASSERT_TRUE(tin_refill(in.get()));
		EXPECT_EQ(o.sent(), crlf(text).substr(0, 8192)) << "file " << file;
		tout_puts(out.get(), "cd");
		EXPECT_EQ(o.sent(), "") << "file " << file << ": no whole block";
		close(in_fd);
		if (feed >= 0)
			close(feed);
	}
}

// A pipe is grown to hold the output of two whole reads, so that each
// write finds room while the reader still takes the one before, and a
// file into it reads half of what it holds; a pipe made larger by its
// maker stays so, and one that the kernel would not grow keeps what it
// held.  What is neither a file nor a pipe, a socket here, takes reads of
// TIN_READ_STREAM.
TEST(TextOut, APipeHoldsTwoWrites)
{
	const struct {
		int made;	// the size its maker gave the pipe; 0: as the kernel made it
		size_t holds, read;
	} cases[] = {
		{0, TOUT_PIPE, TOUT_PIPE / 2},
		{4096, TOUT_PIPE, TOUT_PIPE / 2},
		{4 * TOUT_PIPE, 4 * TOUT_PIPE, TIN_READ_MAX},
	};
	for (const auto &c : cases) {
		int p[2];
		ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
		if (c.made > 0) {
			ASSERT_EQ(fcntl(p[1], F_SETPIPE_SZ, c.made), c.made);
		}
		int in_fd = mem_file("x");
		auto in = std::make_unique<text_in>();
		auto out = std::make_unique<text_out>();
		tin_init(in.get(), in_fd);
		tout_init(out.get(), p[1]);
		tin_tie(in.get(), out.get());
		EXPECT_EQ(fcntl(p[0], F_GETPIPE_SZ), int(c.holds)) << "made " << c.made;
		EXPECT_EQ(out->pipe_size, c.holds) << "made " << c.made;
		EXPECT_EQ(in->read_size, c.read) << "made " << c.made;
		close(in_fd);
		close(p[0]);
		close(p[1]);
	}
	int in_fd = mem_file("x");
	auto in = std::make_unique<text_in>();
	auto out = std::make_unique<text_out>();
	// A pipe that the kernel would not grow, for a user over the limit of
	// pipe memory, keeps its 64 KiB.
	tin_init(in.get(), in_fd);
	out->to_file = false;
	out->pipe_size = 65536;
	tin_tie(in.get(), out.get());
	EXPECT_EQ(in->read_size, 32768u);
	out_socket o;
	tin_init(in.get(), in_fd);
	tout_init(out.get(), o.sv[0]);
	tin_tie(in.get(), out.get());
	EXPECT_EQ(out->pipe_size, 0u);
	EXPECT_EQ(in->read_size, TIN_READ_STREAM);
	close(in_fd);
}

// Before a read that waits for its writer, the tied output has gone out:
// the writer here sends nothing until it has seen the output.
TEST(TextOut, TiedOutputGoesOutBeforeAReadThatWaits)
{
	out_socket o;
	auto out = std::make_unique<text_out>();
	tout_init(out.get(), o.sv[0]);
	int in_sv[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, in_sv), 0);
	auto in = std::make_unique<text_in>();
	tin_init(in.get(), in_sv[0]);
	in->tie = out.get();
	const std::string text(5000, 'z');
	tout_write(out.get(), text.data(), text.size());
	std::string seen;
	std::thread writer([&] {
		// Generous: this waits on the stream, it does not time it.
		seen = o.sent(30000);
		EXPECT_EQ(write(in_sv[1], "q", 1), 1);
	});
	EXPECT_EQ(tin_getc(in.get()), 'q');
	writer.join();
	EXPECT_EQ(seen, text.substr(0, 4096));
	close(in_sv[0]);
	close(in_sv[1]);
}

TEST(TextOut, WriteErrorStaysSet)
{
	int fd = open("/dev/null", O_RDONLY);
	ASSERT_GE(fd, 0);
	auto out = std::make_unique<text_out>();
	tout_init(out.get(), fd);
	tout_puts(out.get(), "abc");
	tout_flush(out.get());
	EXPECT_TRUE(out->err);
	std::string more(1 << 20, 'q');
	tout_write(out.get(), more.data(), more.size());
	tout_flush(out.get());
	EXPECT_TRUE(out->err);
	close(fd);
}

TEST(TextOut, TerminalGetsEachWriteAtOnce)
{
	int master, slave;
	if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
		GTEST_SKIP() << "no pseudo-terminal here (is /dev/pts mounted?)";
	termios t;
	tcgetattr(slave, &t);
	cfmakeraw(&t);
	tcsetattr(slave, TCSANOW, &t);
	auto out = std::make_unique<text_out>();
	tout_init(out.get(), slave);
	EXPECT_TRUE(out->unbuffered);
	for (std::string want : {"a", "\r\n"}) {
		tout_puts(out.get(), want == "a" ? "a" : "\n");
		std::string got;
		pollfd p = {master, POLLIN, 0};
		while (got.size() < want.size() && poll(&p, 1, 5000) == 1) {
			char buf[16];
			ssize_t n = read(master, buf, sizeof buf);
			if (n <= 0)
				break;
			got.append(buf, n);
		}
		EXPECT_EQ(got, want);
	}
	close(slave);
	close(master);
}

} // namespace
