// SPDX-License-Identifier: MIT
// The NEON kernel, for little-endian aarch64, where every processor has
// NEON.  NEON has no instruction that gathers the top bits of a vector
// into a mask, so the kernel has a classifier of its own: the compares of
// a block's four vectors go into its mask together, each byte weighted by
// its place in its group of eight and the groups added up in three steps
// of pairwise adds.  A second look at a block loads its bytes four ways
// apart, which makes a mask in fewer steps.  Big-endian Arm would number
// the lanes the other way round; it builds the plain kernel.
#include "kernels.h"

#if BUNCLIP_NEON
#include <arm_neon.h>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {
namespace neon {

#include "pass/pass.h"

// The four vectors of 16 bytes of a block.
struct quad {
	uint8x16_t v[4];
};

static inline quad
load(const unsigned char *p)
{
	uint8x16x4_t v = vld1q_u8_x4(p);
	return {{v.val[0], v.val[1], v.val[2], v.val[3]}};
}

// The lanes of 0xFF of a quad, less one step: bit k of each byte for the
// k-th byte of its group of eight, the groups of two next to each other.
static inline uint8x16_t
weigh(quad q)
{
	const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
	uint8x16_t a = vpaddq_u8(vandq_u8(q.v[0], weights), vandq_u8(q.v[1], weights));
	uint8x16_t b = vpaddq_u8(vandq_u8(q.v[2], weights), vandq_u8(q.v[3], weights));
	return vpaddq_u8(a, b);
}

// The masks of two quads of compares, bit i for byte i, the last step of
// the adds taking both at once.
static inline void
masks_of_two(quad a, quad b, uint64_t *ma, uint64_t *mb)
{
	uint64x2_t both = vreinterpretq_u64_u8(vpaddq_u8(weigh(a), weigh(b)));
	uint64_t a_bits = vgetq_lane_u64(both, 0), b_bits = vgetq_lane_u64(both, 1);
	BUNCLIP_IN_REGISTER(a_bits);
	BUNCLIP_IN_REGISTER(b_bits);
	*ma = a_bits;
	*mb = b_bits;
}

// The mask of the top bits (or with `bottom`, the bottom bits) of the
// lanes of four vectors loaded interleaved (vld4q_u8), lane i of vector k
// being byte 4i + k: three shifts with insert put those bits of lane i in
// a nibble, twice over, and a narrowing shift puts two nibbles in each
// byte, bit i for byte i.
template <bool bottom = false>
static inline uint64_t
interleaved_mask(uint8x16x4_t c)
{
	uint8x16_t nibbles;
	if constexpr (bottom) {
		uint8x16_t two = vsliq_n_u8(c.val[0], c.val[1], 1), other = vsliq_n_u8(c.val[2], c.val[3], 1);
		uint8x16_t four = vsliq_n_u8(two, other, 2);
		nibbles = vsliq_n_u8(four, four, 4);
	} else {
		uint8x16_t two = vsriq_n_u8(c.val[1], c.val[0], 1), other = vsriq_n_u8(c.val[3], c.val[2], 1);
		uint8x16_t four = vsriq_n_u8(other, two, 2);
		nibbles = vsriq_n_u8(four, four, 4);
	}
	uint64_t bits = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(nibbles), 4)), 0);
	BUNCLIP_IN_REGISTER(bits);
	return bits;
}

