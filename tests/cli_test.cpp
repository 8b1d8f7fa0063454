// SPDX-License-Identifier: MIT
// The built program, run as a user runs it: exit status, and the exact
// bytes on standard output and standard error.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct proc {
	pid_t pid;
	int out, err;
};

struct result {
	int status;
	std::string out, err;
};

// The program under test: the build's own, or the command that BUNCLIP_RUN
// names (this build under an emulator), or the one that
// BUNCLIP_WINDOWS_RUN names (the Windows build under Wine).
std::string
program()
{
	for (const char *var : {"BUNCLIP_RUN", "BUNCLIP_WINDOWS_RUN"})
		if (const char *run = std::getenv(var); run && *run)
			return run;
	return BUNCLIP_PATH;
}

// Cases that need a POSIX device skip on the Windows build.
#define NEEDS_POSIX(what) \
	do { \
		if (std::getenv("BUNCLIP_WINDOWS_RUN")) \
			GTEST_SKIP() << "needs " what; \
	} while (0)

// A standard descriptor that start leaves closed, as >&- does.
constexpr int CLOSED = -2;

// Starts the command with the standard descriptors fds (input, output,
// error): /dev/null for input and files of the proc's own for output and
// error, where one is -1.
proc
start(const std::vector<std::string> &cmd, std::array<int, 3> fds, const fs::path &cwd = fs::current_path())
{
	proc p = {-1, mem_file(""), mem_file("")};
	std::vector<std::string> words = cmd;
	std::vector<char *> argv;
	for (auto &a : words)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	p.pid = fork();
	if (p.pid == 0) {
		int in = fds[0] == -1 ? open("/dev/null", O_RDONLY | O_CLOEXEC) : fds[0];
		int out = fds[1] == -1 ? p.out : fds[1], err = fds[2] == -1 ? p.err : fds[2];
		if (in == -1 || chdir(cwd.c_str()) != 0)
			_exit(127);
		int to[] = {in, out, err};
		for (int i = 0; i < 3; i++)
			if (to[i] == CLOSED)
				close(i);
			else
				dup2(to[i], i);
		// As a shell starts it, whatever the test runner does with SIGPIPE.
		signal(SIGPIPE, SIG_DFL);
		// A build that writes without end stops at 64 MiB, not at a
		// full disk.
		rlimit most = {rlim_t{1} << 26, rlim_t{1} << 26};
		setrlimit(RLIMIT_FSIZE, &most);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	return p;
}

// strace holds the program at a read, or makes one fail.  It must be
// installed; where it may not trace (a container without ptrace), the
// case skips, and on the Windows build, as Wine under strace takes
// minutes to come to the program's first read.
#define NEEDS_STRACE() \
	do { \
		NEEDS_POSIX("strace, which takes minutes over Wine"); \
		result tried = finish(start({"strace", "-qq", "-o", "/dev/null", "true"}, {-1, -1, -1})); \
		ASSERT_NE(tried.status, 127) << "strace is missing: install strace"; \
		if (tried.status != 0) \
			GTEST_SKIP() << "strace cannot trace here: " << tried.err; \
	} while (0)

// The program with the arguments under strace with the options.  -D keeps
// the program the test's child.  LeakSanitizer does not run under ptrace.
std::vector<std::string>
traced(const std::vector<std::string> &options, const std::vector<std::string> &args)
{
	const char *asan = std::getenv("ASAN_OPTIONS");
	std::vector<std::string> cmd = {"env", (asan ? "ASAN_OPTIONS="s + asan + ":" : "ASAN_OPTIONS="s) + "detect_leaks=0",
	    "strace", "-D", "-qq", "-e", "signal=none"};
	cmd.insert(cmd.end(), options.begin(), options.end());
	cmd.push_back(program());
	cmd.insert(cmd.end(), args.begin(), args.end());
	return cmd;
}

// Starts the program with the arguments; standard output goes to a file
// of its own, or to out_fd when one is given.  A locale, when one is
// given, is the program's LC_ALL: Wine takes its ANSI code page from it.
proc
spawn(const std::vector<std::string> &args, int out_fd = -1,
    const fs::path &cwd = fs::current_path(), const char *locale = nullptr)
{
	std::vector<std::string> cmd = {program()};
	if (locale)
		cmd.insert(cmd.begin(), {"env", "LC_ALL="s + locale});
	cmd.insert(cmd.end(), args.begin(), args.end());
	return start(cmd, {-1, out_fd, -1}, cwd);
}

result
finish(proc p)
{
	int st;
	waitpid(p.pid, &st, 0);
	result r = {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st),
	    file_bytes(p.out), file_bytes(p.err)};
	close(p.out);
	close(p.err);
	return r;
}

