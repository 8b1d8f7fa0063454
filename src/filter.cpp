// SPDX-License-Identifier: MIT
// The text filter: an Aozora Bunko text from the input stream to the
// output, with the explanatory block dropped, ruby marks turned into
// parentheses or dropped, and the two-byte characters of notes dropped.
// A state machine takes one character at a time where the rules need
// it; plain text and the text of notes pass in blocks of 64 bytes, a bit
// per byte.  On POSIX the buffers hold line ends as CR LF (see textio.h),
// and the filter does text mode on the way: a CR LF passes as it stands,
// and a lone LF gets its CR.
#include "filter.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(BUNCLIP_NO_SIMD)
#include <emmintrin.h>
#define BUNCLIP_SSE2 1
// AVX2 where the machine has it, chosen at run time; gcc and clang
// compile its block pass for it alone.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(BUNCLIP_NO_AVX2)
#include <cpuid.h>
#include <immintrin.h>
#define BUNCLIP_AVX2 1
#endif
#endif

// Each form's block pass is one function, with all it calls inside it.
#ifdef __GNUC__
#define FLATTEN __attribute__((flatten))
#else
#define FLATTEN
#endif

// Two-byte marks, all with the lead byte 0x81.
enum : unsigned char {
	MARK_LEAD = 0x81,
	RUBY_START = 0x62,	// ｜
	NOTE_OPEN = 0x6D,	// ［
	NOTE_CLOSE = 0x6E,	// ］
	RUBY_OPEN = 0x73,	// 《
	RUBY_CLOSE = 0x74,	// 》
};

// Bit k is set when RUBY_START + k is the trail byte of such a mark.
constexpr uint32_t MARK_TRAILS = 1u << (RUBY_START - RUBY_START) | 1u << (NOTE_OPEN - RUBY_START) |
    1u << (NOTE_CLOSE - RUBY_START) | 1u << (RUBY_OPEN - RUBY_START) | 1u << (RUBY_CLOSE - RUBY_START);
constexpr uint32_t RUBY_TRAILS =
    1u << (RUBY_START - RUBY_START) | 1u << (RUBY_OPEN - RUBY_START) | 1u << (RUBY_CLOSE - RUBY_START);
// What a ruby mark becomes, from its trail t: paren_of(t), one byte if bit
// 4 of t is set, none if not.
static_assert(RUBY_CLOSE - RUBY_OPEN == ')' - '(');
static_assert((RUBY_OPEN & RUBY_CLOSE & 0x10) && !(RUBY_START & 0x10));
static inline unsigned char
paren_of(unsigned t)
{
	return static_cast<unsigned char>(t - (RUBY_OPEN - '('));
}

// Plain text passes in blocks of 64 bytes, a bit per byte.  A block looks
// at the byte after it, and its copies read and write up to 64 bytes past
// the last place that changes: blocks run only while this much is left
// before the end of the refill.
enum { BLOCK = 64, BLOCK_AHEAD = 2 * BLOCK + 2 };

// What a block holds, bit i for byte i.  Where a byte is a trail, its
// bits mean nothing, but for rare: the lone LF after a lead.
enum : unsigned char { TRAIL_MIN = RUBY_START, TRAIL_SPAN = RUBY_CLOSE - RUBY_START };
struct block_bits {
	uint64_t high;	// bytes from 0x7F up: a lead unless it is a trail
	// 0x81 followed by a byte from ｜'s trail 0x62 to 》's 0x74: all the
	// marks, and a few other characters.  In the plain form 0x80 or 0x81
	// followed by a byte whose bits 6 and 5 are set (0x60 to 0x7F, and
	// from 0xE0 up), which the loops over marks let pass.
	uint64_t marks;
	// What is seldom there: '-', and with CR LF line ends an LF that no
	// CR comes before.
	uint64_t rare;
	// With CR LF line ends, an LF right after a CR.  If that CR is the
	// trail of a lead, so is the LF: text mode made the two one byte.
	uint64_t cr_lf;
	// The AVX-512 form alone: the bytes that are the lead of ｜, of 《 or
	// 》, or of ［, if they are leads.
	uint64_t bars = 0, parens = 0, note_opens = 0;
};

