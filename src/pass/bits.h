// SPDX-License-Identifier: MIT
// The bit algebra of a block: a mask has bit i for byte i of the 64 bytes
// of a block.  Included by pass.h, inside a kernel's namespace.

// Bits 0 to n - 1, n up to 64.
static inline uint64_t
low_bits(std::ptrdiff_t n)
{
	return n < 64 ? (uint64_t{1} << n) - 1 : ~uint64_t{0};
}

// The set bits of x: one instruction where the kernel's processor has
// one (K::popcount), and else a few steps of SWAR rather than a call into
// the compiler's library.
template <class K>
static inline int
count_bits(uint64_t x)
{
	if constexpr (K::popcount)
		return std::popcount(x);
	x -= x >> 1 & 0x5555555555555555;
	x = (x & 0x3333333333333333) + (x >> 2 & 0x3333333333333333);
	x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
	return static_cast<int>(x * 0x0101010101010101 >> 56);
}

// Bit i is set where the last bit of s below bit i is one of x (x lies
// within s), and below the first bit of s where `in` is: a state that the
// bits of s set or clear, as it stands before each byte.  A bit added at
// the start of a run of the bits not in s carries through the run into
// the bit of s that ends it, so one addition fills every run that starts
// after a bit of x.  A note open from each ［ to the next ］, with `in`
// false, x the ［s and s the ［s and ］s; for the table, one bit a
// character (in a block a pair's trail stands between):
//
//	byte	a ［ b c ］ d ］ e ［ f g h
//	s	. 1 . . 1 . 1 . 1 . . .
//	x	. 1 . . . . . . 1 . . .
//	result	. . 1 1 1 . . . . 1 1 1
//
// A bit of the result says a note is open before the byte: the ］ that
// closes one is in it, the ］ after it is not.  The bits of the result
// that lie in s are those of s right after a bit of x; the others come
// from the addition: seeds (x << 1, and bit 0 where `in`) within gaps
// (~s) carry to the end of their run of gaps, and the XOR with gaps
// leaves the run.
static inline uint64_t
after_last(uint64_t x, uint64_t s, bool in)
{
	uint64_t seeds = x << 1 | uint64_t{in}, gaps = ~s;
	return (seeds & s) | ((gaps + (seeds & gaps)) ^ gaps);
}

// Which of the high bytes are leads, when the first of them is no trail.
// In each run of high bytes the first one is a lead, the next its trail,
// and so on: the leads are the bits at an even distance from their run's
// first bit.  Adding that first bit clears a run, so one addition finds
// all the runs that start on an even bit; in the others the leads are
// the odd bits.  Bytes 0 to 9 of a block, a あ い b and three half-width
// kana (high bytes that are leads too), then x:
//
//	byte		61 82 A0 82 A2 62 B6 C5 BC 78
//	high		 .  1  1  1  1  .  1  1  1  .
//	firsts		 .  1  .  .  .  .  1  .  .  .
//	even_runs	 .  .  .  .  .  .  1  1  1  .
//	leads		 .  1  .  1  .  .  1  .  1  .
//
// The run from bit 1 starts on an odd bit: it is not in even_runs, and
// there the XOR with even leaves the odd bits, 1 and 3.  The run from
// bit 6 is, and there it leaves the even bits, 6 and 8; the trail of the
// lead in bit 8 is the x, a trail that is no high byte.
static inline uint64_t
lead_bits(uint64_t high)
{
	const uint64_t even = 0x5555555555555555;
	uint64_t firsts = high & ~(high << 1);
	uint64_t even_runs = high & ~(high + (firsts & even));
	return high & ~(even_runs ^ even);
}

// The byte of the highest set bit of mask, in the block at p; with no bit
// set, the byte before the block.
static inline unsigned char
byte_at_last(const unsigned char *p, uint64_t mask)
{
	return p[63 - std::countl_zero(mask)];
}

// Where the characters of a block start, as the block before leaves it:
// byte 0 is the trail of a lead in byte 63 (trail, with a fixed stride
// only: a block of any length ends before such a lead), or it follows the
// trail of a lead in byte 62 (after), which matters where byte 0 is the
// LF of a CR LF whose CR is that trail.
struct char_carry {
	uint64_t trail, after;
};

// The characters of a block, each mask worked out here alone: the leads
// of its pairs and their trails, the LFs that are trails too (text mode
// made a trail CR and its LF one byte), and the single bytes.
struct block_chars {
	uint64_t leads, trails, trail_lfs, singles;
};

static inline block_chars
chars_of(const block_masks &m, const char_carry &c)
{
	uint64_t leads = lead_bits(m.high & ~c.trail);
	uint64_t trails = leads << 1 | c.trail;
	uint64_t trail_lfs = m.cr_lfs & (trails << 1 | c.after);
	return {leads, trails, trail_lfs, ~m.high & ~trails & ~trail_lfs};
}

// What a block of BLOCK bytes leaves to the next.
template <class K>
static BUNCLIP_INLINE char_carry
carry_of(const block_chars &c)
{
	return {K::fixed_stride ? c.leads >> 63 : 0, c.leads >> 62 & 1};
}

// A block: where it is, what the kernel found in it, and its characters.
struct block {
	const unsigned char *p;
	block_masks m;
	block_chars c;
};