// As spawn, standard output to out_path when one is given.
result
run(const std::vector<std::string> &args, const char *out_path = nullptr,
    const fs::path &cwd = fs::current_path(), const char *locale = nullptr)
{
	int out = out_path ? open(out_path, O_WRONLY | O_CLOEXEC) : -1;
	if (out_path && out < 0)
		throw std::runtime_error(std::string("cannot open ") + out_path);
	result r = finish(spawn(args, out, cwd, locale));
	if (out >= 0)
		close(out);
	return r;
}

// A FIFO at path, open for writing.  Opened for reading too, so that
// the open never waits for the program, which may never start, and the
// program never finds the FIFO without a writer: Wine opens it without
// waiting and would take that for the end of the input.
int
fifo_writer(const std::string &path)
{
	if (mkfifo(path.c_str(), 0600) != 0)
		return -1;
	return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

// Waits until the reader of the FIFO has taken all that was written to it.
void
wait_taken(int w)
{
	int left = 1;
	for (int i = 0; i < 30000 && ioctl(w, FIONREAD, &left) == 0 && left > 0; i++)
		usleep(1000);
}

// The bytes of the file at path.
std::string
file_at(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(f), {});
}

// Waits until the file at path holds the text; false after a minute
// without it.
bool
wait_for_text(const std::string &path, const std::string &text)
{
	for (int i = 0; i < 60000; i++) {
		if (file_at(path).find(text) != std::string::npos)
			return true;
		usleep(1000);
	}
	return false;
}

// The process that traces pid, or 0.
pid_t
tracer_of(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(f, line);)
		if (line.rfind("TracerPid:", 0) == 0)
			return std::stoi(line.substr(10));
	return 0;
}

// The help screen as it should read once decoded, LF for each CR LF.
std::string
help_screen(const std::string &message)
{
	return "\n\a　青空文庫を整形する BUNCLIP Ver.1.10 (Shift-JIS in, Shift-JIS out)\n\n"
	       "　" + message + "\n\n "
	       "　　[整形の内容] 1.冒頭4行目から書かれている説明文全体を削除\n "
	       "　　　　　　　　 2.ルビ記号を「《 … 》」から「( … )」に変更\n "
	       "　　　　　　　　 3.ルビ文字列の始まりを表す記号「｜」を削除\n "
	       "　　　　　　　　 4.入力者注(［ … ］で囲まれた部分) を削除\n "
	       "\n "
	       "　　[注　意　点] 1.結果は標準出力へ出力されます\n "
	       "　　　　　　　　　 ファイルに書き出す場合はリダイレクトを利用します\n "
	       "　　　　　　　　　 (例) bunclip 青空ファイル名 > 出力ファイル名 [ret]\n "
	       "　　　　　　　　 2.二倍の踊り字記号「／＼」はそのまま出力しています\n "
	       "　　　　　　　　 3.外字等の記号「※」はそのまま出力しています\n "
	       "　　　　　　　　 4.アクセント分解欧文部「〔 … 〕」はそのまま出力しています\n "
	       "\n\n ";
}

const std::string usage = "　使用法 bunclip 青空文庫テキストファイル名 [ret]";
const std::string open_failed = "Error ： ファイルが開けません.";

