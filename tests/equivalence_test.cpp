// SPDX-License-Identifier: MIT
// The program's filter against the plain rules of reference.h, on random
// inputs rich in the bytes that matter, each fed in many splits into reads,
// through every form of the fast path and both ways of holding line ends.
#include <gtest/gtest.h>

#include <sys/socket.h>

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
filter_in_pieces(const std::string &input, const std::vector<size_t> &pieces, filter_form form,
    line_ends ends)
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
	filter_run r = run_filter(sv[1], TIN_BLOCK, form, ends);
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

// Each form of the fast path, with line ends as the POSIX streams hold
// them and as the Windows runtime delivers them, gives what the plain
// rules give.
testing::AssertionResult
same_as_rules(const std::string &input, const std::vector<size_t> &pieces)
{
	std::string want = reference_output(input), text = reference_text_mode(input);
	for (filter_form form : forms_here()) {
		if (filter_in_pieces(input, pieces, form, LINE_ENDS_CRLF) != want)
			return testing::AssertionFailure() << form_name(form) << " form, CR LF in the buffers";
		if (crlf(filter_in_pieces(text, fit(pieces, text.size()), form, LINE_ENDS_LF)) != want)
			return testing::AssertionFailure() << form_name(form) << " form, LF in the buffers";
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

// A file written into a file is shown what was read in parts, up to the
// output's edges every 64 KiB, and what a read leaves over moves to the
// front of the next one.  Long texts whose output runs from a small part
// of their bytes to twice them, and whose reads and parts end anywhere:
// in a CR LF, after a lone CR, between a lead and its trail, in a note.
TEST(Equivalence, FileIntoFileInParts)
{
	auto repeat = [](const std::string &piece, size_t len) {
		std::string s;
		while (s.size() < len)
			s += piece;
		return s;
	};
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
	for (const std::string &input : inputs) {
		std::string want = reference_output(input);
		for (filter_form form : forms_here()) {
			int fd = mem_file(input);
			filter_run r = run_filter(fd, TIN_BLOCK, form);
			close(fd);
			ASSERT_FALSE(r.read_err || r.write_err);
			ASSERT_TRUE(r.out == want) << form_name(form) << " form, input of " << input.size()
						   << " bytes starting " << testing::PrintToString(input.substr(0, 40));
		}
	}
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
