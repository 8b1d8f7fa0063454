// SPDX-License-Identifier: MIT
// The kernels of the block pass that this build has, best first, and the
// one this machine runs: the first that its processor runs.  Each kernel's
// file defines its entry (kernels.h), under the #if of kernels.h that says
// whether the build has it; the plain kernel runs everywhere, and comes
// last.  Adding a kernel is its file, its row here and its place in
// CMakeLists.txt.
#include <iterator>

#include "kernels.h"

extern const kernel_entry kernel_avx512, kernel_avx2, kernel_sse2, kernel_neon, kernel_plain;

static const kernel kernels[] = {
#if BUNCLIP_AVX2
	&kernel_avx512,
	&kernel_avx2,
#endif
#if BUNCLIP_SSE2
	&kernel_sse2,
#endif
#if BUNCLIP_NEON
	&kernel_neon,
#endif
	&kernel_plain,
};

// A build without SIMD has the plain kernel alone, wherever it is built.
#if defined(BUNCLIP_NO_SIMD)
static_assert(std::size(kernels) == 1, "a build without SIMD lists a kernel but the plain one");
#endif

std::span<const kernel>
kernel_list()
{
	return kernels;
}

kernel
best_kernel()
{
	for (kernel k : kernels)
		if (k->runs_here())
			return k;
	return &kernel_plain;
}