const std::string typical_in = crlf(sj(
    "小さな灯台\n灯守　太郎\n\n"
    "-------------------------------------------------------\n"
    "【テキスト中に現れる記号について】\n"
    "《》：ルビ\n（例）灯台《とうだい》\n"
    "-------------------------------------------------------\n"
    "\n　｜岬の灯《ひ》は※［＃「火＋玄」、第3水準1-87-39］夜ごと〔e'te'〕を照らした。\n"));
const std::string typical_out = crlf(sj(
    "小さな灯台\n灯守　太郎\n\n"
    "\n　岬の灯(ひ)は※31-87-39夜ごと〔e'te'〕を照らした。\n"));

class Cli : public testing::Test {
protected:
	fs::path dir;

	void SetUp() override
	{
		char tmpl[] = "/tmp/bunclip-test.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override { fs::remove_all(dir); }

	std::string file(const std::string &name, const std::string &bytes)
	{
		std::ofstream(dir / name, std::ios::binary) << bytes;
		return (dir / name).string();
	}
};

TEST_F(Cli, HelpScreenReadsAsItShould)
{
	struct {
		std::vector<std::string> args;
		const std::string &message;
	} cases[] = {
		{{}, usage},
		{{"/dev/null", "/dev/null"}, usage},
		{{"a", "b", "c"}, usage},
		{{"/no/such/file"}, open_failed},
		{{""}, open_failed},
		{{"/tmp"}, open_failed},
	};
	for (const auto &c : cases) {
		result r = run(c.args);
		std::string where = "args: " + std::to_string(c.args.size());
		EXPECT_EQ(r.status, 1) << where;
		EXPECT_EQ(r.out, "") << where;
		EXPECT_EQ(to_utf8(r.err), crlf(help_screen(c.message))) << where;
		EXPECT_EQ(r.err.substr(0, 3), "\r\n\a") << where;
		EXPECT_EQ(r.err.substr(r.err.size() - 5), "\r\n\r\n ") << where;
	}
}

// The help screen is fixed text: it names the major and minor version,
// which releases 1.10.N share.
TEST_F(Cli, HelpScreenNamesTheBuildsVersion)
{
	result r = run({});
	EXPECT_NE(r.err.find(std::string(" Ver.") + BUNCLIP_VERSION + " "), std::string::npos);
}

TEST_F(Cli, FiltersAFile)
{
	struct {
		const char *name;
		std::string in, out;
	} cases[] = {
		{"empty.txt", "", ""},
		{"typical.txt", typical_in, typical_out},
		{"-dash.txt", typical_in, typical_out},	// a name, not an option
		{"ctrl_z.txt", "ab\x1a" "cd\r\n", "ab"},
		{"lone_cr.txt", "a\rb\r", "a\rb\r"},
		{"cr_cr_lf.txt", "a\r\r\nb", "a\r\r\nb"},
		{"bare_lf.txt", "a\nb\n", "a\r\nb\r\n"},
		// Not "nul.txt": Windows takes that name for its null device.
		{"nul_byte.txt", "a\0b\r\n"s, "a\0b\r\n"s},
		{"lead_last.txt", "a\x81", "a\x81"},
		{"lead_nul.txt", "\x81\0"s, "\x81\0"s},
		{"long_lines.txt", std::string(70000, 'x') + "\r\n" + std::string(4095, 'y') + "\r\n",
		    std::string(70000, 'x') + "\r\n" + std::string(4095, 'y') + "\r\n"},
	};
	for (const auto &c : cases) {
		file(c.name, c.in);
		result r = run({c.name}, nullptr, dir);
		EXPECT_EQ(r.status, 0) << c.name;
		EXPECT_EQ(r.out, c.out) << c.name;
		EXPECT_EQ(r.err, "") << c.name;
	}
}

// Each name lies outside the ANSI code page of one of the locales (Wine
// takes it from LC_ALL: 932 for ja_JP.UTF-8, 1252 for C.UTF-8), and the
// Windows build opens all of them under both.  A name is never a pattern
// to expand: "*.txt" is one file that is not there.
TEST_F(Cli, OpensAFileByAnyName)
{
	const char *names[] = {"羅生門.txt", "한국어.txt", "café.txt"};
	for (const char *name : names)
		file(name, typical_in);
	for (const char *locale : {"ja_JP.UTF-8", "C.UTF-8"}) {
		if (std::getenv("BUNCLIP_WINDOWS_RUN")) {
			// Without the C library's locale Wine cannot decode the
			// names, whatever the program does.
			locale_t l = newlocale(LC_ALL_MASK, locale, locale_t{});
			ASSERT_NE(l, locale_t{}) << locale << " is not generated (locale -a); .ci/run makes it";
			freelocale(l);
		}
		for (const char *name : names) {
			result r = run({name}, nullptr, dir, locale);
			std::string where = std::string(locale) + " " + name;
			EXPECT_EQ(r.status, 0) << where;
			EXPECT_EQ(r.out, typical_out) << where;
			EXPECT_EQ(r.err, "") << where;
		}
		for (const char *name : {"無い.txt", "*.txt"}) {
			result r = run({name}, nullptr, dir, locale);
			std::string where = std::string(locale) + " " + name;
			EXPECT_EQ(r.status, 1) << where;
			EXPECT_EQ(r.out, "") << where;
			EXPECT_EQ(to_utf8(r.err), crlf(help_screen(open_failed))) << where;
		}
	}
}

TEST_F(Cli, FifoSplittingCrFromLf)
{
	std::string fifo = (dir / "fifo").string();
	int w = fifo_writer(fifo);
	ASSERT_GE(w, 0);
	proc p = spawn({fifo});
	for (std::string piece : {"a\r", "\nb\r", "\r", "\n-", "\r"}) {
		ASSERT_EQ(write(w, piece.data(), piece.size()), (ssize_t)piece.size());
		// Each piece a read of its own.
		wait_taken(w);
	}
	close(w);
	result r = finish(p);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "a\r\nb\r\r\n");
	EXPECT_EQ(r.err, "");
}

