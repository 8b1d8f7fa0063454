// SPDX-License-Identifier: MIT
// The pass over the explanatory block, which writes nothing.  Included by
// pass.h, inside a kernel's namespace.

// The explanatory block forms no pairs: every byte up to 0x7E takes the
// single-byte path, but the CR of a CR LF, which text mode reads as one LF
// with it.  Returns at the line end of the next line that ends in '-',
// at its CR if it has one, with that '-' as the last single byte.
template <class K>
static inline const unsigned char *
skip(const unsigned char *p, const unsigned char *e, unsigned char *prev_byte, bool crlf)
{
	if (e - p < BLOCK_LOOKAHEAD)
		return p;
	unsigned char prev = *prev_byte;
	for (const unsigned char *last = e - BLOCK_LOOKAHEAD; p <= last; p += BLOCK) {
		block_masks m = K::classify(p, crlf);
		uint64_t halves = m.cr_lfs >> 1 | uint64_t{crlf && p[BLOCK - 1] == '\r' && p[BLOCK] == '\n'} << 63;
		// The bytes that take the single-byte path here, where no pair forms.
		uint64_t single_path = ~m.high & ~halves;
		if (uint64_t ends = m.lfs & after_last(m.hyphens & single_path, single_path, prev == '-')) {
			int i = std::countr_zero(ends);
			*prev_byte = '-';
			return p + i - (m.cr_lfs >> i & 1);
		}
		// The last single byte, or the one before when the block has none:
		// without a branch, as a block has single bytes about as often as not.
		unsigned some = 0u - (single_path != 0);
		prev = static_cast<unsigned char>((byte_at_last(p, single_path) & some) | (prev & ~some));
	}
	*prev_byte = prev;
	return p;
}
