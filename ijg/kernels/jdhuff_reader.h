/* What every fast Huffman decoder of jdhuff_kernels.c reads through: a 64-bit
 * window on the entropy-coded bytes already in the source buffer, and a
 * lookup table per Huffman table that gives a symbol - and, when they fit,
 * its value bits too - from the next QKZ_FAST_BITS bits in one step.
 *
 * Included by jdhuff_kernels.c after the library's module, whose private
 * types (the derived tables, the entropy state) it works with. */
#ifndef QKZ_JDHUFF_READER_H
#define QKZ_JDHUFF_READER_H

#include <stdint.h>
#include <string.h>

#include "library_bit_counts.h"

/* Bits looked up at once. Codes this long or shorter are found in one step;
 * longer ones (rare: most tables give their frequent symbols codes of up to
 * 8 bits) walk the library's table from there. */
#define QKZ_FAST_BITS 11

/* A lookup table entry, for one value of the next QKZ_FAST_BITS bits:
 *   bits 0-5   bits to take: the code's length, plus the value's length when
 *              the value is in the entry; 0 when the code is longer than
 *              QKZ_FAST_BITS
 *   bit 6      the value is in the entry (it was taken with the code)
 *   bits 8-15  the code's length less 1 above the symbol's size (its low
 *              four bits): how the library's buffer goes (library_bit_counts.h)
 *   bits 16-19 the symbol's run of zeros
 *   bits 20-31 the value, signed, when bit 6 is set */
#define QKZ_ENTRY_LENGTH(e) ((int)((e)&63))
#define QKZ_ENTRY_HAS_VALUE 64u
#define QKZ_ENTRY_CLASS(e) ((int)(((e) >> 8) & 255))
#define QKZ_ENTRY_SIZE(e) ((int)(((e) >> 8) & 15))
#define QKZ_ENTRY_RUN(e) ((int)(((e) >> 16) & 15))
#define QKZ_ENTRY_SYMBOL(e) ((QKZ_ENTRY_RUN(e) << 4) | QKZ_ENTRY_SIZE(e))
#define QKZ_ENTRY_VALUE(e) ((int)(int32_t)(e) >> 20)
#define QKZ_CLASS(length, size) ((((length)-1) << 4) | (size))

/* Bits set in x. The processors' own instruction is not in the x86-64
 * floor, and the compiler's fallback is a call. */
static inline int qkz_bit_count(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (int)((x * 0x0101010101010101ull) >> 56);
}

/* The library's sign extension of an s-bit value (s 1..15). */
static inline int qkz_extend(int bits, int s) { return bits < (1 << (s - 1)) ? bits - ((1 << s) - 1) : bits; }

/* Fills `fast` (1 << QKZ_FAST_BITS entries) from one of the library's derived
 * tables, code by code as the library numbers them: the codes of each length
 * follow each other, ending at maxcode, and the symbol of a code is huffval[
 * code + valoffset]. Symbols of size 0 carry their (zero) value only where
 * `zero_size_is_value` - a DC difference of 0; for AC tables they are the
 * end-of-band and zero-run symbols, which the decoders act on themselves. */
static void qkz_fill_entries(uint32_t *to, uint32_t entry, int count) {
  int i;
  for (i = 0; i < count; i++) to[i] = entry;
}