// The output of a whole refill fits one reserve.
static_assert(2 * TIN_TEXT_MAX + 2 <= TOUT_RESERVE_MAX);

static const unsigned char *pass_blocks(const unsigned char *p, const unsigned char *e,
    unsigned char **o, unsigned char *prev_byte, bool *in_note, bool crlf, filter_form form);
static const unsigned char *pass_note(const unsigned char *p, const unsigned char *e,
    unsigned char **o, unsigned char *prev_byte, bool *in_note);
static const unsigned char *skip_line(const unsigned char *p, const unsigned char *e,
    unsigned char *prev_byte, bool crlf);
static unsigned char take(const unsigned char **p, const unsigned char *e, bool crlf);
static unsigned char *put_byte(unsigned char *o, unsigned char b, bool crlf);
static unsigned char *put_pair(unsigned char *o, unsigned char lead, unsigned char trail,
    bool *in_note, bool crlf);

#ifdef BUNCLIP_AVX2
// LZCNT, which __builtin_cpu_supports does not know: the counts of zeros
// then need no test for a word of zeros.
static bool
lzcnt_runs()
{
	unsigned a, b, c, d;
	return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT);
}
#endif

bool
filter_form_runs(filter_form form)
{
	switch (form) {
	case FORM_PLAIN:
		return true;
	case FORM_SSE2:
#ifdef BUNCLIP_SSE2
		return true;
#else
		return false;
#endif
	case FORM_AVX2:
#ifdef BUNCLIP_AVX2
		return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
		    __builtin_cpu_supports("bmi2") && lzcnt_runs();
#else
		return false;
#endif
	case FORM_AVX512:
#ifdef BUNCLIP_AVX2
		return filter_form_runs(FORM_AVX2) && __builtin_cpu_supports("avx512f") &&
		    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
#else
		return false;
#endif
	}
	return false;
}

void
filter_text(text_in *in, text_out *out)
{
	// The forms are in order, the fastest last.
	int form = FORM_AVX512;
	while (!filter_form_runs(filter_form(form)))
		form--;
	filter_text_as(in, out, filter_form(form));
}

void
filter_text_as(text_in *in, text_out *out, filter_form form)
{
	unsigned char prev_byte = '\n';	// the file starts at the start of a line
	bool skipping = false;	// inside the explanatory block
	int dash_lines = 0;	// lines ending in '-' seen while skipping
	unsigned char pair[2] = {0, 0};
	int pair_len = 0;
	bool in_note = false;
	// Line ends as CR LF in both buffers; the output is of the input's kind.
	const bool crlf = in->crlf;

	while (!out->err && (in->rp < in->ep || tin_refill(in))) {
		const unsigned char *p = in->rp, *e = in->ep;
		unsigned char *o = tout_reserve(out, 2 * (e - p) + 2);
		in->rp = e;
		while (p < e) {
			if (!skipping && pair_len == 0) {
				// The common case: whole blocks of text, and what is
				// left of a note near the end of the refill.
				p = pass_blocks(p, e, &o, &prev_byte, &in_note, crlf, form);
				if (in_note)
					p = pass_note(p, e, &o, &prev_byte, &in_note);
				if (p == e)
					break;
			} else if (skipping) {
				// The explanatory block, up to the end of the line.
				p = skip_line(p, e, &prev_byte, crlf);
				if (p == e)
					break;
			}
			// One character through the rules.
			unsigned char b = take(&p, e, crlf);
			if (pair_len == 1) {	// its lead came with the last refill
				o = put_pair(o, pair[0], b, &in_note, crlf);
				pair_len = 0;
			} else if (b <= 0x7E) {
				if (b == '-' && prev_byte == '\n')
					skipping = true;
				else if (skipping) {
					if (prev_byte == '-' && b == '\n')
						dash_lines++;
				} else
					o = put_byte(o, b, crlf);
				prev_byte = b;
				if (dash_lines == 2)
					skipping = false;
			} else if (skipping) {
				// The block forms no pairs: its bytes from 0x7F up just go.
			} else if (p < e) {
				o = put_pair(o, b, take(&p, e, crlf), &in_note, crlf);
			} else {
				pair[0] = b;
				pair_len = 1;
			}
		}
		tout_commit(out, o);
	}
	// A lead byte with nothing after it is still text.
	if (pair_len == 1 && !in_note && !out->err)
		tout_write(out, reinterpret_cast<const char *>(pair), 1);
}

