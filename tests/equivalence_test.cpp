// SPDX-License-Identifier: MIT
// The program's filter against the plain rules of reference.h, on random
// inputs rich in the bytes that matter, each fed in many splits into reads,
// through every kernel of the block pass and both ways of holding line ends.
// The marks in the inputs come from the marks' table (alphabet.h), so that
// a new row is tried here with no test edited.  A failure names every
// kernel that differs.  The long tests are in shards, which ctest runs side
// by side: each shard takes every SHARDS-th case, and together they take
// them all.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "alphabet.h"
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

// Runs each kernel here, out(k) its output, and names every one whose
// output is not want, with where it first differs.
std::string first_difference(const std::string &got, const std::string &want);

template <class Out>
testing::AssertionResult
every_kernel(const std::string &want, Out out)
{
	std::string differ;
	for (kernel k : kernels_here()) {
		std::string got = out(k);
		if (got != want)
			differ += std::string(differ.empty() ? "" : "; ") + kernel_name(k) + " kernel: " +
			    first_difference(got, want);
	}
	if (differ.empty())
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << differ;
}

// Each kernel of the block pass, with line ends as the POSIX streams hold
// them and as the Windows runtime delivers them, gives what the plain
// rules give.
testing::AssertionResult
same_as_rules(const std::string &input, const std::vector<size_t> &pieces)
{
	std::string want = reference_output(input), text = reference_text_mode(input);
	testing::AssertionResult r = every_kernel(want, [&](kernel k) {
		std::string got = filter_in_pieces(input, pieces, k, LINE_ENDS_CRLF);
		std::string lf = crlf(filter_in_pieces(text, fit(pieces, text.size()), k, LINE_ENDS_LF));
		// A kernel right with CR LF in the buffers is shown by its output
		// with LF.
		return got == want ? lf : got;
	});
	return r;
}

// Shards of a long test: shard i of SHARDS takes the cases whose index is
// i modulo SHARDS.
constexpr int SHARDS = 8;
class Sharded : public testing::TestWithParam<int> {
protected:
	static bool mine(size_t index) { return static_cast<int>(index % SHARDS) == GetParam(); }
};

std::vector<size_t>
fixed_pieces(size_t len, size_t size)
{
	std::vector<size_t> v;
	for (size_t at = 0; at < len; at += size)
		v.push_back(std::min(size, len - at));
	return v;
}

// Appends each list to v.
std::vector<std::string>
joined(std::initializer_list<std::vector<std::string>> lists)
{
	std::vector<std::string> v;
	for (const auto &l : lists)
		v.insert(v.end(), l.begin(), l.end());
	return v;
}

// Each row's trail as a single byte, where a trail after a lead would be
// a mark.
std::vector<std::string>
lone_trails()
{
	std::vector<std::string> v;
	for (const mark_row &r : MARK_ROWS)
		v.push_back(std::string(1, static_cast<char>(r.trail)));
	return v;
}

