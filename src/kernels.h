// SPDX-License-Identifier: MIT
// What the rules (filter.cpp) and the kernels of the block pass share: the
// masks a kernel finds in a block, the state the pass takes from the
// one-character step and gives back, and the entry of a kernel.  Each
// kernel's file defines its entry; dispatch.cpp lists them, best first,
// and picks one; pass/pass.h is the pass they share, and marks.h what
// each mark does.
#pragma once

#include <cstdint>
#include <span>

#include "filter.h"
#include "marks.h"

// Which kernels this build has.  SSE2 comes with every x86-64 compiler;
// AVX2 and AVX-512 with gcc and clang, whose target regions compile them
// in a file that also runs on older processors.  NEON comes with every
// aarch64 compiler; big-endian aarch64 builds the plain kernel.  Other
// machines build the plain kernel alone, as does BUNCLIP_NO_SIMD.  A
// kernel's file is compiled only under its macro here, which
// BUNCLIP_NO_SIMD turns off.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(BUNCLIP_NO_SIMD)
#define BUNCLIP_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__) && !defined(BUNCLIP_NO_AVX2)
#define BUNCLIP_AVX2 1
#endif
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(BUNCLIP_NO_SIMD)
#define BUNCLIP_NEON 1
#endif

// Whether std::popcount is one instruction at the build's baseline; in a
// target region, the kernel says so itself.
#if defined(__POPCNT__) || defined(__aarch64__)
#define BUNCLIP_POPCNT true
#else
#define BUNCLIP_POPCNT false
#endif

// A target region: the functions between BUNCLIP_TARGET and
// BUNCLIP_TARGET_END are compiled for the instructions named, the rest of
// the file for the baseline.  Each kernel's code in a region has internal
// linkage, so that the linker never takes its copy of an inline function
// for another file's.
#define BUNCLIP_STRINGIFY(x) #x
#if defined(__clang__)
#define BUNCLIP_TARGET(t) \
	_Pragma(BUNCLIP_STRINGIFY(clang attribute push(__attribute__((target(t))), apply_to = function)))
#define BUNCLIP_TARGET_END _Pragma("clang attribute pop")
#elif defined(__GNUC__)
#define BUNCLIP_TARGET(t) _Pragma("GCC push_options") _Pragma(BUNCLIP_STRINGIFY(GCC target(t)))
#define BUNCLIP_TARGET_END _Pragma("GCC pop_options")
#endif

// A kernel's pass is one function, with all it calls inside it; the
// pieces it shares with other kernels are inlined before they are
// optimized, and loops of a few steps unrolled.  A second look at a
// block's bytes loads them again (BUNCLIP_RELOAD) rather than keep them in
// registers all along from the first.  A mask taken from a vector stays
// in a general register (BUNCLIP_IN_REGISTER), where gcc would move it
// back and forth between the two kinds of register.
#if defined(__GNUC__)
#define BUNCLIP_FLATTEN __attribute__((flatten))
#define BUNCLIP_INLINE __attribute__((always_inline)) inline
#define BUNCLIP_RELOAD(p) __asm__("" : "+r"(p))
#define BUNCLIP_IN_REGISTER(x) __asm__("" : "+r"(x))
#define BUNCLIP_UNROLL(n) _Pragma(BUNCLIP_STRINGIFY(GCC unroll n))
#elif defined(_MSC_VER)
#define BUNCLIP_FLATTEN
#define BUNCLIP_INLINE __forceinline
#define BUNCLIP_RELOAD(p)
#define BUNCLIP_IN_REGISTER(x)
#define BUNCLIP_UNROLL(n)
#else
#define BUNCLIP_FLATTEN
#define BUNCLIP_INLINE inline
#define BUNCLIP_RELOAD(p)
#define BUNCLIP_IN_REGISTER(x)
#define BUNCLIP_UNROLL(n)
#endif

// The block pass takes the text in blocks of 64 bytes, a bit per byte.  A
// block looks at the byte on either side of it, and its copies read and
// write up to 64 bytes past the last byte that changes: blocks run only
// while this much is left before the end of the refill.
enum { BLOCK = 64, BLOCK_LOOKAHEAD = 2 * BLOCK + 2 };

// The leads of the marks of each kind in a block (see marks.h).
struct mark_masks {
	uint64_t goes, becomes, note_opens, note_closes;
};

// What a kernel finds in a block, bit i for byte i, reading the byte
// before it and the one after it too.  Each bit says what the byte would
// be if it began a character; the pass tells the leads, trails and single
// bytes apart.
struct block_masks {
	uint64_t high;	// bytes from 0x7F up
	// MARK_LEAD before a byte of the span of the marks' trails: every
	// mark, and a few other characters.  The plain kernel's are wider (see
	// kernel_plain.cpp).
	uint64_t marks;
	uint64_t hyphens;	// '-'
	uint64_t lfs;	// LF
	// With CR LF line ends, an LF right after a CR: the two are one line
	// end, and if the CR is the trail of a lead, so is the LF.
	uint64_t cr_lfs;
	// With CR LF line ends, an LF with no CR before it, which gets one.
	uint64_t bare_lfs;
	// A kernel that finds its marks exactly (exact_marks in its ops) also
	// gives the leads of each kind of mark; the others leave them 0, and
	// the pass tells the marks apart by their trails.
	mark_masks kinds;
};

// What the one-character step hands the pass, and the pass hands back:
// where the output goes, the last byte that took the single-byte path,
// and whether a note is open; and from the pass, where the step is to
// take the text up to before the next pass, when the pass gives it text
// too dense in marks for its masks (step_to).
struct text_state {
	unsigned char *o;
	unsigned char prev_byte;
	bool in_note;
	const unsigned char *step_to;
};

// A kernel's block pass: passes whole blocks of text from p, up to where
// the one-character step must decide or until too little is left before
// e, and returns where it stopped, always at the start of a character,
// with *t moved on.  After the explanatory block (block_done) a '-' that
// begins a line is dropped; before it, the pass stops there, as that '-'
// opens the block.
using block_pass = const unsigned char *(const unsigned char *p, const unsigned char *e, text_state *t,
    bool block_done, bool crlf);
// A kernel's pass over the explanatory block, which writes nothing: up to
// the line end (its CR, with CR LF line ends) of the next line that ends
// in '-', which the one-character step counts, or until too little is
// left before e.
using skip_pass = const unsigned char *(const unsigned char *p, const unsigned char *e,
    unsigned char *prev_byte, bool crlf);

// A kernel: its name, whether this processor runs it, its passes, and its
// classifier, which the tests compare with the rules.  Its marks are exact
// where the classifier gives the leads of each mark too, and wider than
// the marks where it takes a few more to save steps (see block_masks).
struct kernel_entry {
	const char *name;
	bool (*runs_here)();
	block_pass *pass;
	skip_pass *skip;
	block_masks (*classify)(const unsigned char *p, bool crlf);
	bool exact_marks, wide_marks;
};

// Every kernel this build has, best first; the plain kernel, which every
// machine runs, is the last.  best_kernel is the first that this
// processor runs.
std::span<const kernel> kernel_list();
kernel best_kernel();