// Reads p[-1] to p[64]: the bytes of the block and one on either side.
// Every form gives the same bits, but for the plain form's few more
// marks.
template <filter_form form> static block_bits classify_block(const unsigned char *p, bool crlf);

// The bits of a block at p from its high bytes, its marks, and the bytes
// up to '-', which a loop sorts out: they are few.
static inline block_bits
sort_small(const unsigned char *p, uint64_t high, uint64_t marks, uint64_t small, bool crlf)
{
	block_bits b = {high, marks, 0, 0};
	for (; small; small &= small - 1) {
		int i = std::countr_zero(small);
		if (p[i] == '-')
			b.rare |= uint64_t{1} << i;
		else if (p[i] == '\n' && crlf)
			(p[i - 1] == '\r' ? b.cr_lf : b.rare) |= uint64_t{1} << i;
	}
	return b;
}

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

template <>
inline block_bits
classify_block<FORM_PLAIN>(const unsigned char *p, bool crlf)
{
	// Eight bytes a word: the top bit of each byte says whether the byte
	// is what is looked for.  Each test adds to seven bits or fewer so
	// that they carry into the top one exactly when the byte is at least
	// some value.  One multiply gathers a word's top bits, in order, into
	// its top byte: bit 8k + 7 times bit 7(7 - k) lands on bit 56 + k,
	// and no two products meet or carry below it.  The bytes up to '-'
	// come out with the marks, in one mask that the high bytes tell
	// apart.  It is made as its complement, the bytes that are neither,
	// which needs no NOT in each word.
	const uint64_t ones = 0x0101010101010101, tops = ones << 7, lows = ~tops;
	const uint64_t gather = 0x0002040810204081;
	uint64_t high = 0, calm = 0;
#ifdef __GNUC__
#pragma GCC unroll 8
#endif
	for (int w = 0; w < 8; w++) {
		uint64_t v = load_word(p + 8 * w), next = load_word(p + 8 * w + 1);
		uint64_t v7 = v & lows;
		uint64_t h = (v | (v7 + ones)) & tops;
		uint64_t above_small = v | (v7 + ones * (0x80 - '-' - 1));
		// Wider tests than the marks need, for fewer steps; the loops
		// over marks look at both bytes.  Not 0x80 or 0x81 (nor 0x00 or
		// 0x01, which are small bytes anyway):
		uint64_t no_lead = v7 + ones * 0x7E;
		// not bits 6 and 5 both set, as in every mark's trail:
		uint64_t no_trail = ~((next & ones * 0x60) + ones * 0x20);
		high |= (h * gather >> 56) << 8 * w;
		calm |= ((above_small & (no_lead | no_trail) & tops) * gather >> 56) << 8 * w;
	}
	uint64_t events = ~calm;
	return sort_small(p, high, events & high, events & ~high, crlf);
}

