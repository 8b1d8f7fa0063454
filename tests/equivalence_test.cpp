// SPDX-License-Identifier: MIT
// The program's filter against the plain rules of reference.h, on random
// inputs rich in the bytes that matter, each fed in many splits into reads,
// through every kernel of the block pass and both ways of holding line ends.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "filter.h"
#include "textio_posix.h"
#include "reference.h"
#include "run_filter.h"
#include "support.h"

namespace {

// Runs the filter on input that arrives in reads of the given sizes: a
// socket that keeps messages apart hands back one piece per read.
std::string
filter_in_pieces(const std::string &input, const std::vector<size_t> &pieces, kernel k,
    line_ends ends, output_to to = TO_FILE)
{
	int sv[2];
	EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
	auto write_all = [&] {
		size_t at = 0;
		for (size_t n : pieces) {
			if (send(sv[0], input.data() + at, n, MSG_NOSIGNAL) != (ssize_t)n)
				break;
			at += n;
		}
		close(sv[0]);
	};
	// A few short pieces fit the socket at once; more are written
	// alongside the reading.  The reader may stop early, at a 0x1A.
	std::thread writer;
	if (pieces.size() <= 32 && input.size() <= 16384)
		write_all();
	else
		writer = std::thread(write_all);
	filter_run r = run_filter(sv[1], TIN_READ_MAX, k, ends, to);
	close(sv[1]);
	if (writer.joinable())
		writer.join();
	EXPECT_FALSE(r.read_err || r.write_err);
	return r.out;
}

// The same sizes, as far as they go, for a text of len bytes.
std::vector<size_t>
fit(const std::vector<size_t> &pieces, size_t len)
{
	std::vector<size_t> v;
	for (size_t n : pieces) {
		if (len == 0)
			break;
		v.push_back(std::min(n, len));
		len -= v.back();
	}
	if (len > 0)
		v.push_back(len);
	return v;
}

// Each kernel of the block pass, with line ends as the POSIX streams hold
// them and as the Windows runtime delivers them, gives what the plain
// rules give.
testing::AssertionResult
same_as_rules(const std::string &input, const std::vector<size_t> &pieces)
{
	std::string want = reference_output(input), text = reference_text_mode(input);
	for (kernel k : kernels_here()) {
		if (filter_in_pieces(input, pieces, k, LINE_ENDS_CRLF) != want)
			return testing::AssertionFailure() << kernel_name(k) << " kernel, CR LF in the buffers";
		if (crlf(filter_in_pieces(text, fit(pieces, text.size()), k, LINE_ENDS_LF)) != want)
			return testing::AssertionFailure() << kernel_name(k) << " kernel, LF in the buffers";
	}
	return testing::AssertionSuccess();
}

std::vector<size_t>
fixed_pieces(size_t len, size_t size)
{
	std::vector<size_t> v;
	for (size_t at = 0; at < len; at += size)
		v.push_back(std::min(size, len - at));
	return v;
}

// Bytes that steer the rules, with pieces of the structures they form.
std::string
random_input(std::mt19937 &rng, size_t len)
{
	static const std::vector<std::string> atoms = {
		"\n", "\r", "\r\n", "\r\n", "-", "-", "\n-", "\x1a", std::string(1, '\0'),
		"\x81", "\x81\x62", "\x81\x6d", "\x81\x6e", "\x81\x73", "\x81\x74",
		"\x81\x40", "\x7f", "\xa0", "\xb1", "\xdf", "\xff", "\x82\xa0", "\x83\x41",
		"a", "b", "1", "\x62", "\x6d", "\x6e", "\x73", "\x74",
	};
	std::uniform_int_distribution<size_t> pick(0, atoms.size() - 1);
	std::uniform_int_distribution<int> any(0, 255);
	std::string s;
	while (s.size() < len) {
		// Now and then an arbitrary byte, for what the atoms miss.
		if (any(rng) < 16)
			s += static_cast<char>(any(rng));
		else
			s += atoms[pick(rng)];
	}
	s.resize(len);
	return s;
}

// Text as it mostly is: long runs of two-byte characters with a mark,
// a line end or a single byte now and then, so that the runs of plain
// text are long and a mark can fall at any offset in them.
std::string
sparse_input(std::mt19937 &rng, size_t len)
{
	static const std::vector<std::string> rare = {
		"\r\n", "\n", "-", "\n-", "a", "\x81\x62", "\x81\x6d", "\x81\x6e", "\x81\x73",
		"\x81\x74", "\x81\x73\x82\xa0\x81\x74", "\x81", "\xb1", "\x7f", "\x81\n", "\x82-",
		"\xb1\r\n", "\x81\x6d" "12-3\x81\x6e", "\x81\x6d" "a\x82\xa0" "b", "\x81\xe2",
		"\x81\x6d" "\x81\xf3\x81\x6e", "\x80\x73", "\x81\x6d" "\x80\x74\x81\x6e", "\x81\x75",
	};
	static const std::vector<std::string> plain = {"\x82\xa0", "\x8a\xbf", "\x81\x40", "\x88\x9f", "\x81\x81"};
	std::uniform_int_distribution<size_t> pick_rare(0, rare.size() - 1), pick_plain(0, plain.size() - 1);
	std::uniform_int_distribution<int> gap(0, 80);
	std::string s;
	while (s.size() < len) {
		for (int n = gap(rng); n > 0; n--)
			s += plain[pick_plain(rng)];
		s += rare[pick_rare(rng)];
	}
	s.resize(len);
	return s;
}

TEST(Equivalence, SparseMarksInLongRuns)
{
	std::mt19937 rng(3);
	for (int i = 0; i < 300; i++) {
		std::string input = sparse_input(rng, 100 + i * 37);
		for (size_t size : {7, 64, 200, 4096, 65536})
			ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
			    << "input " << testing::PrintToString(input) << " pieces of " << size;
	}
}

// Each steering byte or mark at each offset of a long run of plain text,
// and the run cut off at each length before the end of a read.
TEST(Equivalence, EachMarkAtEachOffset)
{
	const std::string marks[] = {"\x81\x62", "\x81\x73", "\x81\x74", "\x81\x6d", "\x81\x6e",
		"-", "\n", "\n-", "\r\n", "\r\n-", "\x81\n", "\x82-", "a", "\x81",
		// After a single byte the lead falls on an odd offset, as the
		// last byte of a block.
		"a\x81\n", "a\x81\r\n-",
		// Pairs that pass for marks in a wide first test: 0x81 before a
		// trail with a mark's low seven bits or its bits 6 and 5, and
		// 0x80 before a mark's trail.
		"\x81\xe2", "\x81\xf4", "\x81\x60", "\x81\x75", "\x81\xff", "\x80\x62", "\x80\x73",
		"\x81\x6d" "\x80\x74\x81\x6e",
		// A half-width kana takes the CR of a CR LF, and the LF with it.
		"\xb1\r\n-", "\xb1\r\n\x82\xa0-",
		// A note with single bytes, a hyphen and a line end in it.
		"\x81\x6d" "a1-2\x81\x73\x82\xa0\x81\x74\r\n-3\x81\x6e"};
	std::string run;
	for (int i = 0; i < 150; i++)
		run += i % 7 == 3 ? "\x81\x41" : "\x82\xa0";
	for (const std::string &mark : marks)
		for (size_t at = 0; at <= 200; at++) {
			std::string input = run.substr(0, at) + mark + run + "\x81\x74" + run + mark + "\x81\x74";
			for (size_t size : {size_t{65536}, at + 1, at + 130, at + 131})
				ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
				    << "input " << testing::PrintToString(input) << " pieces of " << size;
		}
}

std::string
repeat(const std::string &piece, size_t len)
{
	std::string s;
	while (s.size() < len)
		s += piece;
	return s;
}

// Shapes of input dense in what the block pass must do: line ends that
// get their CR, hyphens that begin a line, notes that open and close, in
// a note or not.  Each is a few blocks long, starts at every offset of a
// block on either parity, before the explanatory block and after it, and
// is cut by a refill inside it; kana stand before and after.
TEST(Equivalence, DenseShapesAtEveryOffset)
{
	const struct {
		const char *name;
		std::string piece;
	} shapes[] = {
		{"bare LFs", "\n"},
		{"a letter a line", "a\n"},
		{"a lead, then LF", "\x88\n"},
		{"a lead, then CR LF", "\x88\r\n"},
		{"a lead, then CR LF and a hyphen", "\x88\r\n-"},
		{"LF, then a hyphen", "\n-"},
		{"hyphen lines", "-\r\n"},
		{"hyphens after a letter", "a-"},
		{"lone CRs", "\r"},
		{"empty notes", "\x81\x6d\x81\x6e"},
		{"notes of ASCII", "\x81\x6d" "a-1\x81\x6e"},
		{"notes of ruby", "\x81\x6d\x81\x73\x82\xa0\x81\x74\x81\x62\x81\x6e"},
		{"notes of line ends", "\x81\x6d\r\n\x82\n\r\x81\x6e"},
		{"pairs of a CR LF in a note", "\x81\x6d\x82\r\nx\x81\x6e"},
		// A pair of a CR LF that a block splits, and a bare LF in the block
		// after it, in a note.
		{"a note of a split pair, then a bare LF", "\x81\x6d\x82\r\n" + repeat("\x82\xa0", 30) + "\n"},
		{"ruby marks", "\x81\x73\x81\x74"},
		{"ruby starts", "\x81\x62"},
		{"spaces and NULs", std::string(" \0", 2)},
		{"kana and CR LF", "\x82\xa0\r\n"},
		{"two-byte marks' neighbours", "\x81\x61\x81\x75\x80\x73"},
	};
	const std::string kana = repeat("\x82\xa0", 140);
	for (const auto &s : shapes)
		for (const char *head : {"t\r\n", "t\r\n-\r\n-\r\n"})
			for (size_t at = 0; at < 130; at++) {
				std::string input = head + std::string(at % 2, 'x') + kana.substr(0, at / 2 * 2) +
				    repeat(s.piece, 150) + kana + "\x81\x6e" + kana;
				for (size_t size : {size_t{65536}, at + 9, at + 75})
					ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
					    << s.name << ", at " << at << (head[3] ? ", after the block" : "") << ", pieces of " << size;
			}
}

// Lines of the explanatory block, which the block pass skips up to each
// line that ends in '-': lines that do and lines that do not, with their
// line end at every offset of a block and cut by a refill, then the
// line that closes the block and text after it.
TEST(Equivalence, BlockLinesAtEveryOffset)
{
	const struct {
		const char *name;
		std::string line;
	} lines[] = {
		{"short lines", "ab\r\n"},
		{"bare LFs", "\n"},
		{"lines of a hyphen inside", "a-b\r\n"},
		{"a hyphen, then a high byte", "x-\xe0\r\n"},
		{"a hyphen, then more than a block of high bytes", "x-" + repeat("\x82\xa0", 70) + "\r\n"},
		{"a hyphen, then a trail below 0x7F", "x-\x83\x65\r\n"},
		{"a hyphen, then a lone CR", "x-\r\r\n"},
		{"a hyphen and a bare LF", "-\n"},
		{"kana", "\x82\xa0\x82\xa0\r\n"},
	};
	const std::string kana = repeat("\x82\xa0", 100);
	for (const auto &l : lines)
		for (size_t at = 0; at < 130; at++) {
			std::string input = "t\r\n-\r\n" + std::string(at % 2, 'x') + kana.substr(0, at / 2 * 2) +
			    "\r\n" + repeat(l.line, 140) + "\r\n" + kana.substr(0, at) + "-\r\n" + kana + "\r\n-z\r\n" + kana;
			for (size_t size : {size_t{65536}, at + 9, at + 75})
				ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
				    << l.name << ", at " << at << ", pieces of " << size;
		}
}

// Where two outputs first differ, for a message that does not print
// texts of many kilobytes.
std::string
first_difference(const std::string &got, const std::string &want)
{
	size_t i = std::mismatch(got.begin(), got.begin() + std::min(got.size(), want.size()), want.begin()).first -
	    got.begin();
	return "output of " + std::to_string(got.size()) + " bytes, " + std::to_string(want.size()) +
	    " expected; they differ from byte " + std::to_string(i) + ": " +
	    testing::PrintToString(got.substr(i, 16)) + " for " + testing::PrintToString(want.substr(i, 16));
}

// The ways into the filter that decide where a refill ends: a file read as
// the program reads it, or reads of one size from a socket.  A file into
// a pipe takes reads of half the pipe, which the streams grow to
// TOUT_PIPE; a file from a file takes the first part, which brings the
// output to its first 64 KiB edge and a little past it.
struct stream_setup {
	const char *name;
	size_t piece;	// 0: the input is a file
	output_to to;
	size_t refill;	// where the first refill ends
};

const stream_setup refill_setups[] = {
	{"a file into a pipe", 0, TO_PIPE, TOUT_PIPE / 2},
	{"a file into a file", 0, TO_FILE, TOUT_ALIGN + 3 * TOUT_CHUNK / 4},
	{"reads of 64 KiB into a file", TIN_READ_STREAM, TO_FILE, TIN_READ_STREAM},
	{"reads of 128 KiB into a file", TIN_READ_MAX, TO_FILE, TIN_READ_MAX},
};

std::string
filter_as(const std::string &input, const stream_setup &s, kernel k)
{
	if (s.piece > 0)
		return filter_in_pieces(input, fixed_pieces(input.size(), s.piece), k, LINE_ENDS_CRLF, s.to);
	int fd = mem_file(input);
	filter_run r = run_filter(fd, TIN_READ_MAX, k, LINE_ENDS_CRLF, s.to);
	close(fd);
	EXPECT_FALSE(r.read_err || r.write_err);
	return r.out;
}

// The end of the block pass, a little before the end of a refill.  It never
// stops between the halves of a CR LF: when byte 63 of its last block is a
// CR and an LF follows, it gives the CR back to the one-character step, and
// the CR's lead with it if the CR is a trail.  Each case puts its second
// byte, the CR or the LF, on every offset near the end of the first
// refill, so that it is byte 63 of the last block, whatever the pass's
// look-ahead, in every way of reading.
TEST(Equivalence, EndOfTheBlockPass)
{
	const struct {
		const char *name;
		std::string text;
		bool in_note;
	} cases[] = {
		{"lead, CR LF", "\x82\r\n\x82\xa0", false},
		{"lead, CR LF, hyphen", "\x82\r\n-x", false},
		{"single byte, CR LF, hyphen", "a\r\n-x", false},
		{"bare LF", "a\nb", false},
		{"lead, bare LF, hyphen", "\x82\n-x", false},
		{"lead, CR LF, in a note", "\x82\r\n\x82\xa0", true},
		{"lead, CR LF, hyphen, in a note", "\x82\r\n-x", true},
		{"single byte, CR LF, in a note", "a\r\n-x", true},
		{"bare LF, in a note", "a\nb", true},
	};
	const std::string after = repeat("\x82\xa0", 4000);
	for (const stream_setup &s : refill_setups)
		for (const auto &c : cases)
			for (size_t at = s.refill - 140; at <= s.refill - 60; at++) {
				std::string input = std::string("ab") + (c.in_note ? "\x81\x6d" : "");
				size_t fill = at - 1 - input.size();
				if (fill % 2)
					input += 'c';
				input += repeat("\x82\xa0", fill / 2 * 2) + c.text + after +
				    (c.in_note ? "\x81\x6e" : "") + "END\r\n";
				std::string want = reference_output(input);
				for (kernel k : kernels_here()) {
					std::string got = filter_as(input, s, k);
					ASSERT_TRUE(got == want) << c.name << " at " << at << ", " << s.name << ", "
								 << kernel_name(k) << " kernel: " << first_difference(got, want);
				}
			}
}

// Every byte value in every place: as a single byte, as a lead, as a
// trail, in a note and in the explanatory block, in a text short enough
// for the one-character step alone and in one long enough for the
// kernels, where it stands at the start, in the middle and at the end of
// a block.  Where single bytes end and leads begin, 0x7E and 0x7F, is
// where a fault would most likely be.
TEST(Equivalence, EveryByteInEveryPlace)
{
	const struct {
		const char *name;
		std::string before, after;
	} places[] = {
		{"a single byte", "x", "y\r\n"},
		{"a lead", "x", "a\x82\xa0"},
		{"a trail", "x\x88", "-a"},
		{"a lead's trail after a line end", "\r\n\x88", "\r\n-z"},
		{"in a note", "\x81\x6d" "a", "b\x81\x6e" "c"},
		{"a trail in a note", "\x81\x6d\x88", "b\x81\x6e" "c"},
		{"in the explanatory block", "t\r\n-\r\na", "-\r\nb\r\n-\r\nz"},
		{"a line's last in the explanatory block", "t\r\n-\r\na-", "\r\nb\r\n-\r\nz"},
	};
	const std::string kana = repeat("\x82\xa0", 100);
	for (const auto &place : places)
		for (int b = 0; b < 256; b++) {
			std::string input = place.before + static_cast<char>(b) + place.after;
			ASSERT_TRUE(same_as_rules(input, {input.size()})) << place.name << ", byte " << b << ", short";
			for (size_t at : {0, 31, 63}) {
				std::string head = "t\r\n" + kana.substr(0, at / 2 * 2) + std::string(at % 2, 'x');
				input = head + place.before + static_cast<char>(b) + place.after + kana + "\r\n";
				ASSERT_TRUE(same_as_rules(input, {input.size()}))
				    << place.name << ", byte " << b << ", long, at " << at;
			}
		}
}

// Files whose length, or the place of a mark in them, is a few bytes from
// an edge of the streams: a chunk, 64 KiB, the first part of a file into
// a file and the read that takes it, a whole read (as a pipe takes it), a
// later part; into a file and into a pipe.  Among them a file that ends one
// byte past an edge, and a note whose lead is the last byte of a part,
// with a CR LF after its trail.
TEST(Equivalence, FileSizesAtEveryEdge)
{
	const size_t part = TOUT_ALIGN + 3 * TOUT_CHUNK / 4;
	const size_t edges[] = {TOUT_CHUNK, TIN_READ_STREAM, part, part / 8 * 9, TIN_READ_MAX, 2 * TOUT_ALIGN + 3 * TOUT_CHUNK / 4,
		3 * TOUT_ALIGN};
	const std::string text = repeat("\x82\xa0\x88\x9f\x81\x73\x82\xa0\x81\x74\x82\xa0\r\n", 20000);
	const std::string marks[] = {"\x81\x73", "\x81\x6d\r\n\x82\xa0\x81\x6e", "\r\n-", "\n"};
	auto check = [&](const std::string &input, const std::string &what) {
		std::string want = reference_output(input);
		for (output_to to : {TO_FILE, TO_PIPE})
			for (kernel k : kernels_here()) {
				int fd = mem_file(input);
				filter_run r = run_filter(fd, TIN_READ_MAX, k, LINE_ENDS_CRLF, to);
				close(fd);
				ASSERT_TRUE(r.out == want) << what << ", " << kernel_name(k) << " kernel into " << output_name(to)
							   << ": " << first_difference(r.out, want);
			}
	};
	for (size_t edge : edges)
		for (size_t at = edge - 3; at <= edge + 3; at++) {
			check("t\r\n-\r\n-\r\n" + text.substr(0, at - 9), "a file of " + std::to_string(at) + " bytes");
			for (const std::string &mark : marks) {
				std::string input = "t\r\n" + text.substr(0, at - 3);
				// Leads and trails stay in their places: a mark after a
				// lead would be its trail.
				if ((input.size() - 3) % 2 == 1)
					input.back() = 'x';
				check(input + mark + text.substr(0, 2000), "a mark at " + std::to_string(at) + " of a file, " +
				    testing::PrintToString(mark));
			}
		}
}

// Reads that end in a CR, then a read that starts or does not start with
// its LF.  What stands before a refill's text is no CR: a CR held back
// goes in front of the text it belongs to, and no CR left over from an
// earlier read makes a bare LF look like the end of a CR LF.  The last
// piece is long enough for the block pass.  A CR held in front of a whole
// read makes the most text that a refill shows.
TEST(Equivalence, ReadsThatEndInACr)
{
	const std::string kana = repeat("\x82\xa0", 200);
	const std::vector<std::vector<std::string>> splits = {
		{"a\r", "\nxyz", "\n" + kana},
		{"a\r", "\n" + kana},
		{"a\r", "x", "\n" + kana},
		{"a\r", "\r", "\n" + kana},
		{"a\r", "\r\n", "\n" + kana},
		{"\x82\r", "\n-x" + kana},
		{"\x82\r", "x\n" + kana},
		{kana + "\r", "\n-" + kana},
		{kana + "a\r", "\n-" + kana, "\r", "\n" + kana},
		// The held CR in front of a read as large as reads get.
		{"a\r", (std::string("\n") + repeat(kana, TIN_READ_MAX)).substr(0, TIN_READ_MAX)},
		{"a\r", repeat(kana + "\r\n", TIN_READ_MAX).substr(0, TIN_READ_MAX)},
	};
	for (const auto &split : splits) {
		std::string input;
		std::vector<size_t> pieces;
		for (const std::string &piece : split) {
			input += piece;
			pieces.push_back(piece.size());
		}
		ASSERT_TRUE(same_as_rules(input, pieces))
		    << "pieces " << (input.size() < 1000 ? testing::PrintToString(split) : testing::PrintToString(pieces));
	}
}

// A file into a file, where a read starts with the CR held back from the
// read before and the last part of it moves to the front at the end of
// the input.  The text before comes in a note, which writes almost
// nothing, so that the part after the held CR is shown whole; the part
// that moves begins with a bare LF.  What stood before the moved text is
// no CR LF.
TEST(Equivalence, BareLfAfterAHeldCrAtTheEnd)
{
	// The first read is an eighth more than the first part.
	const size_t part = TOUT_ALIGN + 3 * TOUT_CHUNK / 4, read = part / 8 * 9;
	for (size_t cr = read - 3; cr <= read; cr++)
		for (size_t lf = part - 24; lf <= part + 24; lf++) {
			std::string input = "\x81\x6d" + std::string(cr % 2 ? "" : "x");
			input += repeat("\x82\xa0", cr - 2 - input.size()) + "\x81\x6e\r";
			input += repeat("a", lf) + "\n" + repeat("b", 1400);
			std::string want = reference_output(input);
			for (kernel k : kernels_here()) {
				int fd = mem_file(input);
				filter_run r = run_filter(fd, TIN_READ_MAX, k);
				close(fd);
				ASSERT_TRUE(r.out == want) << kernel_name(k) << " kernel, CR at " << cr << ", LF " << lf
							   << " after it: " << first_difference(r.out, want);
			}
		}
}

// Long texts whose output runs from a small part of their bytes to twice
// them, and whose reads and parts end anywhere: in a CR LF, after a lone
// CR, between a lead and its trail, in a note.
std::vector<std::string>
long_inputs()
{
	std::mt19937 rng(4);
	std::vector<std::string> inputs;
	for (const char *line : {"\r\n", "a\r\n", "ab\r\n", "\x82\xa0\r\n", "abc\r", "\x82\xa0\r\r\n"})
		inputs.push_back(repeat(line, 400000));
	inputs.push_back(repeat("\n", 300000));
	inputs.push_back(repeat("\x81\x6d" + repeat("\x82\xa0", 2000) + "\x81\x6e\r\n", 400000));
	inputs.push_back(repeat("\x81\x73\x82\xa0\x82\xa0\x81\x74\x81\x62", 400000));
	inputs.push_back(sparse_input(rng, 500000));
	inputs.push_back(random_input(rng, 500000));
	inputs.push_back(repeat("a\r\n", 200000) + "\x1a" + repeat("b\r\n", 100000));
	return inputs;
}

testing::AssertionResult
long_files_into(output_to to)
{
	for (const std::string &input : long_inputs()) {
		std::string want = reference_output(input);
		for (kernel k : kernels_here()) {
			int fd = mem_file(input);
			filter_run r = run_filter(fd, TIN_READ_MAX, k, LINE_ENDS_CRLF, to);
			close(fd);
			if (r.read_err || r.write_err || r.out != want)
				return testing::AssertionFailure()
				    << kernel_name(k) << " kernel into " << output_name(to) << ", input of " << input.size()
				    << " bytes starting " << testing::PrintToString(input.substr(0, 40)) << ": "
				    << first_difference(r.out, want);
		}
	}
	return testing::AssertionSuccess();
}

// A file written into a file is shown what was read in parts, up to the
// output's edges every 64 KiB, and what a read leaves over moves to the
// front of the next one.
TEST(Equivalence, FileIntoFileInParts)
{
	EXPECT_TRUE(long_files_into(TO_FILE));
}

// The common way to read: into a pipe, 64 KiB at a time, with no parts.
TEST(Equivalence, FileIntoPipe)
{
	EXPECT_TRUE(long_files_into(TO_PIPE));
}

// Output after bytes already in the file: the parts end at the file's own
// edges, not at those of the output.
TEST(Equivalence, FileAppendedToFile)
{
	EXPECT_TRUE(long_files_into(TO_FILE_AFTER));
}

TEST(Equivalence, ShortInputsInEverySplit)
{
	std::mt19937 rng(1);
	for (int i = 0; i < 300; i++) {
		std::string input = random_input(rng, 1 + i % 10);
		size_t cuts = input.size() - 1;
		for (unsigned mask = 0; mask < (1u << cuts); mask++) {
			std::vector<size_t> pieces;
			size_t start = 0;
			for (size_t at = 1; at <= input.size(); at++)
				if (at == input.size() || (mask >> (at - 1) & 1)) {
					pieces.push_back(at - start);
					start = at;
				}
			ASSERT_TRUE(same_as_rules(input, pieces))
			    << "input " << testing::PrintToString(input) << " split " << mask;
		}
	}
}

TEST(Equivalence, LongerInputsInManySplits)
{
	std::mt19937 rng(2);
	std::uniform_int_distribution<size_t> piece(1, 9);
	for (int i = 0; i < 400; i++) {
		std::string input = random_input(rng, 20 + i * 7);
		for (size_t size : {1, 2, 3, 4, 5, 64, 65536})
			ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
			    << "input " << testing::PrintToString(input) << " pieces of " << size;
		std::vector<size_t> pieces;
		for (size_t left = input.size(); left > 0;) {
			size_t n = std::min(left, piece(rng));
			pieces.push_back(n);
			left -= n;
		}
		ASSERT_TRUE(same_as_rules(input, pieces)) << "input " << testing::PrintToString(input);
	}
}

} // namespace