// What each trail of the span does, for lookups of 32 lanes: the byte
// that a mark becomes, and its kind in three planes, one bit each, which
// kinds reads from the top or the bottom bit of each lane, after a shift
// for the one between: the marks that go outside a note (MARK_GOES,
// MARK_OPENS_NOTE), those that turn a note (MARK_OPENS_NOTE,
// MARK_CLOSES_NOTE), and those that become a byte.  A lookup gives 0 for
// a lane past the 32, as for a trail below TRAIL_MIN.
static_assert(TRAIL_SPAN < 32, "the marks' trails span more than the lookups of 32 lanes");
static_assert(MARK_KINDS == 5, "the planes of kinds tell four kinds of marks apart");
enum : unsigned char { GONE_PLANE = 0x80, TURNS_PLANE = 0x40, BECOMES_PLANE = 0x01 };
constexpr unsigned char
planes_of(mark_kind k)
{
	switch (k) {
	case MARK_GOES:
		return GONE_PLANE;
	case MARK_OPENS_NOTE:
		return GONE_PLANE | TURNS_PLANE;
	case MARK_CLOSES_NOTE:
		return TURNS_PLANE;
	case MARK_BECOMES:
		return BECOMES_PLANE;
	default:
		return 0;
	}
}
struct span_lanes {
	alignas(16) unsigned char becomes[32], kinds[32];
	constexpr span_lanes() : becomes(), kinds()
	{
		for (int t = 0; t < 32; t++) {
			becomes[t] = MARKS.at[t].becomes;
			kinds[t] = planes_of(MARKS.at[t].kind);
		}
	}
};
constexpr span_lanes span;

// The entries of a table of span_lanes, loaded, for the bytes of next,
// each read as a trail of the span.
static inline uint8x16_t
span_lookup(uint8x16x2_t table, uint8x16_t next)
{
	return vqtbl2q_u8(table, vsubq_u8(next, vdupq_n_u8(TRAIL_MIN)));
}

// The lanes of the byte shuffles of the kernel's edits, each table an
// object of its own, which the compiler then addresses from a register of
// its own.  Row x holds from + j for each bit j of x, lowest first: a
// byte shuffle by it packs to the front the lanes of a group of eight,
// from lane `from` of a vector on, that x keeps; sizes says how many.
struct keep_lanes {
	alignas(8) unsigned char at[256 * 8];	// row x at at + 8 * x
	constexpr keep_lanes(int from) : at()
	{
		for (int x = 0; x < 256; x++)
			for (int j = 0, n = 0; j < 8; j++)
				if (x >> j & 1)
					at[8 * x + n++] = static_cast<unsigned char>(from + j);
	}
};
constexpr keep_lanes low_lanes(0), high_lanes(8);
struct keep_sizes {
	unsigned char at[256];
	constexpr keep_sizes() : at()
	{
		for (int x = 0; x < 256; x++)
			at[x] = static_cast<unsigned char>(std::popcount(static_cast<unsigned>(x)));
	}
};
constexpr keep_sizes sizes;

struct ops {
	static constexpr bool exact_marks = false, fixed_stride = false, popcount = true;
	// From bench/shapes --qemu-aarch64, as are text_edits and many_pieces.
	static constexpr int ruby_marks = 12;
	static constexpr int dense_marks = BLOCK;
	static constexpr bool text_edits = true;
	static constexpr int many_pieces = 6;

	// The high bytes, and in one mask the marks and the bytes at or below
	// '-', which the high bytes tell apart.
	static first_look
	look(const unsigned char *p)
	{
		quad v = load(p), next = load(p + 1), high, low_or_mark;
		for (int i = 0; i < 4; i++) {
			uint8x16_t lead = vceqq_u8(v.v[i], vdupq_n_u8(MARK_LEAD));
			uint8x16_t in_span = vcleq_u8(vsubq_u8(next.v[i], vdupq_n_u8(TRAIL_MIN)), vdupq_n_u8(TRAIL_SPAN));
			high.v[i] = vcgeq_u8(v.v[i], vdupq_n_u8(0x7F));
			low_or_mark.v[i] = vorrq_u8(vcleq_u8(v.v[i], vdupq_n_u8('-')), vandq_u8(lead, in_span));
		}
		uint64_t h, lm;
		masks_of_two(high, low_or_mark, &h, &lm);
		return {h, lm & h, lm & ~h};
	}