#ifdef BUNCLIP_SSE2
// SSE2 and AVX2 do as the plain form does, 16 or 32 bytes at a time.
template <>
inline block_bits
classify_block<FORM_SSE2>(const unsigned char *p, bool crlf)
{
	const __m128i one = _mm_set1_epi8(1), lead = _mm_set1_epi8(char(MARK_LEAD)),
		      small_max = _mm_set1_epi8('-'), trail_min = _mm_set1_epi8(TRAIL_MIN),
		      trail_span = _mm_set1_epi8(TRAIL_SPAN);
	uint64_t high = 0, events = 0;
#ifdef __GNUC__
#pragma GCC unroll 4	// constant shifts, no loop
#endif
	for (int i = 0; i < BLOCK; i += 16) {
		__m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
		__m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
		__m128i small = _mm_cmpeq_epi8(_mm_min_epu8(v, small_max), v);
		__m128i d = _mm_sub_epi8(next, trail_min);
		__m128i mark = _mm_and_si128(_mm_cmpeq_epi8(v, lead),
		    _mm_cmpeq_epi8(_mm_min_epu8(d, trail_span), d));
		// Adding 1 with saturation sets the top bit from 0x7F up.
		high |= uint64_t(unsigned(_mm_movemask_epi8(_mm_adds_epu8(v, one)))) << i;
		events |= uint64_t(unsigned(_mm_movemask_epi8(_mm_or_si128(small, mark)))) << i;
	}
	return sort_small(p, high, events & high, events & ~high, crlf);
}
#endif

#ifdef BUNCLIP_AVX2
template <>
__attribute__((target("avx2"))) inline block_bits
classify_block<FORM_AVX2>(const unsigned char *p, bool crlf)
{
	const __m256i one = _mm256_set1_epi8(1), lead = _mm256_set1_epi8(char(MARK_LEAD)),
		      small_max = _mm256_set1_epi8('-'), trail_min = _mm256_set1_epi8(TRAIL_MIN),
		      trail_span = _mm256_set1_epi8(TRAIL_SPAN);
	uint32_t high[2], events[2];
	for (int h = 0; h < 2; h++) {
		__m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * h));
		__m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * h + 1));
		__m256i small = _mm256_cmpeq_epi8(_mm256_min_epu8(v, small_max), v);
		__m256i d = _mm256_sub_epi8(next, trail_min);
		__m256i mark = _mm256_and_si256(_mm256_cmpeq_epi8(v, lead),
		    _mm256_cmpeq_epi8(_mm256_min_epu8(d, trail_span), d));
		high[h] = _mm256_movemask_epi8(_mm256_adds_epu8(v, one));
		events[h] = _mm256_movemask_epi8(_mm256_or_si256(small, mark));
	}
	uint64_t hi = high[0] | uint64_t{high[1]} << 32, ev = events[0] | uint64_t{events[1]} << 32;
	return sort_small(p, hi, ev & hi, ev & ~hi, crlf);
}

// The compares give their bits straight away.
template <>
__attribute__((target("avx512f,avx512bw"))) inline block_bits
classify_block<FORM_AVX512>(const unsigned char *p, bool crlf)
{
	__m512i v = _mm512_loadu_si512(p), next = _mm512_loadu_si512(p + 1),
		before = _mm512_loadu_si512(p - 1);
	uint64_t lead = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(MARK_LEAD)));
	uint64_t span = _mm512_cmple_epu8_mask(_mm512_sub_epi8(next, _mm512_set1_epi8(TRAIL_MIN)),
	    _mm512_set1_epi8(TRAIL_SPAN));
	uint64_t lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) & -uint64_t{crlf};
	uint64_t after_cr = _mm512_cmpeq_epi8_mask(before, _mm512_set1_epi8('\r'));
	uint64_t bars = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(RUBY_START)),
		 parens = _mm512_cmple_epu8_mask(_mm512_sub_epi8(next, _mm512_set1_epi8(RUBY_OPEN)),
		     _mm512_set1_epi8(RUBY_CLOSE - RUBY_OPEN)),
		 note_opens = _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8(NOTE_OPEN));
	return {_mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(0x7F)), lead & span,
	    _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('-')) | (lf & ~after_cr), lf & after_cr,
	    lead & bars, lead & parens, lead & note_opens};
}
#endif

// Copies 64 bytes, the most a piece between two changes can be.
template <filter_form form>
inline void
copy_block(unsigned char *o, const unsigned char *from)
{
	std::memcpy(o, from, BLOCK);
}

#ifdef BUNCLIP_AVX2
template <>
__attribute__((target("avx2"))) inline void
copy_block<FORM_AVX2>(unsigned char *o, const unsigned char *from)
{
	__m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
	__m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32));
	_mm256_storeu_si256(reinterpret_cast<__m256i *>(o), a);
	_mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 32), b);
}

