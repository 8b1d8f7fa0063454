// SPDX-License-Identifier: MIT
// The plain kernel, which every machine runs: eight bytes to a 64-bit
// word, in portable C++ (SWAR).
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels.h"

namespace {
namespace plain {

#include "pass/pass.h"

// One multiply gathers a word's top bits, in order, into its top byte:
// bit 8k + 7 times bit 7(7 - k) lands on bit 56 + k, and no two products
// meet or carry below it.
const uint64_t gather = 0x0002040810204081;

// Eight bytes as a word, the first in the low bits, on any machine.
static inline uint64_t
load_word(const unsigned char *p)
{
	uint64_t v;
	std::memcpy(&v, p, 8);
	if constexpr (std::endian::native == std::endian::big) {
		v = (v & 0x00FF00FF00FF00FF) << 8 | (v >> 8 & 0x00FF00FF00FF00FF);
		v = (v & 0x0000FFFF0000FFFF) << 16 | (v >> 16 & 0x0000FFFF0000FFFF);
		v = v << 32 | v >> 32;
	}
	return v;
}

struct ops {
	static constexpr bool exact_marks = false, fixed_stride = false, popcount = BUNCLIP_POPCNT;
	static constexpr int ruby_marks = BLOCK;
	static constexpr int dense_marks = 8;
	static constexpr bool text_edits = false;

	// The top bit of each byte of a word says whether the byte is what is
	// looked for: each test adds to its low seven bits so that they carry
	// into the top one exactly when the byte is at least some value, and
	// gather takes the eight top bits.  The bytes at or below '-' come out
	// with the marks, in one mask that the high bytes tell apart.  That
	// mask is made as its complement, which needs no NOT in each word.
	//
	// The marks are wider than the other kernels' marks, for fewer steps
	// in every word: 0x80 or 0x81 before any byte whose bits 6 and 5 are
	// set (0x60 to 0x7F, and from 0xE0 up), as in every mark's trail.
	// is_mark tells the marks among them.
	static_assert((MARK_LEAD & 0x7F) <= 1, "the mark lead is not among the bytes that look takes for it");
	static first_look
	look(const unsigned char *p)
	{
		const uint64_t ones = 0x0101010101010101, tops = ones << 7, lows = ~tops;
		uint64_t high = 0, neither = 0;
		BUNCLIP_UNROLL(8)
		for (int w = 0; w < 8; w++) {
			uint64_t v = load_word(p + 8 * w), next = load_word(p + 8 * w + 1);
			uint64_t v7 = v & lows;
			uint64_t h = (v | (v7 + ones)) & tops;
			uint64_t above_low = v | (v7 + ones * (0x80 - '-' - 1));
			// Not 0x80 or 0x81 (nor 0x00 or 0x01, which are low anyway):
			uint64_t no_lead = v7 + ones * 0x7E;
			// not bits 6 and 5 both set:
			uint64_t no_trail = ~((next & ones * 0x60) + ones * 0x20);
			high |= (h * gather >> 56) << 8 * w;
			neither |= ((above_low & (no_lead | no_trail) & tops) * gather >> 56) << 8 * w;
		}
		uint64_t low_or_mark = ~neither;
		return {high, low_or_mark & high, low_or_mark & ~high};
	}

	static block_masks
	classify(const unsigned char *p, bool crlf)
	{
		return masks_of<ops>(p, crlf);
	}

	// The bytes at or below '-' are few in text: only the words that have
	// some look for the hyphens, LFs and CRs among them.  Of those bytes
	// the hyphens are the ones from '-' up, and an LF or a CR is the one
	// from its value up but not from the next.
	static low_masks
	split(const unsigned char *p, uint64_t low, bool crlf)
	{
		BUNCLIP_RELOAD(p);
		const uint64_t ones = 0x0101010101010101, lows = ones * 0x7F;
		uint64_t hyphens = 0, lfs = 0, crs = 0;
		// The top bit of each byte of low that is not 0.
		for (uint64_t words = (((low & lows) + lows) | low) & ~lows; words; words &= words - 1) {
			int w = std::countr_zero(words) / 8;
			uint64_t v7 = load_word(p + 8 * w) & lows, at = low >> 8 * w & 0xFF;
			auto from = [v7](unsigned char c) { return v7 + ones * (0x80 - c); };
			auto bits = [at](uint64_t t) { return ((t & ~lows) * gather >> 56) & at; };
			hyphens |= bits(from('-')) << 8 * w;
			lfs |= bits(from('\n') & ~from('\n' + 1)) << 8 * w;
			crs |= bits(from('\r') & ~from('\r' + 1)) << 8 * w;
		}
		return line_ends(hyphens, lfs, crs, p[-1] == '\r', crlf);
	}

	static void
	copy_block(unsigned char *o, const unsigned char *from)
	{
		std::memcpy(o, from, BLOCK);
	}

	static bool
	is_mark(const unsigned char *at)
	{
		return at[0] == MARK_LEAD && unsigned(at[1] - TRAIL_MIN) <= TRAIL_SPAN;
	}

	static unsigned char *
	edit(unsigned char *o, const unsigned char *p, const block_edit &x)
	{
		return edit_pieces<ops>(o, p, x);
	}
};

// look takes a pair for a mark where its trail has bits 6 and 5 set.
constexpr bool
trails_fit_the_wide_marks()
{
	for (const mark_row &r : MARK_ROWS)
		if ((r.trail & 0x60) != 0x60)
			return false;
	return true;
}
static_assert(trails_fit_the_wide_marks(), "a mark's trail lies outside the plain kernel's wide marks");

} // namespace plain
} // namespace

static BUNCLIP_FLATTEN const unsigned char *
pass_plain(const unsigned char *p, const unsigned char *e, text_state *t, bool block_done, bool crlf)
{
	return plain::pass<plain::ops>(p, e, t, block_done, crlf);
}

static BUNCLIP_FLATTEN const unsigned char *
skip_plain(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	return plain::skip<plain::ops>(p, e, prev_byte, crlf);
}

static block_masks
classify_plain(const unsigned char *p, bool crlf)
{
	return plain::ops::classify(p, crlf);
}

static bool
everywhere()
{
	return true;
}

extern const kernel_entry kernel_plain = {"plain", everywhere, pass_plain, skip_plain, classify_plain, false, true};