	// The hyphens, LFs and CRs among the bytes at or below '-', from the
	// bytes loaded interleaved.
	static low_masks
	split(const unsigned char *p, uint64_t, bool crlf)
	{
		BUNCLIP_RELOAD(p);
		uint8x16x4_t v = vld4q_u8(p), hyphens, lfs, crs;
		for (int i = 0; i < 4; i++) {
			hyphens.val[i] = vceqq_u8(v.val[i], vdupq_n_u8('-'));
			lfs.val[i] = vceqq_u8(v.val[i], vdupq_n_u8('\n'));
			crs.val[i] = vceqq_u8(v.val[i], vdupq_n_u8('\r'));
		}
		uint64_t h = interleaved_mask(hyphens), l = interleaved_mask(lfs), c = interleaved_mask(crs);
		return line_ends(h, l, c, p[-1] == '\r', crlf);
	}

	// The marks of each kind, by a lookup of each trail's planes: bit i
	// is set where byte i + 1 is a trail of that kind, whatever byte i is,
	// as sort_marks takes them only at the marks.  The bytes are loaded
	// four ways apart (interleaved), as then a few shifts make each mask.
	static mark_masks
	kinds(const unsigned char *p)
	{
		BUNCLIP_RELOAD(p);
		const uint8x16x2_t table = vld1q_u8_x2(span.kinds);
		uint8x16x4_t next = vld4q_u8(p + 1), planes, turns;
		for (int i = 0; i < 4; i++) {
			planes.val[i] = span_lookup(table, next.val[i]);
			turns.val[i] = vshlq_n_u8(planes.val[i], 1);
		}
		static_assert(GONE_PLANE == 0x80 && TURNS_PLANE == 0x40 && BECOMES_PLANE == 0x01, "a plane's shift");
		uint64_t g = interleaved_mask(planes), t = interleaved_mask(turns);
		return {g & ~t, interleaved_mask<true>(planes), g & t, t & ~g};
	}