template <>
__attribute__((target("avx512f,avx512bw"))) inline void
copy_block<FORM_AVX512>(unsigned char *o, const unsigned char *from)
{
	_mm512_storeu_si512(o, _mm512_loadu_si512(from));
}

// The AVX-512 form edits all the ruby marks of a block at once, with no
// loop whose end cannot be foreseen: 《 and 》 become ( and ) in their
// lead's place, the bytes that go are dropped, and the rest closes up.
// Writes 64 bytes at o, of which the first n of range are the block's
// output; returns n.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) static inline unsigned
edit_block(unsigned char *o, const unsigned char *p, uint64_t bars, uint64_t parens, uint64_t range)
{
	__m512i v = _mm512_mask_sub_epi8(_mm512_loadu_si512(p), parens, _mm512_loadu_si512(p + 1),
	    _mm512_set1_epi8(RUBY_OPEN - '('));
	uint64_t keep = range & ~(bars | (bars | parens) << 1);
	_mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, v));
	return unsigned(std::popcount(keep));
}
#endif

// Bits 0 to n - 1, n up to 64.
static inline uint64_t
below(std::ptrdiff_t n)
{
	return n < 64 ? (uint64_t{1} << n) - 1 : ~uint64_t{0};
}

// Which of the high bytes are leads, when the block starts at the start
// of a character.  In each run of high bytes the first one is a lead, the
// next its trail, and so on: the leads are the bits at an even distance
// from their run's first bit.  Adding that first bit clears a run, so one
// addition finds all the runs that start on an even bit.
static inline uint64_t
lead_bits(uint64_t high)
{
	const uint64_t even = 0x5555555555555555;
	uint64_t firsts = high & ~(high << 1);
	uint64_t even_runs = high & ~(high + (firsts & even));
	return high & ~(even_runs ^ even);
}

// The byte of the last set bit of mask, in the block at p; with no bit
// set, the byte before the block.
static inline unsigned char
last_of(const unsigned char *p, uint64_t mask)
{
	return p[63 - std::countl_zero(mask)];
}

// The last single byte up to the end of a block, given the one before
// it: a choice, not a branch, as a block has single bytes about as often
// as not.
static inline unsigned char
last_single(const unsigned char *p, uint64_t singles, unsigned char before)
{
	unsigned last = last_of(p, singles), some = 0u - (singles != 0);
	return static_cast<unsigned char>((last & some) | (before & ~some));
}