// Bytes that steer the rules, with pieces of the structures they form:
// every pair of the marks' span and the pairs near a mark, the single
// bytes and leads of each class, and a few characters of plain text.
std::string
random_input(std::mt19937 &rng, size_t len)
{
	static const std::vector<std::string> atoms = joined({
		SINGLE_BYTES, LEADS, span_pairs(), near_marks(), lone_trails(),
		{"\r\n", "\r\n", "-", "\n-", "\x81\x40", "\x82\xa0", "\x83\x41", "b", "1"},
	});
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
// text are long and a mark can fall at any offset in them.  The marks are
// every pair of the span, a note of each shape that the kinds make, and
// text between two marks that become a byte.
std::string
sparse_input(std::mt19937 &rng, size_t len)
{
	const std::string open = mark_of_kind(MARK_OPENS_NOTE), close = mark_of_kind(MARK_CLOSES_NOTE),
		becomes = mark_of_kind(MARK_BECOMES), kana = "\x82\xa0";
	static const std::vector<std::string> rare = joined({
		span_pairs(),
		{"\r\n", "\n", "-", "\n-", "a", becomes + kana + becomes, "\x81", "\xb1", "\x7f", "\x81\n", "\x82-",
			"\xb1\r\n", open + "12-3" + close, open + "a" + kana + "b", "\x81\xe2", open + "\x81\xf3" + close,
			"\x80\x73", open + "\x80\x74" + close},
	});
	static const std::vector<std::string> plain = {kana, "\x8a\xbf", "\x81\x40", "\x88\x9f", "\x81\x81"};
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

class SparseMarksInLongRuns : public Sharded {};
TEST_P(SparseMarksInLongRuns, Shard)
{
	std::mt19937 rng(3);
	for (int i = 0; i < 300; i++) {
		std::string input = sparse_input(rng, 100 + i * 37);
		if (!mine(i))
			continue;
		for (size_t size : {7, 64, 200, 4096, 65536})
			ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
			    << "input " << testing::PrintToString(input) << " pieces of " << size;
	}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, SparseMarksInLongRuns, testing::Range(0, SHARDS));

// What the tests put at each offset: the pairs of the marks' span and
// those near a mark, each steering byte, and the structures they make.
std::vector<std::string>
steering()
{
	const std::string open = mark_of_kind(MARK_OPENS_NOTE), close = mark_of_kind(MARK_CLOSES_NOTE),
		becomes = mark_of_kind(MARK_BECOMES), goes = mark_of_kind(MARK_GOES);
	return joined({
		span_pairs(), near_marks(),
		{"-", "\n", "\n-", "\r\n", "\r\n-", "\x81\n", "\x82-", "a", "\x81",
			// After a single byte the lead falls on an odd offset, as the
			// last byte of a block.
			"a\x81\n", "a\x81\r\n-",
			open + "\x80\x74" + close,
			// A half-width kana takes the CR of a CR LF, and the LF with it.
			"\xb1\r\n-", "\xb1\r\n\x82\xa0-",
			// A note with single bytes, a hyphen, marks and a line end in it.
			open + "a1-2" + becomes + "\x82\xa0" + becomes + goes + "\r\n-3" + close},
	});
}

// Each steering byte or mark at each offset of a long run of plain text,
// and the run cut off at each length before the end of a read; a shard
// for each.
class EachMarkAtEachOffset : public testing::TestWithParam<std::string> {};
TEST_P(EachMarkAtEachOffset, Offsets)
{
	const std::string &mark = GetParam();
	std::string run;
	for (int i = 0; i < 150; i++)
		run += i % 7 == 3 ? "\x81\x41" : "\x82\xa0";
	const std::string becomes = mark_of_kind(MARK_BECOMES);
	for (size_t at = 0; at <= 200; at++) {
		std::string input = run.substr(0, at) + mark + run + becomes + run + mark + becomes;
		for (size_t size : {size_t{65536}, at + 1, at + 130, at + 131})
			ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
			    << "input " << testing::PrintToString(input) << " pieces of " << size;
	}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, EachMarkAtEachOffset, testing::ValuesIn(steering()),
    [](const auto &info) { return std::to_string(info.index); });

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
// a note or not, and a mark of each kind of the table alone and before
// each line end and a letter.  Each is a few blocks long, starts at every
// offset of a block on either parity, before the explanatory block and
// after it, and is cut by a refill inside it; kana stand before and
// after.  A shard for each shape.
struct shape {
	std::string name, piece;
};

std::vector<shape>
dense_shapes()
{
	const std::string open = mark_of_kind(MARK_OPENS_NOTE), close = mark_of_kind(MARK_CLOSES_NOTE),
		becomes = mark_of_kind(MARK_BECOMES), goes = mark_of_kind(MARK_GOES), kana = "\x82\xa0";
	std::vector<shape> v = {
		{"bare LFs", "\n"},
		{"a letter a line", "a\n"},
		{"a lead, then LF", "\x88\n"},
		{"a lead, then CR LF", "\x88\r\n"},
		{"a lead, then CR LF and a hyphen", "\x88\r\n-"},
		{"LF, then a hyphen", "\n-"},
		{"hyphen lines", "-\r\n"},
		{"hyphens after a letter", "a-"},
		{"lone CRs", "\r"},
		{"empty notes", open + close},
		{"notes of ASCII", open + "a-1" + close},
		{"notes of marks", open + becomes + kana + becomes + goes + close},
		{"notes of line ends", open + "\r\n\x82\n\r" + close},
		{"pairs of a CR LF in a note", open + "\x82\r\nx" + close},
		// A pair of a CR LF that a block splits, and a bare LF in the block
		// after it, in a note.
		{"a note of a split pair, then a bare LF", open + "\x82\r\n" + repeat(kana, 30) + "\n"},
		{"spaces and NULs", std::string(" \0", 2)},
		{"kana and CR LF", kana + "\r\n"},
		{"two-byte marks' neighbours", "\x81\x61\x81\x75\x80\x73"},
	};
	std::string every, every_becomes;
	for (const mark_row &r : MARK_ROWS) {
		every += mark_pair(r.trail);
		if (r.kind == MARK_BECOMES)
			every_becomes += mark_pair(r.trail);
	}
	v.push_back({"every mark", every});
	v.push_back({"every mark that becomes a byte", every_becomes});
	for (const kind_name &k : MARK_KIND_NAMES) {
		std::string mark = mark_of_kind(k.kind);
		if (mark.empty())
			continue;
		for (const char *after : {"", "\n", "\r\n", "a", "\x88"})
			v.push_back({std::string(k.name) + " then " + testing::PrintToString(std::string(after)), mark + after});
		v.push_back({std::string(k.name) + " in a note", open + mark + mark + "\n"});
	}
	return v;
}

class DenseShapesAtEveryOffset : public testing::TestWithParam<shape> {};
TEST_P(DenseShapesAtEveryOffset, Offsets)
{
	const shape &s = GetParam();
	const std::string kana = repeat("\x82\xa0", 140), close = mark_of_kind(MARK_CLOSES_NOTE);
	for (const char *head : {"t\r\n", "t\r\n-\r\n-\r\n"})
		for (size_t at = 0; at < 130; at++) {
			std::string input = head + std::string(at % 2, 'x') + kana.substr(0, at / 2 * 2) +
			    repeat(s.piece, 150) + kana + close + kana;
			for (size_t size : {size_t{65536}, at + 9, at + 75})
				ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
				    << s.name << ", at " << at << (head[3] ? ", after the block" : "") << ", pieces of " << size;
		}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, DenseShapesAtEveryOffset, testing::ValuesIn(dense_shapes()),
    [](const auto &info) { return std::to_string(info.index); });

// Lines of the explanatory block, which the block pass skips up to each
// line that ends in '-': lines that do and lines that do not, with their
// line end at every offset of a block and cut by a refill, then the
// line that closes the block and text after it.  A shard for each line.
struct block_line {
	const char *name;
	std::string line;
};
const std::string block_kana = repeat("\x82\xa0", 100);
const block_line block_lines[] = {
	{"short lines", "ab\r\n"},
	{"bare LFs", "\n"},
	{"lines of a hyphen inside", "a-b\r\n"},
	{"a hyphen, then a high byte", "x-\xe0\r\n"},
	{"a hyphen, then more than a block of high bytes", "x-" + repeat("\x82\xa0", 70) + "\r\n"},
	{"a hyphen, then a trail below 0x7F", "x-\x83\x65\r\n"},
	{"a hyphen, then a lone CR", "x-\r\r\n"},
	{"a hyphen and a bare LF", "-\n"},
	{"kana", "\x82\xa0\x82\xa0\r\n"},
	{"marks", "x" + mark_of_kind(MARK_OPENS_NOTE) + "-" + mark_of_kind(MARK_BECOMES) + "\r\n"},
};

class BlockLinesAtEveryOffset : public testing::TestWithParam<block_line> {};
TEST_P(BlockLinesAtEveryOffset, Offsets)
{
	const block_line &l = GetParam();
	const std::string &kana = block_kana;
	for (size_t at = 0; at < 130; at++) {
		std::string input = "t\r\n-\r\n" + std::string(at % 2, 'x') + kana.substr(0, at / 2 * 2) +
		    "\r\n" + repeat(l.line, 140) + "\r\n" + kana.substr(0, at) + "-\r\n" + kana + "\r\n-z\r\n" + kana;
		for (size_t size : {size_t{65536}, at + 9, at + 75})
			ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
			    << l.name << ", at " << at << ", pieces of " << size;
	}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, BlockLinesAtEveryOffset, testing::ValuesIn(block_lines),
    [](const auto &info) { return std::to_string(info.index); });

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
// A shard for each way of reading.
class EndOfTheBlockPass : public testing::TestWithParam<stream_setup> {};
TEST_P(EndOfTheBlockPass, Offsets)
{
	const stream_setup &s = GetParam();
	const std::string open = mark_of_kind(MARK_OPENS_NOTE), close = mark_of_kind(MARK_CLOSES_NOTE);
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
	for (const auto &c : cases)
		for (size_t at = s.refill - 140; at <= s.refill - 60; at++) {
			std::string input = std::string("ab") + (c.in_note ? open : "");
			size_t fill = at - 1 - input.size();
			if (fill % 2)
				input += 'c';
			input += repeat("\x82\xa0", fill / 2 * 2) + c.text + after + (c.in_note ? close : "") + "END\r\n";
			ASSERT_TRUE(every_kernel(reference_output(input), [&](kernel k) { return filter_as(input, s, k); }))
			    << c.name << " at " << at << ", " << s.name;
		}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, EndOfTheBlockPass, testing::ValuesIn(refill_setups),
    [](const auto &info) { return std::to_string(info.index); });

// Every byte value in every place: as a single byte, as a lead, as a
// trail, as the trail of the mark lead, so that every trail of the marks'
// span is tried, marks and not, in a note and in the explanatory block, in
// a text short enough for the one-character step alone and in one long
// enough for the kernels, where it stands at the start, in the middle and
// at the end of a block.  Where single bytes end and leads begin, 0x7E and
// 0x7F, is where a fault would most likely be.  A shard for each place.
struct place {
	const char *name;
	std::string before, after;
};
const std::string lead = mark_pair(0).substr(0, 1);
const place places[] = {
	{"a single byte", "x", "y\r\n"},
	{"a lead", "x", "a\x82\xa0"},
	{"a trail", "x\x88", "-a"},
	{"the mark lead's trail", "x" + lead, "-a"},
	{"the mark lead's trail, after the explanatory block", "t\r\n-\r\n-\r\nx" + lead, "\r\n-a"},
	{"a lead's trail after a line end", "\r\n\x88", "\r\n-z"},
	{"in a note", mark_of_kind(MARK_OPENS_NOTE) + "a", "b" + mark_of_kind(MARK_CLOSES_NOTE) + "c"},
	{"a trail in a note", mark_of_kind(MARK_OPENS_NOTE) + "\x88", "b" + mark_of_kind(MARK_CLOSES_NOTE) + "c"},
	{"the mark lead's trail in a note", mark_of_kind(MARK_OPENS_NOTE) + lead, "b" + mark_of_kind(MARK_CLOSES_NOTE) + "c"},
	{"in the explanatory block", "t\r\n-\r\na", "-\r\nb\r\n-\r\nz"},
	{"a line's last in the explanatory block", "t\r\n-\r\na-", "\r\nb\r\n-\r\nz"},
};

class EveryByteInEveryPlace : public testing::TestWithParam<place> {};
TEST_P(EveryByteInEveryPlace, Bytes)
{
	const place &place = GetParam();
	const std::string kana = repeat("\x82\xa0", 100);
	for (int b = 0; b < 256; b++) {
		std::string input = place.before + static_cast<char>(b) + place.after;
		ASSERT_TRUE(same_as_rules(input, {input.size()})) << place.name << ", byte " << b << ", short";
		for (size_t at : {0, 31, 63}) {
			std::string head = "t\r\n" + kana.substr(0, at / 2 * 2) + std::string(at % 2, 'x');
			input = head + place.before + static_cast<char>(b) + place.after + kana + "\r\n";
			ASSERT_TRUE(same_as_rules(input, {input.size()})) << place.name << ", byte " << b << ", long, at " << at;
		}
	}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, EveryByteInEveryPlace, testing::ValuesIn(places),
    [](const auto &info) { return std::to_string(info.index); });

// Files whose length, or the place of a mark in them, is a few bytes from
// an edge of the streams: a chunk, 64 KiB, the first part of a file into
// a file and the read that takes it, a whole read (as a pipe takes it), a
// later part; into a file and into a pipe.  Among them a file that ends one
// byte past an edge, and a note whose lead is the last byte of a part,
// with a CR LF after its trail.
// A shard for each edge.
const size_t part_size = TOUT_ALIGN + 3 * TOUT_CHUNK / 4;
const size_t edges[] = {TOUT_CHUNK, TIN_READ_STREAM, part_size, part_size / 8 * 9, TIN_READ_MAX,
	2 * TOUT_ALIGN + 3 * TOUT_CHUNK / 4, 3 * TOUT_ALIGN};

class FileSizesAtEveryEdge : public testing::TestWithParam<size_t> {};
TEST_P(FileSizesAtEveryEdge, Sizes)
{
	const size_t edge = GetParam();
	const std::string note_open = mark_of_kind(MARK_OPENS_NOTE), note_close = mark_of_kind(MARK_CLOSES_NOTE),
		becomes = mark_of_kind(MARK_BECOMES);
	const std::string text = repeat("\x82\xa0\x88\x9f" + becomes + "\x82\xa0" + becomes + "\x82\xa0\r\n", 20000);
	const std::string marks[] = {becomes, note_open + "\r\n\x82\xa0" + note_close, "\r\n-", "\n"};
	auto check = [&](const std::string &input, const std::string &what) {
		std::string want = reference_output(input);
		for (output_to to : {TO_FILE, TO_PIPE})
			ASSERT_TRUE(every_kernel(want, [&](kernel k) {
				int fd = mem_file(input);
				filter_run r = run_filter(fd, TIN_READ_MAX, k, LINE_ENDS_CRLF, to);
				close(fd);
				return r.out;
			})) << what << ", into " << output_name(to);
	};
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
INSTANTIATE_TEST_SUITE_P(Equivalence, FileSizesAtEveryEdge, testing::ValuesIn(edges));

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
// A shard for each place of the held CR.
class BareLfAfterAHeldCrAtTheEnd : public testing::TestWithParam<size_t> {};
TEST_P(BareLfAfterAHeldCrAtTheEnd, Places)
{
	// The first read is an eighth more than the first part.
	const size_t part = TOUT_ALIGN + 3 * TOUT_CHUNK / 4, read = part / 8 * 9;
	const size_t cr = read - GetParam();
	for (size_t lf = part - 24; lf <= part + 24; lf++) {
		std::string input = mark_of_kind(MARK_OPENS_NOTE) + std::string(cr % 2 ? "" : "x");
		input += repeat("\x82\xa0", cr - 2 - input.size()) + mark_of_kind(MARK_CLOSES_NOTE) + "\r";
		input += repeat("a", lf) + "\n" + repeat("b", 1400);
		ASSERT_TRUE(every_kernel(reference_output(input), [&](kernel k) {
			int fd = mem_file(input);
			filter_run r = run_filter(fd, TIN_READ_MAX, k);
			close(fd);
			return r.out;
		})) << "CR at " << cr << ", LF " << lf << " after it";
	}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, BareLfAfterAHeldCrAtTheEnd, testing::Range(size_t{0}, size_t{4}));

// Long texts whose output runs from a small part of their bytes to twice
// them, and whose reads and parts end anywhere: in a CR LF, after a lone
// CR, between a lead and its trail, in a note.
std::vector<std::string>
long_inputs()
{
	const std::string open = mark_of_kind(MARK_OPENS_NOTE), close = mark_of_kind(MARK_CLOSES_NOTE),
		becomes = mark_of_kind(MARK_BECOMES), goes = mark_of_kind(MARK_GOES);
	std::mt19937 rng(4);
	std::vector<std::string> inputs;
	for (const char *line : {"\r\n", "a\r\n", "ab\r\n", "\x82\xa0\r\n", "abc\r", "\x82\xa0\r\r\n"})
		inputs.push_back(repeat(line, 400000));
	inputs.push_back(repeat("\n", 300000));
	inputs.push_back(repeat(open + repeat("\x82\xa0", 2000) + close + "\r\n", 400000));
	inputs.push_back(repeat(becomes + "\x82\xa0\x82\xa0" + becomes + goes, 400000));
	inputs.push_back(sparse_input(rng, 500000));
	inputs.push_back(random_input(rng, 500000));
	inputs.push_back(repeat("a\r\n", 200000) + "\x1a" + repeat("b\r\n", 100000));
	return inputs;
}

// A file written into a file is shown what was read in parts, up to the
// output's edges every 64 KiB, and what a read leaves over moves to the
// front of the next one.  Into a pipe, the common way to read, 64 KiB at a
// time, with no parts.  After bytes already in the file, the parts end at
// the file's own edges, not at those of the output.  A shard for each
// input and each way.
class LongFiles : public testing::TestWithParam<std::tuple<size_t, output_to>> {};
TEST_P(LongFiles, Into)
{
	static const std::vector<std::string> inputs = long_inputs();
	const std::string &input = inputs[std::get<0>(GetParam())];
	const output_to to = std::get<1>(GetParam());
	EXPECT_TRUE(every_kernel(reference_output(input), [&](kernel k) {
		int fd = mem_file(input);
		filter_run r = run_filter(fd, TIN_READ_MAX, k, LINE_ENDS_CRLF, to);
		close(fd);
		return r.read_err || r.write_err ? "(a read or write error) " + r.out : r.out;
	})) << "into " << output_name(to) << ", input of " << input.size() << " bytes starting "
	    << testing::PrintToString(input.substr(0, 40));
}
INSTANTIATE_TEST_SUITE_P(Equivalence, LongFiles,
    testing::Combine(testing::Range(size_t{0}, size_t{11}), testing::Values(TO_FILE, TO_PIPE, TO_FILE_AFTER)));

class ShortInputsInEverySplit : public Sharded {};
TEST_P(ShortInputsInEverySplit, Shard)
{
	std::mt19937 rng(1);
	for (int i = 0; i < 300; i++) {
		std::string input = random_input(rng, 1 + i % 10);
		if (!mine(i))
			continue;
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
INSTANTIATE_TEST_SUITE_P(Equivalence, ShortInputsInEverySplit, testing::Range(0, SHARDS));

class LongerInputsInManySplits : public Sharded {};
TEST_P(LongerInputsInManySplits, Shard)
{
	std::mt19937 rng(2);
	std::uniform_int_distribution<size_t> piece(1, 9);
	for (int i = 0; i < 400; i++) {
		std::string input = random_input(rng, 20 + i * 7);
		std::vector<size_t> pieces;
		for (size_t left = input.size(); left > 0;) {
			size_t n = std::min(left, piece(rng));
			pieces.push_back(n);
			left -= n;
		}
		if (!mine(i))
			continue;
		for (size_t size : {1, 2, 3, 4, 5, 64, 65536})
			ASSERT_TRUE(same_as_rules(input, fixed_pieces(input.size(), std::min(size, input.size()))))
			    << "input " << testing::PrintToString(input) << " pieces of " << size;
		ASSERT_TRUE(same_as_rules(input, pieces)) << "input " << testing::PrintToString(input);
	}
}
INSTANTIATE_TEST_SUITE_P(Equivalence, LongerInputsInManySplits, testing::Range(0, SHARDS));

} // namespace
