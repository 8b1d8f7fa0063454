// SPDX-License-Identifier: MIT
// The AVX-512 kernel (with BW and VBMI2), in a target region of its own.
// Its blocks are fast enough that where the next one starts must not wait
// on this one's masks, so it has a loop of its own: the blocks follow each
// other at a fixed stride of 64 bytes, and a character may cross from one
// block into the next.  Its classifier also finds the leads of ｜, of 《
// and 》, and of ［, and edit_block edits all the ruby marks of a block at
// once, with a byte compress.
#include "kernels.h"

#if BUNCLIP_AVX2
#include <bit>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

BUNCLIP_TARGET("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,lzcnt,popcnt")
namespace {
namespace avx512 {

#include "block_pass.h"

struct masks {
	block_masks m;
	uint64_t bars, parens, note_opens;	// the leads of ｜, of 《 and 》, of ［
};

// The compares give their bits straight away, the bare LFs too.
static inline masks
classify(const unsigned char *p, bool crlf)
{
	__m512i v = _mm512_loadu_si512(p), next = _mm512_loadu_si512(p + 1), before = _mm512_loadu_si512(p - 1);
	uint64_t lead = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(MARK_LEAD)));
	uint64_t span = _mm512_cmple_epu8_mask(_mm512_sub_epi8(next, _mm512_set1_epi8(TRAIL_MIN)),
	    _mm512_set1_epi8(TRAIL_SPAN));
	uint64_t lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) & -uint64_t{crlf};
	uint64_t after_cr = _mm512_cmpeq_epi8_mask(before, _mm512_set1_epi8('\r'));
	uint64_t bars = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(RUBY_START)),
		 parens = _mm512_cmple_epu8_mask(_mm512_sub_epi8(next, _mm512_set1_epi8(RUBY_OPEN)),
		     _mm512_set1_epi8(RUBY_CLOSE - RUBY_OPEN)),
		 note_opens = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(NOTE_OPEN));
	return {{_mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(0x7F)), lead & span,
		    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-')) | (lf & ~after_cr), lf & after_cr},
	    lead & bars, lead & parens, lead & note_opens};
}

// The marks of the block are exact.
struct ops {
	static bool is_mark(const unsigned char *) { return true; }
};

// 《 and 》 become ( and ) in their lead's place, the bytes that go are
// dropped, and the rest closes up, with no loop whose end cannot be
// foreseen.  Writes 64 bytes at o, of which the first n, the bytes of
// range that stay, are the block's output; returns n.
static inline unsigned
edit_block(unsigned char *o, const unsigned char *p, uint64_t bars, uint64_t parens, uint64_t range)
{
	__m512i v = _mm512_mask_sub_epi8(_mm512_loadu_si512(p), parens, _mm512_loadu_si512(p + 1),
	    _mm512_set1_epi8(RUBY_OPEN - '('));
	uint64_t keep = range & ~(bars | (bars | parens) << 1);
	_mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
	return static_cast<unsigned>(std::popcount(keep));
}

static inline const unsigned char *
pass(const unsigned char *p, const unsigned char *e, unsigned char **op, unsigned char *prev_byte,
    bool *in_note, bool crlf)
{
	if (e - p < BLOCK_LOOKAHEAD)
		return p;
	unsigned char *o = *op;	// where the text at p goes
	unsigned char prev = *prev_byte;	// the last single byte before the block
	bool note = *in_note;
	// carry: byte 0 is the trail of a lead in byte 63 of the block before.
	// drop: that lead was a ruby mark's, and its trail goes too.
	uint64_t leads = 0, carry = 0, drop = 0;
	for (const unsigned char *last = e - BLOCK_LOOKAHEAD; p <= last;) {
		uint64_t after_trail = leads >> 62 & 1;
		masks b = classify(p, crlf);
		leads = lead_bits(b.m.high & ~carry);
		uint64_t trails = leads << 1 | carry;
		after_trail |= trails << 1;
		uint64_t singles = ~b.m.high & ~trails & ~(b.m.cr_lf & after_trail);
		// A lead in byte 63 is held for what follows only where the pass
		// may stop after the block: at the last block, and before an LF,
		// which makes a pair with it and must stop the pass at it.
		const unsigned char *end = p + BLOCK;
		uint64_t held = 0;
		if ((end > last || (crlf && *end == '\n')) && leads >> 63) {
			held = uint64_t{1} << 63;
			end--;
		}
		uint64_t marks = b.m.marks & ~trails & ~held;
		const unsigned char *stop = find_stop(p, b.m.may_stop, trails, singles, prev);
		if (stop)
			marks &= low_bits(stop - p);

		if (note) {
			stop = note_block<ops>(p, singles | marks, stop, &end, &o, &prev, &note);
			carry = end == p + BLOCK ? leads >> 63 : 0;
			p = stop ? stop : end;
			if (stop)
				break;
			continue;
		}

		// The text of the block but a held lead; or up to the stop, or up
		// to a ［ and the note after it.
		uint64_t range = ~held;
		if (stop) [[unlikely]]
			range = low_bits(stop - p);
		if (uint64_t opens = b.note_opens & marks) [[unlikely]] {
			const unsigned char *at = p + std::countr_zero(opens);
			range = low_bits(at - p);
			end = at + 2;
			stop = nullptr;
			note = true;
		}
		uint64_t bars = b.bars & marks & range, parens = b.parens & marks & range;
		o += edit_block(o, p, bars, parens, range & ~drop);
		drop = (bars | parens) >> 63;
		singles &= range;
		prev = last_single_byte(p, singles, prev);
		// A character crosses into the next block only from one that
		// runs to its end.
		carry = (leads & range) >> 63;
		p = stop ? stop : end;
		if (stop)
			break;
	}
	p = give_back(p, leads, note, crlf, &o);
	*prev_byte = prev;
	*in_note = note;
	*op = o;
	return p;
}

} // namespace avx512
} // namespace

BUNCLIP_FLATTEN const unsigned char *
pass_avx512(const unsigned char *p, const unsigned char *e, unsigned char **o, unsigned char *prev_byte,
    bool *in_note, bool crlf)
{
	return avx512::pass(p, e, o, prev_byte, in_note, crlf);
}

kernel_masks
classify_avx512(const unsigned char *p, bool crlf)
{
	avx512::masks b = avx512::classify(p, crlf);
	return {b.m, b.bars, b.parens, b.note_opens};
}
BUNCLIP_TARGET_END
#endif