// Passes whole blocks of text, up to what the one-character step must
// decide, or until too little is left; returns where it stopped.  The
// pass stops at a '-' that may begin a line and at a lone LF, which the
// one-character step gives its CR.
//
// Each block starts at the start of a character, and a lead in its last
// byte goes with the next block, but in the AVX-512 form.  There the
// blocks follow each other 64 bytes apart (stride), so that where the
// next one starts does not wait for this one's bits: that form's blocks
// take so little time that the wait would be most of it.  A character
// may then cross from one block to the next, which starts with a trail
// (carry).  Where the pass may stop after a block, it keeps a lead in the
// block's last byte for what follows: at the last block, and before an
// LF, which makes a pair with that lead and must stop the pass at it.
//
// Outside a note, the text is copied as it stands between the ruby marks.
// Each piece is copied over-long, the most a piece can be; the next copy
// writes over what is too much.  A ruby mark in the last byte takes its
// trail from the next block (drop).  ［ starts a note after it, in a
// block of its own.
//
// Inside a note, each single byte is written by itself, as are the
// parentheses of ruby marks; ］ ends the note.  The pass stops at a line
// end.
template <filter_form form>
static inline const unsigned char *
blocks(const unsigned char *p, const unsigned char *e, unsigned char **op, unsigned char *prev_byte,
    bool *in_note, bool crlf)
{
	if (e - p < BLOCK_AHEAD)
		return p;
	unsigned char *o = *op;	// where the text at p goes
	unsigned char prev = *prev_byte;	// the last single byte before the block
	bool note = *in_note;
	constexpr bool stride = form == FORM_AVX512;
	uint64_t leads = 0, carry = 0;
	[[maybe_unused]] uint64_t drop = 0;	// the AVX-512 form alone has it
	for (const unsigned char *last = e - BLOCK_AHEAD; p <= last;) {
		// Bit i: byte i - 1 is a trail, byte -1 being the last of the
		// block before.
		uint64_t after_trail = leads >> 62 & 1;
		block_bits bits = classify_block<form>(p, crlf);
		leads = lead_bits(bits.high & ~carry);
		uint64_t trails = leads << 1 | carry;
		after_trail |= trails << 1;
		uint64_t singles = ~bits.high & ~trails & ~(bits.cr_lf & after_trail);
		const unsigned char *end = p + BLOCK;
		uint64_t deferred = 0;
		if ((!stride || end > last || (crlf && *end == '\n')) && leads >> 63) {
			deferred = uint64_t{1} << 63;
			end--;
		}
		uint64_t marks = bits.marks & ~trails & ~deferred;
		const unsigned char *stop = nullptr;	// where the pass stops, if in this block
		for (uint64_t rare = bits.rare; rare; rare &= rare - 1) {
			int i = std::countr_zero(rare);
			const unsigned char *at = p + i;
			if (trails >> i & 1) {
				// A lone LF after a lead: the one-character step
				// puts the CR between them.  A '-' there is a trail.
				if (at[0] == '\n') {
					stop = at - 1;
					break;
				}
			} else if (uint64_t before = singles & below(i);
				   at[0] == '\n' || (before ? last_of(p, before) : prev) == '\n') {
				stop = at;
				break;
			}
		}
		if (stop)
			marks &= below(stop - p);

		if (note) {
			for (uint64_t items = singles | marks; items; items &= items - 1) {
				int i = std::countr_zero(items);
				const unsigned char *at = p + i;
				if (stop && at >= stop)
					break;
				unsigned c = at[0], t = at[1];
				if (c == MARK_LEAD) {
					if (t == NOTE_CLOSE) {
						// The text after it: the next block.
						end = at + 2;
						stop = nullptr;
						note = false;
						break;
					}
					*o = paren_of(t);
					o += t == RUBY_OPEN || t == RUBY_CLOSE;
				} else if (form == FORM_PLAIN && c >= 0x7F) {
					// 0x80 in the plain form's marks: a pair, which goes.
				} else if (c == '\r' || c == '\n') {
					stop = at;
					break;
				} else {
					*o++ = c;
					prev = c;
				}
			}
			carry = stride && end == p + BLOCK ? leads >> 63 : 0;
			p = stop ? stop : end;
			if (stop)
				goto stopped;
			continue;
		}

#ifdef BUNCLIP_AVX2
		if constexpr (form == FORM_AVX512) {
			// The text of the block, but a lead kept for what follows;
			// or up to the stop, or up to a ［ and the note after it.
			uint64_t range = ~deferred;
			if (stop) [[unlikely]]
				range = below(stop - p);
			if (uint64_t opens = bits.note_opens & marks) [[unlikely]] {
				const unsigned char *at = p + std::countr_zero(opens);
				range = below(at - p);
				end = at + 2;
				stop = nullptr;
				note = true;
			}
			uint64_t bars = bits.bars & marks & range, parens = bits.parens & marks & range;
			o += edit_block(o, p, bars, parens, range & ~drop);
			drop = (bars | parens) >> 63;
			singles &= range;
			prev = last_single(p, singles, prev);
			// A character crosses into the next block only from one
			// that runs to its end.
			carry = (leads & range) >> 63;
			p = stop ? stop : end;
			if (stop)
				goto stopped;
			continue;
		}
#endif
		// The marks up to the stop.  The piece of text from `from` goes
		// to w.
		const unsigned char *from = p;
		unsigned char *w = o;
		for (; marks; marks &= marks - 1) {
			const unsigned char *at = p + std::countr_zero(marks);
			unsigned t = at[1], k = t - RUBY_START;
			if (form == FORM_PLAIN && (at[0] != MARK_LEAD || k >= 32))
				continue;
			if (RUBY_TRAILS >> k & 1) {
				// ｜ goes; 《 and 》 become ( and ).
				copy_block<form>(w, from);
				w += at - from;
				*w = paren_of(t);
				w += t >> 4 & 1;
				from = at + 2;
			} else if (t == NOTE_OPEN) {
				// The note starts after it, in the next block, which
				// looks again at what this one saw past it.
				copy_block<form>(w, from);
				w += at - from;
				from = end = at + 2;
				stop = nullptr;
				note = true;
				singles &= below(at - p);
				break;
			}
		}
		copy_block<form>(w, from);
		if (stop)
			singles &= below(stop - p);
		prev = last_single(p, singles, prev);
		p = stop ? stop : end;
		o = w + (p - from);
		if (stop)
			goto stopped;
	}
	// The blocks ran out: never stop between the halves of a CR LF, where
	// the one-character step would take the LF for a lone one.  Give the
	// CR back, and its lead if it is a trail.  Outside a note they went
	// out as they stood; in a note they wrote nothing.
	if (crlf && p[0] == '\n' && p[-1] == '\r') {
		int back = leads >> 62 & 1 ? 2 : 1;
		p -= back;
		if (!note)
			o -= back;
	}
stopped:
	*prev_byte = prev;
	*in_note = note;
	*op = o;
	return p;
}

