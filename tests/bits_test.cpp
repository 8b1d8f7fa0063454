// SPDX-License-Identifier: MIT
// The bit algebra of the block pass (src/pass/bits.h) against the rules it
// stands for, worked out one bit at a time: the worked examples of its
// comments, and random masks.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "kernels.h"

namespace {
namespace pass_bits {
// count_bits takes its kernel's word on the popcount instruction.
struct swar {
	static constexpr bool popcount = false;
};
struct popcnt {
	static constexpr bool popcount = true;
};
#include "pass/bits.h"
} // namespace pass_bits

// A mask from a row of a comment's table: bit i is set where character i
// is '1'.
uint64_t
row(const std::string &bits)
{
	uint64_t m = 0;
	for (size_t i = 0; i < bits.size(); i++)
		if (bits[i] == '1')
			m |= uint64_t{1} << i;
	return m;
}

TEST(Bits, TheWorkedExamples)
{
	// lead_bits: 61 82 A0 82 A2 62 B6 C5 BC 78.
	EXPECT_EQ(pass_bits::lead_bits(row(".1111.111.")), row(".1.1..1.1."));
	// after_last: a ［ b c ］ d ］ e ［ f g h, one bit a character; past
	// the last ［ the note stays open to the end of the block.
	uint64_t opens = row(".1......1..."), turns = row(".1..1.1.1...");
	EXPECT_EQ(pass_bits::after_last(opens, turns, false) & pass_bits::low_bits(12), row("..111....111"));
	EXPECT_EQ(pass_bits::after_last(opens, turns, false) >> 12, ~uint64_t{0} >> 12);
}

// The rules that the masks stand for, one bit at a time.
uint64_t
leads_one_by_one(uint64_t high)
{
	uint64_t leads = 0;
	for (int i = 0; i < 64; i++)
		if (high >> i & 1) {
			leads |= uint64_t{1} << i;
			i++;	// its trail, high or not
		}
	return leads;
}

uint64_t
after_last_one_by_one(uint64_t x, uint64_t s, bool in)
{
	uint64_t out = 0;
	for (int i = 0; i < 64; i++) {
		if (in)
			out |= uint64_t{1} << i;
		if (s >> i & 1)
			in = x >> i & 1;
	}
	return out;
}

TEST(Bits, RandomMasks)
{
	std::mt19937_64 rng(9);
	for (int n = 0; n < 200000; n++) {
		// Sparse and dense masks alike: an AND or OR of a few words.
		uint64_t a = rng(), b = rng(), c = rng();
		uint64_t high = n % 3 == 0 ? a & b : n % 3 == 1 ? a | b : a;
		ASSERT_EQ(pass_bits::lead_bits(high), leads_one_by_one(high)) << std::hex << high;
		uint64_t s = n % 2 ? a & b & c : a & b, x = s & c;
		bool in = n & 4;
		ASSERT_EQ(pass_bits::after_last(x, s, in), after_last_one_by_one(x, s, in))
		    << std::hex << x << " " << s << " " << in;
		ASSERT_EQ(pass_bits::count_bits<pass_bits::swar>(high), std::popcount(high)) << std::hex << high;
		ASSERT_EQ(pass_bits::count_bits<pass_bits::popcnt>(high), std::popcount(high)) << std::hex << high;
	}
}

} // namespace