static void qkz_build_fast_table(uint32_t *fast, const d_derived_tbl *tbl, boolean zero_size_is_value) {
  int l;
  memset(fast, 0, sizeof(uint32_t) << QKZ_FAST_BITS);
  for (l = 1; l <= QKZ_FAST_BITS; l++) {
    const int count = tbl->pub->bits[l];
    const int spare = QKZ_FAST_BITS - l;
    INT32 code;
    if (tbl->maxcode[l] < 0) continue;
    for (code = tbl->maxcode[l] - count + 1; code <= tbl->maxcode[l]; code++) {
      const int symbol = tbl->pub->huffval[(int)(code + tbl->valoffset[l])];
      const int s = symbol & 15;
      const uint32_t plain = (uint32_t)l | ((uint32_t)QKZ_CLASS(l, s) << 8) | ((uint32_t)(symbol >> 4) << 16);
      uint32_t *entries = fast + ((int)code << spare);
      int v;
      if (!(s ? s <= spare : zero_size_is_value)) {
        qkz_fill_entries(entries, plain, 1 << spare);
        continue;
      }
      /* The value bits follow the code: each value owns a run of entries
       * that differ only in the bits after it. Built run by run, a start
       * on a small file costs little more than the library's own tables. */
      for (v = 0; v < (1 << s); v++) {
        const int value = s ? qkz_extend(v, s) : 0;
        const uint32_t entry = (plain & ~63u) | (uint32_t)(l + s) | QKZ_ENTRY_HAS_VALUE | ((uint32_t)value << 20);
        qkz_fill_entries(entries + (v << (spare - s)), entry, 1 << (spare - s));
      }
    }
  }
}

typedef struct {
  uint64_t window;    /* the next `bits` bits of data, oldest in the top bit */
  int bits;
  const JOCTET *next; /* the next source byte not in the window */
  const JOCTET *end;  /* the end of the buffered source bytes */
  /* How many bits the library's own decoder would hold at this point: it
   * takes bytes later than the window does, and the fast decoders hand it
   * back exactly its own buffer, so that it meets the end of the data or a
   * marker, asks its source for more and counts the bytes it throws away at
   * the same moments as when it decodes alone. */
  int library_bits;
} qkz_reader;

/* Takes over the library's bit buffer and source position; FALSE if its
 * state is not one the library leaves between MCUs. */
static inline boolean qkz_reader_start(qkz_reader *r, j_decompress_ptr cinfo, const huff_entropy_ptr entropy) {
  const int bits = entropy->bitstate.bits_left;
  if (bits < 0 || bits > 32) return FALSE;
  r->window = bits ? (uint64_t)(uint32_t)entropy->bitstate.get_buffer << (64 - bits) : 0;
  r->bits = bits;
  r->next = cinfo->src->next_input_byte;
  r->end = r->next + cinfo->src->bytes_in_buffer;
  r->library_bits = bits;
  return TRUE;
}

/* The library's count after a symbol of this class (QKZ_CLASS). */
static inline void qkz_reader_count(qkz_reader *r, int symbol_class) {
  r->library_bits = qkz_library_bits[r->library_bits][symbol_class];
}

/* The library's count after n single bits, each taken after making sure of
 * one (correction and sign bits): from empty it takes four bytes. */
static inline void qkz_reader_count_bits(qkz_reader *r, int n) {
  const int short_by = n - r->library_bits;
  r->library_bits = short_by <= 0 ? -short_by : 32 * ((short_by + 31) >> 5) - short_by;
}