// A producer that writes 5,000 bytes at a time: the reader of the output
// pipe sees text before the second 5,000 go in, as with the platform's
// own streams, which write each block of 4096 bytes as soon as it is full.
TEST_F(Cli, FifoOutputComesAsTheInputDoes)
{
	std::string fifo = (dir / "fifo").string();
	int w = fifo_writer(fifo);
	ASSERT_GE(w, 0);
	std::string chunk;
	for (int i = 0; i < 100; i++)
		chunk += std::string(48, 'a' + i % 26) + "\r\n";
	ASSERT_EQ(chunk.size(), 5000u);
	int out[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	proc p = spawn({fifo}, out[1]);
	close(out[1]);
	ASSERT_EQ(write(w, chunk.data(), chunk.size()), (ssize_t)chunk.size());
	wait_taken(w);
	// Generous: this waits on the program, it does not time it.
	pollfd pf = {out[0], POLLIN, 0};
	bool early = poll(&pf, 1, 30000) == 1;
	EXPECT_TRUE(early) << "no output while 5000 bytes were in and no more came";
	ASSERT_EQ(write(w, chunk.data(), chunk.size()), (ssize_t)chunk.size());
	close(w);
	std::string got;
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		got.append(buf, n);
	close(out[0]);
	result r = finish(p);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(got, chunk + chunk);
	EXPECT_EQ(r.err, "");
}

// Past 2 GiB a 32-bit build needs 64-bit file offsets to open the file
// at all.  The text ends at an early 0x1A, so nothing more is read.
TEST_F(Cli, FileOf3GiB)
{
	std::string name = file("big.txt", "ab\r\n\x1a");
	ASSERT_EQ(truncate(name.c_str(), off_t{3} << 30), 0);
	result r = run({name});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "ab\r\n");
	EXPECT_EQ(r.err, "");
}

