// SPDX-License-Identifier: MIT
// The kernels of the block pass that this build has, best first, and the
// one this machine runs: the first whose instructions the processor has.
// The plain kernel runs everywhere, and comes last.
#include "kernels.h"

#if BUNCLIP_AVX2
#include <cpuid.h>
#endif

static const kernel kernels[] = {
#if BUNCLIP_AVX2
	KERNEL_AVX512,
	KERNEL_AVX2,
#endif
#if BUNCLIP_SSE2
	KERNEL_SSE2,
#endif
	KERNEL_PLAIN,
};

#if BUNCLIP_AVX2
// LZCNT, which __builtin_cpu_supports does not know: the counts of zeros
// then need no test for a word of zeros.
static bool
lzcnt_supported()
{
	unsigned a, b, c, d;
	return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
}
#endif

kernel
best_kernel()
{
	for (kernel k : kernels)
		if (kernel_supported(k))
			return k;
	return KERNEL_PLAIN;
}

bool
kernel_supported(kernel k)
{
	switch (k) {
	case KERNEL_PLAIN:
		return true;
	case KERNEL_SSE2:
#if BUNCLIP_SSE2
		return true;
#else
		return false;
#endif
	case KERNEL_AVX2:
#if BUNCLIP_AVX2
		return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
		    __builtin_cpu_supports("bmi2") && lzcnt_supported();
#else
		return false;
#endif
	case KERNEL_AVX512:
#if BUNCLIP_AVX2
		return kernel_supported(KERNEL_AVX2) && __builtin_cpu_supports("avx512f") &&
		    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
		    __builtin_cpu_supports("avx512vbmi2");
#else
		return false;
#endif
	}
	return false;
}

const unsigned char *
pass_blocks(kernel k, const unsigned char *p, const unsigned char *e, unsigned char **o,
    unsigned char *prev_byte, bool *in_note, bool block_done, bool crlf)
{
	switch (k) {
#if BUNCLIP_AVX2
	case KERNEL_AVX512:
		return pass_avx512(p, e, o, prev_byte, in_note, block_done, crlf);
	case KERNEL_AVX2:
		return pass_avx2(p, e, o, prev_byte, in_note, block_done, crlf);
#endif
#if BUNCLIP_SSE2
	case KERNEL_SSE2:
		return pass_sse2(p, e, o, prev_byte, in_note, block_done, crlf);
#endif
	default:
		return pass_plain(p, e, o, prev_byte, in_note, block_done, crlf);
	}
}

const unsigned char *
skip_blocks(kernel k, const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	switch (k) {
#if BUNCLIP_AVX2
	case KERNEL_AVX512:
		return skip_avx512(p, e, prev_byte, crlf);
	case KERNEL_AVX2:
		return skip_avx2(p, e, prev_byte, crlf);
#endif
#if BUNCLIP_SSE2
	case KERNEL_SSE2:
		return skip_sse2(p, e, prev_byte, crlf);
#endif
	default:
		return skip_plain(p, e, prev_byte, crlf);
	}
}

block_masks
kernel_classify(kernel k, const unsigned char *p, bool crlf)
{
	switch (k) {
#if BUNCLIP_AVX2
	case KERNEL_AVX512:
		return classify_avx512(p, crlf);
	case KERNEL_AVX2:
		return classify_avx2(p, crlf);
#endif
#if BUNCLIP_SSE2
	case KERNEL_SSE2:
		return classify_sse2(p, crlf);
#endif
	default:
		return classify_plain(p, crlf);
	}
}
