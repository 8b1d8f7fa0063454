// SPDX-License-Identifier: MIT
// The kernels of the block pass find the same bits in the same bytes.
// Each window of 66 bytes (a block of 64 and a byte on either side) is
// made of the bytes that matter: line ends, '-' and its neighbours, the
// lead 0x81 and the bytes around it, the trails of the marks and theirs.
// The bits a kernel must find are worked out here one byte at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernels.h"
#include "run_filter.h"

namespace {

// Bit i of the mask is set where test(p + i) holds.
template <class Test>
uint64_t
bits(const unsigned char *p, Test test)
{
	uint64_t m = 0;
	for (int i = 0; i < 64; i++)
		if (test(p + i))
			m |= uint64_t{1} << i;
	return m;
}

// The bits as the rules define them, the marks by the marks' table: the
// lead before any trail of the span of the rows' trails.  The plain
// kernel's marks are wider, to save steps in every word: 0x80 or 0x81
// before any byte whose bits 6 and 5 are set, which the loops over marks
// let pass.  A kernel whose marks are exact tells their kinds apart.
block_masks
expected(const unsigned char *p, bool crlf, kernel k)
{
	auto is = [](unsigned char c) { return [c](const unsigned char *b) { return b[0] == c; }; };
	auto mark = [](const unsigned char *b) { return b[0] == MARK_LEAD && b[1] >= TRAIL_MIN && b[1] <= TRAIL_MIN + TRAIL_SPAN; };
	auto wide_mark = [](const unsigned char *b) { return (b[0] == 0x80 || b[0] == 0x81) && (b[1] & 0x60) == 0x60; };
	block_masks m = {
		bits(p, [](const unsigned char *b) { return b[0] >= 0x7F; }),
		k->wide_marks ? bits(p, wide_mark) : bits(p, mark),
		bits(p, is('-')),
		bits(p, is('\n')),
		bits(p, [crlf](const unsigned char *b) { return crlf && b[0] == '\n' && b[-1] == '\r'; }),
		bits(p, [crlf](const unsigned char *b) { return crlf && b[0] == '\n' && b[-1] != '\r'; }),
		{0, 0, 0, 0},
	};
	if (k->exact_marks) {
		auto of = [](mark_kind kind) {
			return [kind](const unsigned char *b) {
				for (const mark_row &r : MARK_ROWS)
					if (b[0] == MARK_LEAD && b[1] == r.trail && r.kind == kind)
						return true;
				return false;
			};
		};
		m.kinds = {bits(p, of(MARK_GOES)), bits(p, of(MARK_BECOMES)), bits(p, of(MARK_OPENS_NOTE)),
			bits(p, of(MARK_CLOSES_NOTE))};
	}
	return m;
}

std::string
repeat_text(const std::string &piece, int n)
{
	std::string s;
	while (n-- > 0)
		s += piece;
	return s;
}

std::string
hex(uint64_t m)
{
	char s[20];
	std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(m));
	return s;
}

// The filter runs the best kernel that this machine runs, the first of
// the list that runs here.  Where the tests run on a processor chosen for
// a kernel (tests/old_cpu.sh, under qemu), BUNCLIP_KERNEL names the one
// that must be chosen.  A build without SIMD has the plain kernel alone.
TEST(Kernels, TheBestThatRunsHere)
{
	ASSERT_FALSE(kernel_list().empty());
	EXPECT_STREQ(kernel_list().back()->name, "plain");
	EXPECT_TRUE(best_kernel()->runs_here());
	for (kernel k : kernel_list()) {
		if (k == best_kernel())
			break;
		EXPECT_FALSE(k->runs_here()) << k->name << " runs here, and comes before " << best_kernel()->name;
	}
	// Best first: a kernel needs all that those after it need, and more.
	bool runs = false;
	for (kernel k : kernel_list()) {
		EXPECT_TRUE(k->runs_here() || !runs) << k->name << " does not run here, and comes after one that does";
		runs = runs || k->runs_here();
	}
	if (const char *want = std::getenv("BUNCLIP_KERNEL")) {
		EXPECT_STREQ(best_kernel()->name, want);
	}
#ifdef BUNCLIP_NO_SIMD
	ASSERT_EQ(kernel_list().size(), 1u);
#endif
}

// Each kernel has passes and a classifier of its own, and filter_text_as
// runs the passes of the kernel it is given: a kernel made here, which
// counts its calls and hands them to a real kernel, gives that kernel's
// bytes, and was called.
namespace counting {
kernel real;
int passes, skips;
const unsigned char *
pass(const unsigned char *p, const unsigned char *e, text_state *t, bool block_done, bool crlf)
{
	passes++;
	return real->pass(p, e, t, block_done, crlf);
}
const unsigned char *
skip(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	skips++;
	return real->skip(p, e, prev_byte, crlf);
}
bool
here()
{
	return true;
}
} // namespace counting

