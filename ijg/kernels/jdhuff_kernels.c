/* The Huffman entropy decoder with a fast path for sequential scans of
 * full-size blocks: the library's own module, built here under another name
 * for its entry point, and an entry point of ours that lets it set up every
 * scan and then puts our decode_mcu in front of the library's where it chose
 * its full-size sequential one.
 *
 * The fast path decodes one MCU from the bytes already in the source buffer,
 * eight at a time while none is 0xFF, into a 64-bit bit buffer of its own,
 * with the library's own derived tables. It works on copies of the decoder's
 * state and commits them only when the whole MCU is decoded. Whenever it
 * meets anything the library treats specially - a restart due, a marker, an
 * FF that is not a stuffed FF 00, the end of the buffered bytes, a code the
 * tables do not hold, data already known short - it gives up without having
 * changed anything and the library decodes that MCU, so warnings, markers,
 * suspension and corrupt data are all handled where and as the library
 * handles them. What is left for the library's next MCU is the same bit
 * position in the same data. */
#define jinit_huff_decoder qkz_library_jinit_huff_decoder
#include "jdhuff.c"
#undef jinit_huff_decoder

#include <stdint.h>
#include <string.h>

#include "kernels.h"

GLOBAL(void) jinit_huff_decoder(j_decompress_ptr cinfo);

typedef struct {
  uint64_t buffer;       /* the low `bits` bits are unread data */
  int bits;
  const JOCTET *next;    /* next source byte */
  const JOCTET *end;     /* end of the buffered source bytes */
  uint32_t stuffed;      /* one bit per data byte loaded, newest lowest: it came from FF 00 */
} fast_bits;

/* Tops the buffer up to at least 56 bits; FALSE when that would need a
 * byte the library must see first (a marker or padding FFs, or the end of
 * the buffered bytes). */