	// The block at p with each lead in becomes in place of the mark that
	// becomes a byte: its trail looks the byte up, and the bit of each
	// lane in becomes, spread to its lane by a lookup, chooses it.
	static quad
	substituted(const unsigned char *p, uint64_t becomes)
	{
		const uint8x16x2_t bytes = vld1q_u8_x2(span.becomes);
		const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
		const uint8x16_t bits = vcombine_u8(vcreate_u8(becomes), vcreate_u8(0));
		quad v = load(p), next = load(p + 1);
		for (int i = 0; i < 4; i++) {
			const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<uint8_t>(2 * i)),
			    vdup_n_u8(static_cast<uint8_t>(2 * i + 1)));
			uint8x16_t chosen = vtstq_u8(vqtbl1q_u8(bits, spread), bit);
			v.v[i] = vbslq_u8(chosen, span_lookup(bytes, next.v[i]), v.v[i]);
		}
		return v;
	}

	// A block of many pieces and no CR to come in: the marks' bytes put in
	// its vectors, then eight bytes at a time by a byte shuffle of those to
	// keep, with no branch.  The lanes past a group's size are written over
	// by the next group, or lie past the end.
	static unsigned char *
	edit_many(unsigned char *w, const unsigned char *p, const block_edit &x)
	{
		uint64_t keep = x.keep & low_bits(x.n);
		quad v = x.becomes ? substituted(p, x.becomes) : load(p);
		for (int g = 0; g < 8; g++) {
			unsigned i = keep >> 8 * g & 255;
			vst1_u8(w, vqtbl1_u8(v.v[g / 2], vld1_u8((g % 2 ? high_lanes.at : low_lanes.at) + 8 * i)));
			w += sizes.at[i];
		}
		return w;
	}

	// A block where CRs come in, which text in the Aozora convention has
	// only where its line ends are broken, and shapes made of those.  It
	// goes eight bytes at a time as sixteen lanes, each byte after a lane
	// of its own, of which those of live are written: bit 2j the lane
	// before byte j, bit 2j + 1 byte j.  The lane before an LF is a CR, and
	// before a mark's lead the byte the mark becomes, which is written in
	// place of the lead; an LF is never a lead.  Each mask is spread to
	// every other bit of live by a carry-less square.
	static unsigned char *
	edit_crs(unsigned char *w, const unsigned char *p, const block_edit &x)
	{
		static_assert(MARK_LEAD != '\n', "the lane before an LF is told from that before a mark's lead by the LF");
		uint64_t range = low_bits(x.n), keep = x.keep & range, crs = x.crs & range, becomes = x.becomes & range;
		const uint8x16x2_t bytes = vld1q_u8_x2(span.becomes);
		auto spread = [](uint64_t bits) {
			poly8x8_t b = vreinterpret_p8_u64(vcreate_u64(bits));
			return vreinterpretq_u16_p16(vmull_p8(b, b));
		};
		uint8x16_t live = vreinterpretq_u8_u16(vorrq_u16(spread(crs | becomes), vshlq_n_u16(spread(keep & ~becomes), 1)));
		// Where each half's bytes go, from the sizes of the halves before
		// it, and the offset of each half's row of lanes.
		const uint8x16_t none = vdupq_n_u8(0), size = vcntq_u8(live);
		uint8x16_t end = vaddq_u8(size, vextq_u8(none, size, 15));
		end = vaddq_u8(end, vextq_u8(none, end, 14));
		end = vaddq_u8(end, vextq_u8(none, end, 12));
		end = vaddq_u8(end, vextq_u8(none, end, 8));
		uint16_t row[16];
		unsigned char at[16];
		vst1q_u16(row, vshll_n_u8(vget_low_u8(live), 3));
		vst1q_u16(row + 8, vshll_n_u8(vget_high_u8(live), 3));
		vst1q_u8(at, vsubq_u8(end, size));
		quad v = load(p), before;
		for (int k = 0; k < 4; k++)
			before.v[k] = vdupq_n_u8('\r');
		if (becomes) {
			quad next = load(p + 1);
			for (int k = 0; k < 4; k++)
				before.v[k] = vbslq_u8(vceqq_u8(v.v[k], vdupq_n_u8('\n')), before.v[k], span_lookup(bytes, next.v[k]));
		}
		for (int g = 0; g < 8; g++) {
			uint8x16_t pairs = g % 2 ? vzip2q_u8(before.v[g / 2], v.v[g / 2]) : vzip1q_u8(before.v[g / 2], v.v[g / 2]);
			vst1_u8(w + at[2 * g], vqtbl1_u8(pairs, vld1_u8(low_lanes.at + row[2 * g])));
			vst1_u8(w + at[2 * g + 1], vqtbl1_u8(pairs, vld1_u8(high_lanes.at + row[2 * g + 1])));
		}
		return w + vgetq_lane_u8(end, 15);
	}

	static block_masks classify(const unsigned char *p, bool crlf) { return masks_of<ops>(p, crlf); }
	static void copy_block(unsigned char *o, const unsigned char *from) { std::memcpy(o, from, BLOCK); }
	static bool is_mark(const unsigned char *) { return true; }
	static unsigned char *
	edit(unsigned char *o, const unsigned char *p, const block_edit &x)
	{
		return x.crs ? edit_crs(o, p, x) : edit_pieces<ops>(o, p, x);
	}
};

} // namespace neon
} // namespace

static BUNCLIP_FLATTEN const unsigned char *
pass_neon(const unsigned char *p, const unsigned char *e, text_state *t, bool block_done, bool crlf)
{
	return neon::pass<neon::ops>(p, e, t, block_done, crlf);
}

static BUNCLIP_FLATTEN const unsigned char *
skip_neon(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	return neon::skip<neon::ops>(p, e, prev_byte, crlf);
}

static block_masks
classify_neon(const unsigned char *p, bool crlf)
{
	return neon::ops::classify(p, crlf);
}

// Every aarch64 processor has NEON.
static bool
everywhere()
{
	return true;
}

extern const kernel_entry kernel_neon = {"neon", everywhere, pass_neon, skip_neon, classify_neon, false, false};
#endif
