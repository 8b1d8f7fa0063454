// SPDX-License-Identifier: MIT
// The kernels of the block pass find the same bits in the same bytes.
// Each window of 66 bytes (a block of 64 and a byte on either side) is
// made of the bytes that matter: line ends, '-' and its neighbours, the
// lead 0x81 and the bytes around it, the trails of the marks and theirs.
// The bits a kernel must find are worked out here one byte at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

// The bits as the rules define them.  The plain kernel's marks are wider,
// to save steps in every word: 0x80 or 0x81 before any byte whose bits 6
// and 5 are set, which the loops over marks let pass.  Only the AVX-512
// kernel tells the marks apart.
block_masks
expected(const unsigned char *p, bool crlf, kernel k)
{
	auto is = [](unsigned char c) { return [c](const unsigned char *b) { return b[0] == c; }; };
	auto mark = [](const unsigned char *b) { return b[0] == 0x81 && b[1] >= 0x62 && b[1] <= 0x74; };
	auto wide_mark = [](const unsigned char *b) { return (b[0] == 0x80 || b[0] == 0x81) && (b[1] & 0x60) == 0x60; };
	block_masks m = {
		bits(p, [](const unsigned char *b) { return b[0] >= 0x7F; }),
		k == KERNEL_PLAIN ? bits(p, wide_mark) : bits(p, mark),
		bits(p, is('-')),
		bits(p, is('\n')),
		bits(p, [crlf](const unsigned char *b) { return crlf && b[0] == '\n' && b[-1] == '\r'; }),
		bits(p, [crlf](const unsigned char *b) { return crlf && b[0] == '\n' && b[-1] != '\r'; }),
		0, 0, 0, 0,
	};
	if (k == KERNEL_AVX512) {
		auto lead_of = [](unsigned char t) { return [t](const unsigned char *b) { return b[0] == 0x81 && b[1] == t; }; };
		m.bars = bits(p, lead_of(0x62));
		m.parens = bits(p, lead_of(0x73)) | bits(p, lead_of(0x74));
		m.note_opens = bits(p, lead_of(0x6D));
		m.note_closes = bits(p, lead_of(0x6E));
	}
	return m;
}

std::string
hex(uint64_t m)
{
	char s[20];
	std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(m));
	return s;
}

// The filter runs the best kernel this machine runs: the one the tests
// list last.
TEST(Kernels, TheBestThatRunsHere)
{
	EXPECT_TRUE(kernel_supported(best_kernel()));
	EXPECT_EQ(kernel_name(best_kernel()), kernel_name(kernels_here().back()));
}

TEST(Kernels, FindTheSameBits)
{
	const std::vector<unsigned char> rich = {
		'\n', '\r', '\r', '-', ',', '.', 0x00, 0x01, ' ', 'a', 0x7E, 0x7F, 0x80, 0x81, 0x81, 0x81, 0x82,
		0xA0, 0xDF, 0xE0, 0xFF, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x6C, 0x6D, 0x6E, 0x6F, 0x72, 0x73, 0x74,
		0x75, 0x7F, 0xE2, 0xED, 0xF3, 0xF4, 0xF5,
	};
	std::mt19937 rng(5);
	std::uniform_int_distribution<size_t> pick(0, rich.size() - 1);
	std::uniform_int_distribution<int> any(0, 255);
	unsigned char window[66];
	const unsigned char *p = window + 1;
	for (int n = 0; n < 100000; n++) {
		for (unsigned char &b : window)
			b = any(rng) < 24 ? static_cast<unsigned char>(any(rng)) : rich[pick(rng)];
		for (bool crlf : {true, false})
			for (kernel k : kernels_here()) {
				block_masks got = kernel_classify(k, p, crlf), want = expected(p, crlf, k);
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
					{"bars", got.bars, want.bars},
					{"parens", got.parens, want.parens},
					{"note_opens", got.note_opens, want.note_opens},
					{"note_closes", got.note_closes, want.note_closes},
				};
				for (const auto &m : masks)
					if (m.got != m.want)
						FAIL() << kernel_name(k) << " kernel, " << m.name << (crlf ? ", CR LF" : ", LF")
						       << ": " << hex(m.got) << ", expected " << hex(m.want) << ", window "
						       << testing::PrintToString(std::string(window, window + 66));
			}
	}
}

} // namespace