// Wine writes to /dev/full as Windows to a full disk: ERROR_DISK_FULL.
TEST_F(Cli, FullDiskIsAnError)
{
	for (size_t size : {size_t(10), size_t(100000)}) {
		result r = run({file("in.txt", std::string(size, 'a'))}, "/dev/full");
		EXPECT_EQ(r.status, 2) << size;
		EXPECT_EQ(to_utf8(r.err), "Error ： 出力できません.\r\n") << size;
	}
}

// A reader that takes the first bytes and goes, as head -c 100 does, with
// far more than a pipe holds still to come.  On POSIX SIGPIPE ends the
// program; on Windows, which has none, it ends with status 2 as quietly.
TEST_F(Cli, ReaderLeavingEarlyEndsQuietly)
{
	std::string big;
	for (int i = 0; i < 20000; i++)
		big += std::string(48, 'a' + i % 26) + "\r\n";
	int out[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	proc p = spawn({file("big.txt", big)}, out[1]);
	close(out[1]);
	char buf[100];
	std::size_t got = 0;
	for (ssize_t n; got < sizeof buf && (n = read(out[0], buf + got, sizeof buf - got)) > 0;)
		got += n;
	close(out[0]);
	result r = finish(p);
	EXPECT_EQ(got, sizeof buf);
	EXPECT_EQ(r.status, std::getenv("BUNCLIP_WINDOWS_RUN") ? 2 : 128 + SIGPIPE);
	EXPECT_EQ(to_utf8(r.err), "");
}

// Standard output's pipe is grown to hold two writes, 256 KiB, so that a
// write finds room while the reader still takes the one before; standard
// error's, which no read is tied to, stays as it was made.
TEST_F(Cli, GrowsTheOutputsPipeAndNotStandardErrors)
{
	NEEDS_POSIX("F_SETPIPE_SZ");
	int out[2], err[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	int made = fcntl(err[1], F_GETPIPE_SZ);
	proc p = start({program(), file("in.txt", "a\r\n")}, {-1, out[1], err[1]});
	close(out[1]);
	close(err[1]);
	result r = finish(p);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(fcntl(out[0], F_GETPIPE_SZ), 262144);
	EXPECT_EQ(fcntl(err[0], F_GETPIPE_SZ), made);
	close(out[0]);
	close(err[0]);
}

// Standard output onto the file being read: with >> every write lands
// where reading will reach it, and the file grows until the disk is full;
// read and write at the start, and a CR LF written for a bare LF overtakes
// the reader.  Nothing is written, the file stays as it was, status 2.
// The input named by a link is the same file.
TEST_F(Cli, RefusesToWriteIntoItsInput)
{
	const std::string text = crlf(std::string(100000, 'a') + "\n") + "b\nc";
	struct {
		const char *name;
		int flags;
		bool to_end;
		const char *input;
	} cases[] = {
		{"appended (>>)", O_WRONLY | O_APPEND, false, "in.txt"},
		{"read and written at the start (1<>)", O_RDWR, false, "in.txt"},
		{"read and written at the end", O_RDWR, true, "in.txt"},
		{"appended, the input by a hard link", O_WRONLY | O_APPEND, false, "hard.txt"},
		{"appended, the input by a symbolic link", O_WRONLY | O_APPEND, false, "soft.txt"},
	};
	std::string in = file("in.txt", text);
	fs::create_hard_link(in, dir / "hard.txt");
	fs::create_symlink("in.txt", dir / "soft.txt");
	for (const auto &c : cases) {
		int fd = open(in.c_str(), c.flags | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		if (c.to_end)
			lseek(fd, 0, SEEK_END);
		result r = finish(spawn({c.input}, fd, dir));
		close(fd);
		EXPECT_EQ(r.status, 2) << c.name;
		EXPECT_EQ(to_utf8(r.err), "Error ： 入力と出力が同じファイルです.\r\n") << c.name;
		std::ifstream f(in, std::ios::binary);
		EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(f), {}) == text) << c.name << ": the file changed";
	}
}

// Standard error into the input too (bunclip f &>> f, or 2>> f): a
// message there would change the file, so there is none, and the status
// alone tells.  The file stays as it was.
TEST_F(Cli, SaysNothingWhereStandardErrorIsTheInput)
{
	struct {
		const char *name;
		bool out_too;
		const char *out_path;
		int status;
		std::string out;
	} cases[] = {
		{"output and error appended to the input (&>>)", true, nullptr, 2, ""},
		{"error appended to the input, output elsewhere", false, nullptr, 0, typical_out},
		{"error appended to the input, output onto a full disk", false, "/dev/full", 2, ""},
	};
	for (const auto &c : cases) {
		std::string in = file("in.txt", typical_in);
		int fd = open(in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
		int out = c.out_path ? open(c.out_path, O_WRONLY | O_CLOEXEC) : -1;
		ASSERT_GE(fd, 0);
		result r = finish(start({program(), in}, {-1, c.out_too ? fd : out, fd}));
		close(fd);
		if (out >= 0)
			close(out);
		EXPECT_EQ(r.status, c.status) << c.name;
		EXPECT_EQ(r.out, c.out) << c.name;
		EXPECT_TRUE(file_at(in) == typical_in) << c.name << ": the file changed";
	}
}

// What still runs: an empty input appended to itself, which writes
// nothing; the file emptied by the shell first (bunclip f > f), which
// reads an empty file; output appended to another file; and a character
// device read and written, which is no storage.
TEST_F(Cli, RunsWhereTheOutputIsNotItsInput)
{
	struct {
		const char *name;
		std::string in;
		int flags;
		bool same;
		std::string want;
		const char *device = nullptr;	// the input and the output
	} cases[] = {
		{"an empty input appended to itself", "", O_WRONLY | O_APPEND, true, ""},
		{"emptied first, as > does", typical_in, O_WRONLY | O_TRUNC, true, ""},
		{"appended to another file", typical_in, O_WRONLY | O_APPEND, false, "before\r\n" + typical_out},
		{"/dev/null read and written", "", O_WRONLY, true, "", "/dev/null"},
	};
	for (const auto &c : cases) {
		std::string in = c.device ? c.device : file("in.txt", c.in);
		std::string out = c.same ? in : file("out.txt", "before\r\n");
		int fd = open(out.c_str(), c.flags | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		result r = finish(spawn({in}, fd));
		close(fd);
		EXPECT_EQ(r.status, 0) << c.name;
		EXPECT_EQ(r.err, "") << c.name;
		std::ifstream f(out, std::ios::binary);
		EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), c.want) << c.name;
	}
}

// A standard descriptor left closed, as >&- leaves it: the next file
// opened would take its number, and the input be taken for standard
// output.  The input never takes it: output that cannot go out is an
// error, as on a full disk, and the file stays as it was.
TEST_F(Cli, StandardDescriptorLeftClosed)
{
	const std::string cannot_write = "Error ： 出力できません.\r\n";
	struct {
		const char *name;
		std::array<int, 3> fds;
		std::string in;
		int status;
		std::string out, err;
	} cases[] = {
		{"standard output closed", {-1, CLOSED, -1}, typical_in, 2, "", cannot_write},
		{"standard output closed, the input empty", {-1, CLOSED, -1}, "", 0, "", ""},
		{"standard input closed", {CLOSED, -1, -1}, typical_in, 0, typical_out, ""},
		{"standard error closed", {-1, -1, CLOSED}, typical_in, 0, typical_out, ""},
	};
	for (const auto &c : cases) {
		std::string in = file("in.txt", c.in);
		result r = finish(start({program(), in}, c.fds));
		EXPECT_EQ(r.status, c.status) << c.name;
		EXPECT_EQ(r.out, c.out) << c.name;
		EXPECT_EQ(to_utf8(r.err), c.err) << c.name;
		std::ifstream f(in, std::ios::binary);
		EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(f), {}) == c.in) << c.name << ": the file changed";
	}
}