TEST(Kernels, EachRunsWhereItIsGiven)
{
	for (kernel a : kernel_list()) {
		for (kernel b : kernel_list()) {
			if (a == b)
				continue;
			EXPECT_NE(a->pass, b->pass) << a->name << " and " << b->name;
			EXPECT_NE(a->skip, b->skip) << a->name << " and " << b->name;
			EXPECT_NE(a->classify, b->classify) << a->name << " and " << b->name;
		}
	}
	const std::string text = crlf("t\n-\n" + repeat_text("a block line\n", 400) + "-\n" + repeat_text("body\n", 400));
	for (kernel k : kernels_here()) {
		counting::real = k;
		counting::passes = counting::skips = 0;
		const kernel_entry made = {"counting", counting::here, counting::pass, counting::skip, k->classify,
			k->exact_marks, k->wide_marks};
		int fd = mem_file(text);
		filter_run r = run_filter(fd, TIN_READ_MAX, &made);
		close(fd);
		fd = mem_file(text);
		filter_run want = run_filter(fd, TIN_READ_MAX, k);
		close(fd);
		EXPECT_TRUE(r.out == want.out) << k->name;
		EXPECT_GT(counting::passes, 0) << k->name;
		EXPECT_GT(counting::skips, 0) << k->name;
	}
}

// The bytes of the windows: line ends, '-' and its neighbours, the leads
// of each class and the lead 0x80 beside the mark lead, every trail of the
// marks' span with the one on either side, and the trails that the plain
// kernel's wide marks take (bits 6 and 5 set) at their ends.
std::vector<unsigned char>
rich_bytes()
{
	std::vector<unsigned char> v = {'\n', '\r', '\r', '-', ',', '.', 0x00, 0x01, ' ', 'a', 0x7E, 0x7F, 0x80, 0x82,
		0xA0, 0xDF, 0xE0, 0xFF, 0x5F, 0x60, 0xE2, 0xED, 0xF3, 0xF4, 0xF5};
	for (int i = 0; i < 3; i++)
		v.push_back(MARK_LEAD);
	for (unsigned t = TRAIL_MIN - 1; t <= TRAIL_MIN + TRAIL_SPAN + 1u; t++)
		v.push_back(static_cast<unsigned char>(t));
	for (const mark_row &r : MARK_ROWS)
		v.push_back(r.trail);
	return v;
}

TEST(Kernels, FindTheSameBits)
{
	const std::vector<unsigned char> rich = rich_bytes();
	std::mt19937 rng(5);
	std::uniform_int_distribution<size_t> pick(0, rich.size() - 1);
	std::uniform_int_distribution<int> any(0, 255);
	unsigned char window[66];
	const unsigned char *p = window + 1;
	for (int n = 0; n < 100000; n++) {
		for (unsigned char &b : window)
			b = any(rng) < 24 ? static_cast<unsigned char>(any(rng)) : rich[pick(rng)];
		for (bool crlf : {true, false}) {
			// Every kernel that differs, each with the first mask it gets wrong.
			std::string differ;
			for (kernel k : kernels_here()) {
				block_masks got = k->classify(p, crlf), want = expected(p, crlf, k);
				const struct {
					const char *name;
					uint64_t got, want;
				} masks[] = {
					{"high", got.high, want.high},
					{"marks", got.marks, want.marks},
					{"hyphens", got.hyphens, want.hyphens},
					{"lfs", got.lfs, want.lfs},
					{"cr_lfs", got.cr_lfs, want.cr_lfs},
					{"bare_lfs", got.bare_lfs, want.bare_lfs},
					{"goes", got.kinds.goes, want.kinds.goes},
					{"becomes", got.kinds.becomes, want.kinds.becomes},
					{"note_opens", got.kinds.note_opens, want.kinds.note_opens},
					{"note_closes", got.kinds.note_closes, want.kinds.note_closes},
				};
				for (const auto &m : masks)
					if (m.got != m.want) {
						differ += std::string(kernel_name(k)) + " kernel, " + m.name + ": " + hex(m.got) +
						    ", expected " + hex(m.want) + "; ";
						break;
					}
			}
			if (!differ.empty())
				FAIL() << differ << (crlf ? "CR LF" : "LF") << ", window "
				       << testing::PrintToString(std::string(window, window + 66));
		}
	}
}

} // namespace
