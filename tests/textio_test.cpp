// The text-mode streams: CR LF and 0x1A on reading, LF on writing, and
// the block sizes that decide where a CR LF can fall apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>

#include <memory>
#include <vector>

#include "support.h"
#include "textio.h"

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

// The sizes of the writes that reach a socket that keeps them apart.
std::vector<std::string>
packets_of(const std::string &bytes)
{
	int sv[2];
	EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
	text_out out;
	tout_init(&out, sv[0]);
	for (char c : bytes)
		tout_putc(&out, c);
	tout_flush(&out);
	EXPECT_FALSE(out.err);
	close(sv[0]);
	std::vector<std::string> got;
	char buf[65536];
	ssize_t n;
	while ((n = read(sv[1], buf, sizeof buf)) > 0)
		got.emplace_back(buf, n);
	close(sv[1]);
	return got;
}

TEST(TextOut, LfBecomesCrLfAndOtherBytesPass)
{
	auto got = packets_of("a\nb\r\0c\n\n"s);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0], "a\r\nb\r\0c\r\n\r\n"s);
}

TEST(TextOut, FullBlocksOf4096)
{
	auto got = packets_of(std::string(10000, 'y'));
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].size(), 4096u);
	EXPECT_EQ(got[1].size(), 4096u);
	EXPECT_EQ(got[2].size(), 10000u - 8192u);
}

TEST(TextOut, CrLfSplitAtTheBlockEnd)
{
	auto got = packets_of(x4095 + "\nz");
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0], x4095 + "\r");
	EXPECT_EQ(got[1], "\nz");
}

TEST(TextOut, WriteErrorStaysSet)
{
	int fd = open("/dev/null", O_RDONLY);
	ASSERT_GE(fd, 0);
	text_out out;
	tout_init(&out, fd);
	tout_puts(&out, "abc");
	tout_flush(&out);
	EXPECT_TRUE(out.err);
	for (int i = 0; i < 10000; i++)
		tout_putc(&out, 'q');
	tout_flush(&out);
	EXPECT_TRUE(out.err);
	close(fd);
}

TEST(TextOut, TerminalGetsEachWriteAtOnce)
{
	int master, slave;
	ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
	termios t;
	tcgetattr(slave, &t);
	cfmakeraw(&t);
	tcsetattr(slave, TCSANOW, &t);
	text_out out;
	tout_init(&out, slave);
	EXPECT_TRUE(out.unbuffered);
	for (std::string want : {"a", "\r\n"}) {
		tout_putc(&out, want == "a" ? 'a' : '\n');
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