FLATTEN static const unsigned char *
pass_blocks_plain(const unsigned char *p, const unsigned char *e, unsigned char **o,
    unsigned char *prev_byte, bool *in_note, bool crlf)
{
	return blocks<FORM_PLAIN>(p, e, o, prev_byte, in_note, crlf);
}

#ifdef BUNCLIP_SSE2
FLATTEN static const unsigned char *
pass_blocks_sse2(const unsigned char *p, const unsigned char *e, unsigned char **o,
    unsigned char *prev_byte, bool *in_note, bool crlf)
{
	return blocks<FORM_SSE2>(p, e, o, prev_byte, in_note, crlf);
}
#endif

#ifdef BUNCLIP_AVX2
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) FLATTEN static const unsigned char *
pass_blocks_avx2(const unsigned char *p, const unsigned char *e, unsigned char **o,
    unsigned char *prev_byte, bool *in_note, bool crlf)
{
	return blocks<FORM_AVX2>(p, e, o, prev_byte, in_note, crlf);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,lzcnt,popcnt"))) FLATTEN static const unsigned char *
pass_blocks_avx512(const unsigned char *p, const unsigned char *e, unsigned char **o,
    unsigned char *prev_byte, bool *in_note, bool crlf)
{
	return blocks<FORM_AVX512>(p, e, o, prev_byte, in_note, crlf);
}
#endif

static const unsigned char *
pass_blocks(const unsigned char *p, const unsigned char *e, unsigned char **o,
    unsigned char *prev_byte, bool *in_note, bool crlf, filter_form form)
{
	switch (form) {
#ifdef BUNCLIP_AVX2
	case FORM_AVX512:
		return pass_blocks_avx512(p, e, o, prev_byte, in_note, crlf);
	case FORM_AVX2:
		return pass_blocks_avx2(p, e, o, prev_byte, in_note, crlf);
#endif
#ifdef BUNCLIP_SSE2
	case FORM_SSE2:
		return pass_blocks_sse2(p, e, o, prev_byte, in_note, crlf);
#endif
	default:
		return pass_blocks_plain(p, e, o, prev_byte, in_note, crlf);
	}
}

static filter_masks
masks_of(const block_bits &b)
{
	return {b.high, b.marks, b.rare, b.cr_lf, b.bars, b.parens, b.note_opens};
}

#ifdef BUNCLIP_AVX2
__attribute__((target("avx2"))) static filter_masks
classify_avx2(const unsigned char *p, bool crlf)
{
	return masks_of(classify_block<FORM_AVX2>(p, crlf));
}

__attribute__((target("avx512f,avx512bw"))) static filter_masks
classify_avx512(const unsigned char *p, bool crlf)
{
	return masks_of(classify_block<FORM_AVX512>(p, crlf));
}
#endif

filter_masks
filter_classify(filter_form form, const unsigned char *p, bool crlf)
{
	switch (form) {
#ifdef BUNCLIP_AVX2
	case FORM_AVX512:
		return classify_avx512(p, crlf);
	case FORM_AVX2:
		return classify_avx2(p, crlf);
#endif
#ifdef BUNCLIP_SSE2
	case FORM_SSE2:
		return masks_of(classify_block<FORM_SSE2>(p, crlf));
#endif
	default:
		return masks_of(classify_block<FORM_PLAIN>(p, crlf));
	}
}

// Passes the text of a note: its pairs go, its single bytes stay, and
// its ruby marks still become ( and ).  Returns after the ］ that ends
// it, or where the one-character step must decide: a line end, a '-'
// that may begin a line, a lead at the end of the refill.
static const unsigned char *
pass_note(const unsigned char *p, const unsigned char *e, unsigned char **op,
    unsigned char *prev_byte, bool *in_note)
{
	unsigned char *o = *op, prev = *prev_byte;
	while (p < e) {
		unsigned b = p[0];
		if (b >= 0x7F) {
			unsigned t = p[1];
			if (e - p < 2 || t == '\r' || t == '\n')
				break;
			p += 2;
			if (b != MARK_LEAD)
				continue;
			if (t == NOTE_CLOSE) {
				*in_note = false;
				break;
			}
			*o = paren_of(t);
			o += t == RUBY_OPEN || t == RUBY_CLOSE;
		} else {
			if (b == '\r' || b == '\n' || (b == '-' && prev == '\n'))
				break;
			*o++ = b;
			prev = b;
			p++;
		}
	}
	*prev_byte = prev;
	*op = o;
	return p;
}

// Passes what is left of a line of the explanatory block, up to its line
// end, which the one-character step takes.  All of it goes, one byte at a
// time, and of it only the last byte up to 0x7E counts: it becomes the
// last single byte.
static const unsigned char *
skip_line(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	auto lf = static_cast<const unsigned char *>(std::memchr(p, '\n', e - p));
	const unsigned char *end = lf ? lf : e;
	if (crlf && lf && lf > p && lf[-1] == '\r')
		end--;
	for (const unsigned char *q = end; q > p;)
		if (*--q <= 0x7E) {
			*prev_byte = *q;
			break;
		}
	return end;
}

// The next byte as text mode reads it: with crlf, a CR LF is one LF.
static inline unsigned char
take(const unsigned char **pp, const unsigned char *e, bool crlf)
{
	const unsigned char *p = *pp;
	unsigned char b = *p++;
	if (crlf && b == '\r' && p < e && *p == '\n')
		b = *p++;
	*pp = p;
	return b;
}

// Writes a byte of text; returns the new end.
static inline unsigned char *
put_byte(unsigned char *o, unsigned char b, bool crlf)
{
	if (crlf && b == '\n')
		*o++ = '\r';
	*o = b;
	return o + 1;
}

// Writes what a two-byte character becomes; returns the new end.
static inline unsigned char *
put_pair(unsigned char *o, unsigned char lead, unsigned char trail, bool *in_note, bool crlf)
{
	unsigned k = trail - unsigned{RUBY_START};
	if (lead == MARK_LEAD && k < 32 && (MARK_TRAILS >> k & 1)) {
		switch (trail) {
		case RUBY_START:
			return o;
		case NOTE_OPEN:
			*in_note = true;
			return o;
		case RUBY_OPEN:
			*o = '(';
			return o + 1;
		case RUBY_CLOSE:
			*o = ')';
			return o + 1;
		case NOTE_CLOSE:	// a pair as any other, but it ends the note
			if (*in_note) {
				*in_note = false;
				return o;
			}
			break;
		}
	}
	if (*in_note)
		return o;
	*o++ = lead;
	return put_byte(o, trail, crlf);
}