// An input that is empty when it is checked, with the output into it,
// and another writer that fills it before the first read: the read that
// returns the bytes ends the run, refused before a byte is written, and
// the file is as the other writer left it.  strace holds the program at
// the entry of its first read of the file, far longer than the writing
// takes; the test writes, then ends strace, which lets the read go on.
// So the order is certain, whatever the load.
TEST_F(Cli, RefusesAnEmptyInputFilledBeforeItIsRead)
{
	NEEDS_STRACE();
	std::string more;
	while (more.size() < 1 << 20)
		more += typical_in;
	struct {
		const char *name;
		int flags;
	} cases[] = {
		{"appended (>>)", O_WRONLY | O_APPEND},
		{"read and written at the start (1<>)", O_RDWR},
	};
	for (const auto &c : cases) {
		std::string g = file("g.txt", ""), log = file("strace.log", "");
		int fd = open(g.c_str(), c.flags | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		// -I1: strace detaches when it is told to end.
		proc p = start(traced({"-I1", "-o", log, "-P", g, "-e", "trace=read",
		    "-e", "inject=read:delay_enter=60000000:when=1"}, {g}), {-1, fd, -1});
		close(fd);
		bool held = wait_for_text(log, "read(");
		pid_t tracer = tracer_of(p.pid);
		if (held) {
			int w = open(g.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
			EXPECT_EQ(write(w, more.data(), more.size()), (ssize_t)more.size());
			close(w);
		}
		if (tracer > 0)
			kill(tracer, SIGTERM);
		result r = finish(p);
		ASSERT_TRUE(held && tracer > 0) << c.name << ": strace did not hold the read: " << file_at(log) << r.err;
		EXPECT_EQ(r.status, 2) << c.name;
		EXPECT_EQ(to_utf8(r.err), "Error ： 入力と出力が同じファイルです.\r\n") << c.name;
		EXPECT_TRUE(file_at(g) == more) << c.name << ": the file is not as the other writer left it";
	}
}

TEST_F(Cli, ReadErrorIsAnError)
{
	NEEDS_POSIX("/proc");
	result r = run({"/proc/self/mem"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(to_utf8(r.err), "Error ： ファイルが読めません.\r\n");
}

// The second read fails, after the text of the first, as a bad sector
// fails it (strace makes it fail with EIO), and the output goes onto a
// full disk: the write error's message, not the read error's.  With the
// output fine, the read error's, after the text before it.  (A failed
// write ends the reading, so a read never fails after it.)
TEST_F(Cli, ReadAndWriteErrorsTogether)
{
	NEEDS_STRACE();
	struct {
		const char *name;
		const char *out_path;
		std::string out, err;
	} cases[] = {
		{"the output onto a full disk", "/dev/full", "", "Error ： 出力できません.\r\n"},
		{"the output fine", nullptr, "abc\r\n", "Error ： ファイルが読めません.\r\n"},
	};
	for (const auto &c : cases) {
		std::string in = file("in.txt", "abc\r\n"), log = file("strace.log", "");
		int out = c.out_path ? open(c.out_path, O_WRONLY | O_CLOEXEC) : -1;
		result r = finish(start(traced({"-o", log, "-P", in, "-e", "trace=read",
		    "-e", "inject=read:error=EIO:when=2"}, {in}), {-1, out, -1}));
		if (out >= 0)
			close(out);
		EXPECT_NE(file_at(log).find("EIO (Input/output error) (INJECTED)"), std::string::npos) << c.name << ": no read failed";
		EXPECT_EQ(r.status, 2) << c.name;
		EXPECT_EQ(r.out, c.out) << c.name;
		EXPECT_EQ(to_utf8(r.err), c.err) << c.name;
	}
}

} // namespace