static inline boolean fast_fill(fast_bits *b) {
  while (b->bits < 56) {
    if (b->end - b->next >= 8) {
      /* Whole bytes: as many as fit, in one go, when none of them is FF. */
      const int n = (63 - b->bits) >> 3; /* 1..7 */
      uint64_t v;
      memcpy(&v, b->next, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      v = __builtin_bswap64(v);
#endif
      v >>= 8 * (8 - n);
      {
        /* An FF byte among the n taken: (x ^ FF) has a zero byte. */
        const uint64_t low = 0x0101010101010101ull >> (8 * (8 - n));
        const uint64_t high = 0x8080808080808080ull >> (8 * (8 - n));
        const uint64_t inverted = ~v & (~0ull >> (8 * (8 - n)));
        if (((inverted - low) & ~inverted & high) == 0) {
          b->buffer = (b->buffer << (8 * n)) | v;
          b->bits += 8 * n;
          b->next += n;
          b->stuffed <<= n;
          continue;
        }
      }
    }
    if (b->next >= b->end) return FALSE;
    if (b->next[0] != 0xFF) {
      b->buffer = (b->buffer << 8) | b->next[0];
      b->next++;
      b->stuffed <<= 1;
    } else {
      if (b->end - b->next < 2 || b->next[1] != 0) return FALSE;
      b->buffer = (b->buffer << 8) | 0xFF;
      b->next += 2;
      b->stuffed = (b->stuffed << 1) | 1;
    }
    b->bits += 8;
  }
  return TRUE;
}

/* One symbol, or -1 for a code the table does not hold. At least 16 bits
 * must be in the buffer. */
static inline int fast_symbol(fast_bits *b, const d_derived_tbl *tbl) {
  const int look = (int)(b->buffer >> (b->bits - HUFF_LOOKAHEAD)) & ((1 << HUFF_LOOKAHEAD) - 1);
  int l = tbl->look_nbits[look];
  INT32 code;
  if (l != 0) {
    b->bits -= l;
    return tbl->look_sym[look];
  }
  for (l = HUFF_LOOKAHEAD + 1; l <= 16; l++) {
    code = (INT32)(b->buffer >> (b->bits - l)) & ((1 << l) - 1);
    if (code <= tbl->maxcode[l]) {
      b->bits -= l;
      return tbl->pub->huffval[(int)(code + tbl->valoffset[l])];
    }
  }
  return -1;
}

/* The next s (1..15) bits as a signed coefficient value. */
static inline int fast_value(fast_bits *b, int s) {
  const int r = (int)(b->buffer >> (b->bits -= s)) & ((1 << s) - 1);
  return r < (1 << (s - 1)) ? r - ((1 << s) - 1) : r;
}

static boolean fast_mcu(j_decompress_ptr cinfo, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  fast_bits b;
  savable_state state = entropy->saved;
  int blkn;

  b.buffer = (uint64_t)(uint32_t)entropy->bitstate.get_buffer;
  b.bits = entropy->bitstate.bits_left;
  if (b.bits < 0 || b.bits > 32) return FALSE;
  b.buffer &= b.bits == 0 ? 0 : (~0ull >> (64 - b.bits));
  b.next = cinfo->src->next_input_byte;
  b.end = b.next + cinfo->src->bytes_in_buffer;
  b.stuffed = 0;

  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    JBLOCKROW block = MCU_data[blkn];
    const d_derived_tbl *ac = entropy->ac_cur_tbls[blkn];
    const int coef_limit = entropy->coef_limit[blkn];
    int s, k = 1;

    if (b.bits < 32 && !fast_fill(&b)) return FALSE;
    if ((s = fast_symbol(&b, entropy->dc_cur_tbls[blkn])) < 0) return FALSE;
    if (coef_limit) {
      const int ci = cinfo->MCU_membership[blkn];
      if (s) s = fast_value(&b, s);
      s += state.last_dc_val[ci];
      state.last_dc_val[ci] = s;
      (*block)[0] = (JCOEF)s;
    } else if (s) {
      b.bits -= s;
    }
    /* AC terms: stored while the run starts below the limit of what this
     * output needs (a run may carry the index past it, and the value is still
     * stored, as the library does), decoded and dropped after. */
    for (; k < DCTSIZE2; k++) {
      int r;
      const boolean needed = k < coef_limit;
      if (b.bits < 32 && !fast_fill(&b)) return FALSE;
      if ((s = fast_symbol(&b, ac)) < 0) return FALSE;
      r = s >> 4;
      s &= 15;
      if (s) {
        k += r;
        if (needed)
          (*block)[jpeg_natural_order[k]] = (JCOEF)fast_value(&b, s);
        else
          b.bits -= s;
      } else {
        if (r != 15) break;
        k += 15;
      }
    }
  }

  /* Hand back whole bytes until at most 32 bits stay buffered, as the
   * library keeps them; a stuffed FF goes back as its two bytes. */
  while (b.bits > 32) {
    b.next -= 1 + (b.stuffed & 1);
    b.stuffed >>= 1;
    b.buffer >>= 8;
    b.bits -= 8;
  }
  entropy->bitstate.get_buffer = (bit_buf_type)b.buffer;
  entropy->bitstate.bits_left = b.bits;
  cinfo->src->bytes_in_buffer -= (size_t)(b.next - cinfo->src->next_input_byte);
  cinfo->src->next_input_byte = b.next;
  entropy->saved = state;
  return TRUE;
}

METHODDEF(boolean) decode_mcu_with_fast_path(j_decompress_ptr cinfo, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  const boolean restart_due = cinfo->restart_interval && entropy->restarts_to_go == 0;
  if (!restart_due && !entropy->insufficient_data && cinfo->unread_marker == 0 && fast_mcu(cinfo, MCU_data)) {
    if (cinfo->restart_interval) entropy->restarts_to_go--;
    return TRUE;
  }
  return decode_mcu(cinfo, MCU_data);
}

METHODDEF(void) start_pass_with_fast_path(j_decompress_ptr cinfo) {
  start_pass_huff_decoder(cinfo);
  if (cinfo->entropy->decode_mcu == decode_mcu && qkz_kernel_level_now() != QKZ_KERNELS_NONE)
    cinfo->entropy->decode_mcu = decode_mcu_with_fast_path;
}

GLOBAL(void) jinit_huff_decoder(j_decompress_ptr cinfo) {
  qkz_library_jinit_huff_decoder(cinfo);
  cinfo->entropy->start_pass = start_pass_with_fast_path;
}
