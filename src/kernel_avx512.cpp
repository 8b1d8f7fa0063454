// SPDX-License-Identifier: MIT
// The AVX-512 kernel (with BW, VBMI and VBMI2), in a target region of its
// own.  Its compares give a mask each, so its classifier tells the marks
// apart too, and its edit writes a whole block with a byte compress, with
// no loop whose end cannot be foreseen.
#include "kernels.h"

#if BUNCLIP_AVX2
#include <bit>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

BUNCLIP_TARGET("avx512f,avx512bw,avx512vbmi,avx512vbmi2,avx2,bmi,bmi2,lzcnt,popcnt")
namespace {
namespace avx512 {

#include "pass/pass.h"

// Lanes 2i and 2i + 1 of a vector of 64: a CR (lane 64 of a
// permutex2var, the second vector's first) and byte i of a block's first
// half, or of its second.
struct spread_table {
	alignas(64) unsigned char first[64], second[64];
	constexpr spread_table() : first(), second()
	{
		for (int j = 0; j < 64; j++) {
			first[j] = static_cast<unsigned char>(j % 2 ? j / 2 : 64);
			second[j] = static_cast<unsigned char>(j % 2 ? 32 + j / 2 : 64);
		}
	}
};
constexpr spread_table spread;

// The marks' table as two vectors that a byte permute looks up by the
// trail less TRAIL_MIN: the kind of each trail of the span, and the byte
// that it becomes.
struct mark_vectors {
	alignas(64) unsigned char kind[64], becomes[64];
	constexpr mark_vectors() : kind(), becomes()
	{
		for (int t = 0; t < 64; t++) {
			kind[t] = MARKS.at[t].kind;
			becomes[t] = MARKS.at[t].becomes;
		}
	}
};
constexpr mark_vectors mark_lanes;

struct ops {
	static constexpr bool exact_marks = true, fixed_stride = true;
	static constexpr int dense_marks = BLOCK;

	static block_masks
	classify(const unsigned char *p, bool crlf)
	{
		__m512i v = _mm512_loadu_si512(p), next = _mm512_loadu_si512(p + 1),
			before = _mm512_loadu_si512(p - 1);
		auto eq = [](__m512i a, char c) { return _mm512_cmpeq_epi8_mask(a, _mm512_set1_epi8(c)); };
		__m512i trail = _mm512_sub_epi8(next, _mm512_set1_epi8(TRAIL_MIN));
		uint64_t marks = eq(v, static_cast<char>(MARK_LEAD)) &
		    _mm512_cmple_epu8_mask(trail, _mm512_set1_epi8(TRAIL_SPAN));
		// NOT_A_MARK in the lanes of no mark's lead.
		__m512i kind = _mm512_maskz_permutexvar_epi8(marks, trail, _mm512_load_si512(mark_lanes.kind));
		auto of = [&](mark_kind k) { return eq(kind, k); };
		uint64_t lfs = eq(v, '\n'), after_cr = eq(before, '\r'), ends = 0 - uint64_t{crlf};
		return {
			_mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(0x7F)),
			marks,
			eq(v, '-'),
			lfs,
			lfs & after_cr & ends,
			lfs & ~after_cr & ends,
			{of(MARK_GOES), of(MARK_BECOMES), of(MARK_OPENS_NOTE), of(MARK_CLOSES_NOTE)},
		};
	}

	// The marks that become a byte do so in their lead's place, by their
	// trail through the table, and the bytes that stay close up.  Writes 64
	// bytes at o, or 128 where CRs come in, more than the block's output.
	static unsigned char *
	edit(unsigned char *o, const unsigned char *p, const block_edit &x)
	{
		__m512i trail = _mm512_sub_epi8(_mm512_loadu_si512(p + 1), _mm512_set1_epi8(TRAIL_MIN));
		__m512i v = _mm512_mask_permutexvar_epi8(_mm512_loadu_si512(p), x.becomes, trail,
		    _mm512_load_si512(mark_lanes.becomes));
		if (!x.crs) [[likely]] {
			_mm512_storeu_si512(o, _mm512_maskz_compress_epi8(x.keep, v));
			return o + std::popcount(x.keep);
		}
		// Each half of the block with a CR before each of its bytes, a
		// vector of 64, and of them the CRs of crs and the bytes of keep.
		const uint64_t even = 0x5555555555555555, odd = ~even;
		__m512i cr = _mm512_set1_epi8('\r');
		__m512i first = _mm512_permutex2var_epi8(v, _mm512_load_si512(spread.first), cr);
		__m512i second = _mm512_permutex2var_epi8(v, _mm512_load_si512(spread.second), cr);
		uint64_t take_first = _pdep_u64(x.crs, even) | _pdep_u64(x.keep, odd);
		uint64_t take_second = _pdep_u64(x.crs >> 32, even) | _pdep_u64(x.keep >> 32, odd);
		_mm512_storeu_si512(o, _mm512_maskz_compress_epi8(take_first, first));
		o += std::popcount(take_first);
		_mm512_storeu_si512(o, _mm512_maskz_compress_epi8(take_second, second));
		return o + std::popcount(take_second);
	}
};

} // namespace avx512
} // namespace

static BUNCLIP_FLATTEN const unsigned char *
pass_avx512(const unsigned char *p, const unsigned char *e, text_state *t, bool block_done, bool crlf)
{
	return avx512::pass<avx512::ops>(p, e, t, block_done, crlf);
}

static BUNCLIP_FLATTEN const unsigned char *
skip_avx512(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	return avx512::skip<avx512::ops>(p, e, prev_byte, crlf);
}

static block_masks
classify_avx512(const unsigned char *p, bool crlf)
{
	return avx512::ops::classify(p, crlf);
}
BUNCLIP_TARGET_END

extern const kernel_entry kernel_avx2;

static bool
avx512_here()
{
	return kernel_avx2.runs_here() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
	    __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}

extern const kernel_entry kernel_avx512 = {"avx512", avx512_here, pass_avx512, skip_avx512, classify_avx512, true,
	false};
#endif
