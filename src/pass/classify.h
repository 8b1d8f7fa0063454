// SPDX-License-Identifier: MIT
// The shared parts of the kernels' classifiers: the masks of the bytes at
// or below '-', the line ends among them, and the classifier of the SSE2
// and AVX2 kernels on a vector type.  Included by pass.h, inside a
// kernel's namespace.

// The masks of the bytes at or below '-' that matter: hyphens, LFs and
// line ends.
struct low_masks {
	uint64_t hyphens, lfs, cr_lfs, bare_lfs;
};

// The line ends, from the masks of LFs and CRs and whether the byte
// before the block is a CR.
static inline low_masks
line_ends(uint64_t hyphens, uint64_t lfs, uint64_t crs, bool cr_before, bool crlf)
{
	uint64_t ends = 0 - uint64_t{crlf}, after_cr = crs << 1 | uint64_t{cr_before};
	return {hyphens, lfs, lfs & after_cr & ends, lfs & ~after_cr & ends};
}

// The masks of the bytes at or below '-' of the block at p (low, not 0)
// when they are a line end alone or one or two bytes, as in most blocks of
// text that have any: those are read as they stand, with no more
// compares.  Else false.  A CR in byte 63 has its LF in the next block.
static inline bool
few_low_bytes(const unsigned char *p, uint64_t low, bool crlf, low_masks *m)
{
	uint64_t first = low & (0 - low), second = low ^ first;
	int i = std::countr_zero(low);
	if (crlf && second == first << 1 && p[i] == '\r' && p[i + 1] == '\n') {
		*m = {0, second, second, 0};
		return true;
	}
	if (second & (second - 1))
		return false;
	const unsigned char *b = p + std::countr_zero(second ? second : first);
	auto is = [&](unsigned char c) { return (p[i] == c ? first : 0) | (*b == c ? second : 0); };
	*m = line_ends(is('-'), is('\n'), is('\r'), p[-1] == '\r', crlf);
	return true;
}

// The first look at a block: its high bytes, its marks, and its bytes at
// or below '-' (see block_masks).
struct first_look {
	uint64_t high, marks, low;
};

// The bytes at or below '-' of a first look as masks: read as they stand
// where they are few, else by the kernel's compares that tell the hyphens,
// LFs and CRs among them.
template <class K>
static BUNCLIP_INLINE low_masks
low_of(const unsigned char *p, const first_look &f, bool crlf)
{
	low_masks l = {0, 0, 0, 0};
	if (f.low && !few_low_bytes(p, f.low, crlf, &l))
		l = K::split(p, f.low, crlf);
	return l;
}

// The masks of a block from its first look and its bytes at or below '-'.
static inline block_masks
masks_from(const first_look &f, const low_masks &l)
{
	return {f.high, f.marks, l.hyphens, l.lfs, l.cr_lfs, l.bare_lfs, {0, 0, 0, 0}};
}

template <class K>
static BUNCLIP_INLINE block_masks
masks_of(const unsigned char *p, bool crlf)
{
	first_look f = K::look(p);
	return masks_from(f, low_of<K>(p, f, crlf));
}

// The classifier of the SSE2 and AVX2 kernels, on a vector V of 16 or 32
// bytes: the masks of 64 bytes from V::size at a time.  V's compares give
// lanes of 0 or 0xFF, and top_bits takes the top bit of each lane.  The
// bytes at or below '-' come out with the marks, which the high bytes
// tell apart.
template <class V>
static inline first_look
look_vectors(const unsigned char *p)
{
	const V one = V::splat(1), lead = V::splat(MARK_LEAD), low_max = V::splat('-'),
		trail_min = V::splat(TRAIL_MIN), trail_span = V::splat(TRAIL_SPAN);
	uint64_t high = 0, low_or_mark = 0;
	BUNCLIP_UNROLL(4)
	for (int i = 0; i < BLOCK; i += V::size) {
		V v = V::load(p + i), next = V::load(p + i + 1);
		V low = V::min(v, low_max) == v;
		V d = next - trail_min;
		V mark = (v == lead) & (V::min(d, trail_span) == d);
		// Adding 1 with saturation sets the top bit from 0x7F up.
		high |= uint64_t{V::adds(v, one).top_bits()} << i;
		low_or_mark |= uint64_t{(low | mark).top_bits()} << i;
	}
	return {high, low_or_mark & high, low_or_mark & ~high};
}

// The hyphens, LFs and CRs among the bytes at or below '-', by compares.
template <class V>
static inline low_masks
split_vectors(const unsigned char *p, uint64_t, bool crlf)
{
	BUNCLIP_RELOAD(p);
	const V hyphen = V::splat('-'), lf = V::splat('\n'), cr = V::splat('\r');
	uint64_t hyphens = 0, lfs = 0, crs = 0;
	BUNCLIP_UNROLL(4)
	for (int i = 0; i < BLOCK; i += V::size) {
		V v = V::load(p + i);
		hyphens |= uint64_t{(v == hyphen).top_bits()} << i;
		lfs |= uint64_t{(v == lf).top_bits()} << i;
		crs |= uint64_t{(v == cr).top_bits()} << i;
	}
	return line_ends(hyphens, lfs, crs, p[-1] == '\r', crlf);
}

// The pairs of MARK_LEAD and a trail of each kind, by a compare with each
// row of the marks' table, on a vector V as above: for a block with many
// marks, which the pass then need not look up one by one.  Any lead of
// them is a mark's lead only where it is a lead.
template <class V>
static inline mark_masks
kinds_vectors(const unsigned char *p)
{
	BUNCLIP_RELOAD(p);
	uint64_t of[MARK_KINDS] = {};
	BUNCLIP_UNROLL(4)
	for (int i = 0; i < BLOCK; i += V::size) {
		V lead = V::load(p + i) == V::splat(MARK_LEAD), next = V::load(p + i + 1);
		V kind[MARK_KINDS] = {};
		for (const mark_row &r : MARK_ROWS)
			kind[r.kind] = kind[r.kind] | (next == V::splat(r.trail));
		for (int k = MARK_GOES; k < MARK_KINDS; k++)
			of[k] |= uint64_t{(lead & kind[k]).top_bits()} << i;
	}
	return {of[MARK_GOES], of[MARK_BECOMES], of[MARK_OPENS_NOTE], of[MARK_CLOSES_NOTE]};
}