static inline uint64_t qkz_load_be64(const JOCTET *p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

/* Tops the window up to more than 56 bits from the buffered bytes, as far
 * as it can go without a byte the library must see first: a marker (an FF
 * not followed by 00), padding FFs, or the end of the buffer. Below the
 * valid bits, a load may leave the first bits of the next byte, which the
 * next load puts in the same place again. */
static inline void qkz_reader_fill(qkz_reader *r) {
  if (r->end - r->next >= 8) {
    uint64_t v = qkz_load_be64(r->next);
    /* The top bit of each byte of v that may be FF (exact for the first). */
    const uint64_t ff = (~v - 0x0101010101010101ull) & v & 0x8080808080808080ull;
    const int room = (64 - r->bits) >> 3;
    const int clean = ff ? __builtin_clzll(ff) >> 3 : 8;
    if (clean >= room) {
      r->window |= v >> r->bits;
      r->bits += 8 * room;
      r->next += room;
      return;
    }
    if (clean > 0) {
      v &= ~0ull << (64 - 8 * clean);
      r->window |= v >> r->bits;
      r->bits += 8 * clean;
      r->next += clean;
    }
  }
  while (r->bits <= 56) {
    const JOCTET *p = r->next;
    if (p >= r->end) return;
    if (p[0] != 0xFF) {
      r->next = p + 1;
    } else {
      if (r->end - p < 2 || p[1] != 0) return;
      r->next = p + 2;
    }
    r->window |= (uint64_t)p[0] << (56 - r->bits);
    r->bits += 8;
  }
}

/* Makes sure of `need` bits (at most 57); FALSE if the buffered data do not
 * hold them without the library's help. */
static inline boolean qkz_reader_need(qkz_reader *r, int need) {
  if (r->bits >= need) return TRUE;
  qkz_reader_fill(r);
  return r->bits >= need;
}

static inline void qkz_reader_drop(qkz_reader *r, int n) {
  r->window <<= n;
  r->bits -= n;
}

/* The next n bits (1..16); the caller has made sure of them. */
static inline int qkz_reader_take(qkz_reader *r, int n) {
  const int v = (int)(r->window >> (64 - n));
  qkz_reader_drop(r, n);
  return v;
}

static inline uint32_t qkz_reader_look(const qkz_reader *r, const uint32_t *fast) {
  return fast[r->window >> (64 - QKZ_FAST_BITS)];
}

/* Hands the position back to the library as its own decoder would have left
 * it: the bytes it would not have taken yet go back to the source (a
 * stuffed FF as its two bytes), the rest becomes its buffer. FALSE, with
 * nothing changed, where it would have taken more than the buffered data
 * hold: it must meet that end itself. */
static inline boolean qkz_reader_commit(qkz_reader *r, j_decompress_ptr cinfo, huff_entropy_ptr entropy) {
  const int bits = r->library_bits;
  int back;
  const JOCTET *next;
  if (r->bits < bits) {
    qkz_reader_fill(r);
    if (r->bits < bits) return FALSE;
  }
  /* Both count the same bits of the same bytes, so they differ by whole
   * bytes; anything else would be a miscount, which the library's own
   * routine is left to put right. */
  if ((r->bits - bits) & 7) return FALSE;
  /* Back over the bytes the library has not taken, newest first. The window
   * takes an FF only with the 00 after it, so an FF 00 among the bytes it
   * took (from the source's position, which stays until now) is a stuffed
   * FF, one byte of data. */
  next = r->next;
  for (back = (r->bits - bits) >> 3; back > 0; back--)
    next -= next - cinfo->src->next_input_byte >= 2 && next[-1] == 0 && next[-2] == 0xFF ? 2 : 1;
  back = (r->bits - bits) >> 3;
  entropy->bitstate.get_buffer = bits ? (bit_buf_type)(uint32_t)(r->window >> (64 - r->bits) >> (8 * back)) : 0;
  entropy->bitstate.bits_left = bits;
  cinfo->src->bytes_in_buffer -= (size_t)(next - cinfo->src->next_input_byte);
  cinfo->src->next_input_byte = next;
  return TRUE;
}

/* A code longer than QKZ_FAST_BITS, walked through the library's table: the
 * same walk as the library's, started past the lengths the lookup table has
 * already ruled out (a prefix no shorter code matches can only be a code of
 * the length where it first falls within that length's codes). The symbol
 * and its code's length, or -1 for a code the table does not have, which the
 * library warns about. At least 16 bits must be in the window. */
static inline int qkz_reader_long_symbol(qkz_reader *r, const d_derived_tbl *tbl, int *length) {
  int l;
  for (l = QKZ_FAST_BITS + 1; l <= 16; l++) {
    const INT32 code = (INT32)(r->window >> (64 - l));
    if (code <= tbl->maxcode[l]) {
      qkz_reader_drop(r, l);
      *length = l;
      return tbl->pub->huffval[(int)(code + tbl->valoffset[l])];
    }
  }
  return -1;
}

#endif
