// SPDX-License-Identifier: MIT
// Writing what a block becomes from the masks of its edit, in pieces or
// byte by byte, for the kernels that have no edit of their own.  Included
// by pass.h, inside a kernel's namespace.

// What a block becomes: its first n bytes but those not in keep, a mark's
// byte in place of each lead in becomes (a mark that becomes a byte), and
// a CR before each byte in crs.
struct block_edit {
	uint64_t keep, becomes, crs;
	int n;
};

// What a group of four bytes of a block writes, by their bits of keep
// (bits 0 to 3 of the index) and of crs (bits 4 to 7): the lanes of a
// byte shuffle, lane 4 being a CR, and how many bytes.  The lanes after
// those are written over by the next group.
struct group_shuffles {
	unsigned char lanes[256][8], size[256];
	constexpr group_shuffles() : lanes(), size()
	{
		for (int x = 0; x < 256; x++) {
			int n = 0;
			for (int j = 0; j < 4; j++) {
				if (x >> (4 + j) & 1)
					lanes[x][n++] = 4;
				if (x >> j & 1)
					lanes[x][n++] = static_cast<unsigned char>(j);
			}
			size[x] = static_cast<unsigned char>(n);
			while (n < 8)
				lanes[x][n++] = 4;
		}
	}
};
constexpr group_shuffles groups;
template <class K>
constexpr bool has_shuffle4 = requires(unsigned char *o, const unsigned char *q) { K::shuffle4(o, q, q); };

// The same for a kernel with no byte shuffle, in a 64-bit word (SWAR):
// lane 2j is a CR and lane 2j + 1 byte j of the group, lane k in bits 8k
// to 8k + 7.  The lanes to write are those of live, which a network of
// three steps closes up: the lanes of move[0] go down by one lane, then
// those of move[1] by two, then those of move[2] by four, each step onto
// lanes that are free by then.
struct group_networks {
	uint64_t live[256], move[256][3];
	constexpr group_networks() : live(), move()
	{
		for (int x = 0; x < 256; x++) {
			int at[8], shift[8], n = 0;
			for (int j = 0; j < 4; j++)
				for (int lane : {2 * j, 2 * j + 1})
					if (x >> (lane % 2 ? j : 4 + j) & 1) {
						at[n] = lane;
						shift[n] = lane - n;
						live[x] |= uint64_t{0xFF} << 8 * lane;
						n++;
					}
			for (int k = 0; k < 3; k++)
				for (int i = 0; i < n; i++)
					if (shift[i] >> k & 1) {
						move[x][k] |= uint64_t{0xFF} << 8 * at[i];
						at[i] -= 1 << k;
					}
		}
	}
};
constexpr group_networks networks;

// Writes the group of four bytes at q by index i of the tables: eight
// bytes at w, of which the first groups.size[i] count.
template <class K>
static BUNCLIP_INLINE void
write_group(unsigned char *w, const unsigned char *q, unsigned i)
{
	if constexpr (has_shuffle4<K>) {
		K::shuffle4(w, q, groups.lanes[i]);
	} else {
		uint64_t x = uint64_t{q[0]} | uint64_t{q[1]} << 16 | uint64_t{q[2]} << 32 | uint64_t{q[3]} << 48;
		x = (x << 8 | 0x000D000D000D000D) & networks.live[i];
		for (int k = 0; k < 3; k++) {
			uint64_t m = x & networks.move[i][k];
			x = (x ^ m) | m >> (8 << k);
		}
		if constexpr (std::endian::native == std::endian::big)
			x = __builtin_bswap64(x);
		std::memcpy(w, &x, 8);
	}
}

// The edit without a branch, for blocks that change in many places.  The
// marks that become a byte are put in a copy of the block first, one by
// one, as they are few beside the bytes that stay.  Then the block goes
// four bytes at a time by the tables of groups, and the rest one byte at
// a time: a CR, then the byte in its place but where a CR comes in, each
// written over by the next where it goes.
template <class K>
static BUNCLIP_INLINE unsigned char *
edit_bytes(unsigned char *w, const unsigned char *p, const block_edit &x)
{
	unsigned char copy[BLOCK];
	if (uint64_t becomes = x.becomes) {
		std::memcpy(copy, p, BLOCK);
		for (; becomes; becomes &= becomes - 1) {
			int i = std::countr_zero(becomes);
			copy[i] = mark_of(p[i + 1]).becomes;
		}
		p = copy;
	}
	uint64_t keep = x.keep, crs = x.crs;
	const unsigned char *q = p, *end = p + x.n;
	for (; end - q >= 4; q += 4) {
		unsigned i = static_cast<unsigned>((keep & 15) | (crs & 15) << 4);
		write_group<K>(w, q, i);
		w += groups.size[i];
		keep >>= 4;
		crs >>= 4;
	}
	for (; q < end; q++) {
		*w = '\r';
		w += crs & 1;
		*w = *q;
		w += keep & 1;
		keep >>= 1;
		crs >>= 1;
	}
	return w;
}

// A kernel whose byte shuffles write a block of many pieces in fewer
// steps than edit_bytes has an edit of its own for those where no CR
// comes in (edit_many), and says how many pieces are many (many_pieces).
template <class K>
constexpr bool has_edit_many = requires(unsigned char *w, const unsigned char *p, const block_edit &x) { K::edit_many(w, p, x); };

// The edit as pieces of text, each copied 64 bytes long, the most a piece
// can be, and written over by the next: a piece ends before a byte that
// goes and before a CR that comes in, and after a lead that becomes a
// byte.  A block of more than PIECES_MAX pieces goes by edit_bytes; in a
// kernel with edit_many, a block of more than its many_pieces and no CR
// to come in goes by that instead.
enum { PIECES_MAX = 12 };
template <class K>
static BUNCLIP_INLINE unsigned char *
edit_pieces(unsigned char *w, const unsigned char *p, const block_edit &x)
{
	uint64_t range = low_bits(x.n);
	uint64_t cuts = (~x.keep & (x.keep << 1 | 1) & range) | x.becomes | x.crs;
	if constexpr (has_edit_many<K>) {
		if (!x.crs && count_bits<K>(cuts) > K::many_pieces)
			return K::edit_many(w, p, x);
	} else if (count_bits<K>(cuts) > PIECES_MAX) {
		return edit_bytes<K>(w, p, x);
	}
	const unsigned char *from = p, *end = p + x.n;
	for (; cuts; cuts &= cuts - 1) {
		int i = std::countr_zero(cuts);
		const unsigned char *at = p + i;
		K::copy_block(w, from);
		w += at - from;
		if (x.crs >> i & 1) {
			*w++ = '\r';
			from = at;
		} else if (x.becomes >> i & 1) {
			*w++ = mark_of(at[1]).becomes;
			from = at + 1;
		} else {
			// The next byte that stays, or the end.
			uint64_t rest = (x.keep | ~range) >> i;
			from = rest ? at + std::countr_zero(rest) : end;
		}
	}
	K::copy_block(w, from);
	return w + (end - from);
}
