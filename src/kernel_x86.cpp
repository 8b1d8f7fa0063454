// SPDX-License-Identifier: MIT
// The SSE2 and AVX2 kernels: one classifier on a vector of 16 or 32
// bytes, and the block pass, compiled once for each.  SSE2 is the
// baseline of x86-64; the AVX2 kernel is compiled in a target region, for
// the processors that dispatch.cpp finds it on.
#include "kernels.h"

#if BUNCLIP_SSE2
#include <bit>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#if BUNCLIP_AVX2
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {
namespace sse2 {

#include "pass/pass.h"

struct bytes {
	__m128i v;
	static constexpr int size = 16;
	static bytes load(const unsigned char *p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))}; }
	static bytes splat(unsigned char c) { return {_mm_set1_epi8(static_cast<char>(c))}; }
	static bytes min(bytes a, bytes b) { return {_mm_min_epu8(a.v, b.v)}; }
	static bytes adds(bytes a, bytes b) { return {_mm_adds_epu8(a.v, b.v)}; }
	bytes operator==(bytes b) const { return {_mm_cmpeq_epi8(v, b.v)}; }
	bytes operator-(bytes b) const { return {_mm_sub_epi8(v, b.v)}; }
	bytes operator&(bytes b) const { return {_mm_and_si128(v, b.v)}; }
	bytes operator|(bytes b) const { return {_mm_or_si128(v, b.v)}; }
	uint32_t top_bits() const { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};

struct ops {
	static constexpr bool exact_marks = false, fixed_stride = false, popcount = BUNCLIP_POPCNT;
	static constexpr int ruby_marks = BLOCK;
	static constexpr int dense_marks = 8;
	static constexpr bool text_edits = false;
	static first_look look(const unsigned char *p) { return look_vectors<bytes>(p); }
	static low_masks split(const unsigned char *p, uint64_t low, bool crlf) { return split_vectors<bytes>(p, low, crlf); }
	static mark_masks kinds(const unsigned char *p) { return kinds_vectors<bytes>(p); }
	static block_masks classify(const unsigned char *p, bool crlf) { return masks_of<ops>(p, crlf); }
	static void copy_block(unsigned char *o, const unsigned char *from) { std::memcpy(o, from, BLOCK); }
	static bool is_mark(const unsigned char *) { return true; }
	static unsigned char *edit(unsigned char *o, const unsigned char *p, const block_edit &x) { return edit_pieces<ops>(o, p, x); }
};

} // namespace sse2
} // namespace

static BUNCLIP_FLATTEN const unsigned char *
pass_sse2(const unsigned char *p, const unsigned char *e, text_state *t, bool block_done, bool crlf)
{
	return sse2::pass<sse2::ops>(p, e, t, block_done, crlf);
}

static BUNCLIP_FLATTEN const unsigned char *
skip_sse2(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	return sse2::skip<sse2::ops>(p, e, prev_byte, crlf);
}

static block_masks
classify_sse2(const unsigned char *p, bool crlf)
{
	return sse2::ops::classify(p, crlf);
}

// SSE2 comes with every x86-64 processor.
static bool
everywhere()
{
	return true;
}

extern const kernel_entry kernel_sse2 = {"sse2", everywhere, pass_sse2, skip_sse2, classify_sse2, false, false};

#if BUNCLIP_AVX2
// BMI1, BMI2, LZCNT and POPCNT come with every processor that has AVX2,
// and make the loops over a block's bits shorter: avx2_here asks for all
// five.
BUNCLIP_TARGET("avx2,bmi,bmi2,lzcnt,popcnt")
namespace {
namespace avx2 {

#include "pass/pass.h"

struct bytes {
	__m256i v;
	static constexpr int size = 32;
	static bytes load(const unsigned char *p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))}; }
	static bytes splat(unsigned char c) { return {_mm256_set1_epi8(static_cast<char>(c))}; }
	static bytes min(bytes a, bytes b) { return {_mm256_min_epu8(a.v, b.v)}; }
	static bytes adds(bytes a, bytes b) { return {_mm256_adds_epu8(a.v, b.v)}; }
	bytes operator==(bytes b) const { return {_mm256_cmpeq_epi8(v, b.v)}; }
	bytes operator-(bytes b) const { return {_mm256_sub_epi8(v, b.v)}; }
	bytes operator&(bytes b) const { return {_mm256_and_si256(v, b.v)}; }
	bytes operator|(bytes b) const { return {_mm256_or_si256(v, b.v)}; }
	uint32_t top_bits() const { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
};

struct ops {
	static constexpr bool exact_marks = false, fixed_stride = false, popcount = true;
	static constexpr int ruby_marks = BLOCK;
	static constexpr int dense_marks = BLOCK;
	static constexpr bool text_edits = false;
	static first_look look(const unsigned char *p) { return look_vectors<bytes>(p); }
	static low_masks split(const unsigned char *p, uint64_t low, bool crlf) { return split_vectors<bytes>(p, low, crlf); }
	static mark_masks kinds(const unsigned char *p) { return kinds_vectors<bytes>(p); }
	static block_masks classify(const unsigned char *p, bool crlf) { return masks_of<ops>(p, crlf); }
	static void
	copy_block(unsigned char *o, const unsigned char *from)
	{
		bytes a = bytes::load(from), b = bytes::load(from + 32);
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(o), a.v);
		_mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), b.v);
	}
	static bool is_mark(const unsigned char *) { return true; }
	static unsigned char *edit(unsigned char *o, const unsigned char *p, const block_edit &x) { return edit_pieces<ops>(o, p, x); }

	// Eight bytes at o from the four at q and a CR, by the lanes of a
	// byte shuffle (SSSE3's, which every processor with AVX2 has).
	static void
	shuffle4(unsigned char *o, const unsigned char *q, const unsigned char *lanes)
	{
		uint32_t four;
		std::memcpy(&four, q, 4);
		__m128i v = _mm_cvtsi64_si128(static_cast<long long>(uint64_t{four} | uint64_t{'\r'} << 32));
		__m128i m = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lanes));
		_mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_shuffle_epi8(v, m));
	}
};

} // namespace avx2
} // namespace

static BUNCLIP_FLATTEN const unsigned char *
pass_avx2(const unsigned char *p, const unsigned char *e, text_state *t, bool block_done, bool crlf)
{
	return avx2::pass<avx2::ops>(p, e, t, block_done, crlf);
}

static BUNCLIP_FLATTEN const unsigned char *
skip_avx2(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	return avx2::skip<avx2::ops>(p, e, prev_byte, crlf);
}

static block_masks
classify_avx2(const unsigned char *p, bool crlf)
{
	return avx2::ops::classify(p, crlf);
}
BUNCLIP_TARGET_END

// LZCNT, which __builtin_cpu_supports does not know: the counts of zeros
// then need no test for a word of zeros.
static bool
avx2_here()
{
	unsigned a, b, c, d;
	return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
	    __builtin_cpu_supports("popcnt") && __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
}

extern const kernel_entry kernel_avx2 = {"avx2", avx2_here, pass_avx2, skip_avx2, classify_avx2, false, false};
#endif
#endif
