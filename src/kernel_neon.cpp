// SPDX-License-Identifier: MIT
// The NEON kernel, for little-endian aarch64, where every processor has
// NEON.  NEON has no instruction that gathers the top bits of a vector
// into a mask, so the kernel has a classifier of its own: the compares of
// a block's four vectors go into its mask together, each byte weighted by
// its place in its group of eight and the groups added up in three steps
// of pairwise adds.  Big-endian Arm would number the lanes the other way
// round; it builds the plain kernel.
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
	return {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)}};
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
	*ma = vgetq_lane_u64(both, 0);
	*mb = vgetq_lane_u64(both, 1);
}

// The bytes that the marks of the span become, for a lookup of 32 lanes.
static_assert(TRAIL_SPAN < 32, "the marks' trails span more than substitute looks up");
struct becomes_table {
	alignas(16) unsigned char at[32];
	constexpr becomes_table() : at()
	{
		for (int t = 0; t < 32; t++)
			at[t] = MARKS.at[t].becomes;
	}
};
constexpr becomes_table becomes_lanes;

struct ops {
	static constexpr bool exact_marks = false, fixed_stride = false, popcount = true;
	static constexpr int ruby_marks = BLOCK;
	static constexpr int dense_marks = BLOCK;
	static constexpr bool text_edits = true;

	// The high bytes, and in one mask the marks and the bytes at or below
	// '-', which the high bytes tell apart.
	static first_look
	look(const unsigned char *p)
	{
		quad v = load(p), next = load(p + 1), high, low_or_mark;
		for (int i = 0; i < 4; i++) {
			uint8x16_t lead = vceqq_u8(v.v[i], vdupq_n_u8(MARK_LEAD));
			uint8x16_t span = vcleq_u8(vsubq_u8(next.v[i], vdupq_n_u8(TRAIL_MIN)), vdupq_n_u8(TRAIL_SPAN));
			high.v[i] = vcgeq_u8(v.v[i], vdupq_n_u8(0x7F));
			low_or_mark.v[i] = vorrq_u8(vcleq_u8(v.v[i], vdupq_n_u8('-')), vandq_u8(lead, span));
		}
		uint64_t h, lm;
		masks_of_two(high, low_or_mark, &h, &lm);
		return {h, lm & h, lm & ~h};
	}

	// The hyphens, LFs and CRs among the bytes at or below '-'.
	static low_masks
	split(const unsigned char *p, uint64_t, bool crlf)
	{
		BUNCLIP_RELOAD(p);
		quad v = load(p), hyphens, lfs, crs;
		for (int i = 0; i < 4; i++) {
			hyphens.v[i] = vceqq_u8(v.v[i], vdupq_n_u8('-'));
			lfs.v[i] = vceqq_u8(v.v[i], vdupq_n_u8('\n'));
			crs.v[i] = vceqq_u8(v.v[i], vdupq_n_u8('\r'));
		}
		uint64_t h, l, c, unused;
		masks_of_two(hyphens, lfs, &h, &l);
		masks_of_two(crs, crs, &c, &unused);
		return line_ends(h, l, c, p[-1] == '\r', crlf);
	}

	// The leads of the marks of each kind, by a compare with each row of
	// the marks' table (see sort_marks).
	static mark_masks
	kinds(const unsigned char *p)
	{
		BUNCLIP_RELOAD(p);
		quad v = load(p), next = load(p + 1), of[MARK_KINDS] = {};
		for (int i = 0; i < 4; i++) {
			uint8x16_t lead = vceqq_u8(v.v[i], vdupq_n_u8(MARK_LEAD));
			for (const mark_row &r : MARK_ROWS)
				of[r.kind].v[i] = vorrq_u8(of[r.kind].v[i], vandq_u8(lead, vceqq_u8(next.v[i], vdupq_n_u8(r.trail))));
		}
		uint64_t m[MARK_KINDS];
		masks_of_two(of[MARK_GOES], of[MARK_BECOMES], &m[MARK_GOES], &m[MARK_BECOMES]);
		masks_of_two(of[MARK_OPENS_NOTE], of[MARK_CLOSES_NOTE], &m[MARK_OPENS_NOTE], &m[MARK_CLOSES_NOTE]);
		return {m[MARK_GOES], m[MARK_BECOMES], m[MARK_OPENS_NOTE], m[MARK_CLOSES_NOTE]};
	}

	// The block at p in o, with each lead in becomes in place of the mark
	// that becomes a byte: its trail looks the byte up in the first 32
	// entries of the marks' table, and the bit of each lane of becomes
	// chooses it.
	static void
	substitute(unsigned char *o, const unsigned char *p, uint64_t becomes)
	{
		const uint8x16x2_t bytes = {{vld1q_u8(becomes_lanes.at), vld1q_u8(becomes_lanes.at + 16)}};
		const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
		for (int i = 0; i < BLOCK; i += 16) {
			uint8x16_t v = vld1q_u8(p + i), t = vsubq_u8(vld1q_u8(p + i + 1), vdupq_n_u8(TRAIL_MIN));
			uint8x16_t lanes = vcombine_u8(vdup_n_u8(static_cast<uint8_t>(becomes >> i)),
			    vdup_n_u8(static_cast<uint8_t>(becomes >> (i + 8))));
			vst1q_u8(o + i, vbslq_u8(vtstq_u8(lanes, bit), vqtbl2q_u8(bytes, t), v));
		}
	}

	static block_masks classify(const unsigned char *p, bool crlf) { return masks_of<ops>(p, crlf); }
	static void copy_block(unsigned char *o, const unsigned char *from) { std::memcpy(o, from, BLOCK); }
	static bool is_mark(const unsigned char *) { return true; }
	static unsigned char *edit(unsigned char *o, const unsigned char *p, const block_edit &x) { return edit_pieces<ops>(o, p, x); }

	// Eight bytes at o from the four at q and a CR, by the lanes of a
	// table lookup.
	static void
	shuffle4(unsigned char *o, const unsigned char *q, const unsigned char *lanes)
	{
		uint32_t four;
		std::memcpy(&four, q, 4);
		uint8x8_t v = vcreate_u8(uint64_t{four} | uint64_t{'\r'} << 32);
		vst1_u8(o, vtbl1_u8(v, vld1_u8(lanes)));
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
