/* The fast decoders of one MCU of each kind of progressive scan, for
 * jdhuff_kernels.c: DC first and refinement, AC first and refinement, the
 * library's decode_mcu_DC_first, _DC_refine, _AC_first and _AC_refine,
 * through the reader and lookup tables of jdhuff_reader.h. Each reads the
 * same bits in the same order as the library's routine and leaves the same
 * coefficients and state; each gives up where the library must act (a
 * marker or the end of the buffered data within the MCU, a code the table
 * does not have, a refinement symbol of a size other than 1, which the
 * library warns about), having changed nothing that the library's routine,
 * decoding the MCU instead, would not change in the same way. */
#ifndef QKZ_JDHUFF_PROGRESSIVE_H
#define QKZ_JDHUFF_PROGRESSIVE_H

#if defined(QKZ_KERNELS_X86)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "bit_select.h"
#include "zigzag_masks.h"

/* The position of the (n+1)-th lowest bit set in x, or 64 if x has no more
 * than n bits set; without a loop or a branch on the data: the byte it is in
 * from the running counts of bits per byte, and its place in that byte from
 * a table. */
static inline int qkz_select_bit(uint64_t x, int n) {
  const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  uint64_t counts = x - ((x >> 1) & 0x5555555555555555ull);
  uint64_t upto, at_or_below;
  int byte;
  counts = (counts & 0x3333333333333333ull) + ((counts >> 2) & 0x3333333333333333ull);
  counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  upto = counts * ones; /* byte i: bits set in bytes 0..i */
  if ((int)(upto >> 56) <= n) return 64;
  /* A high bit in each byte whose running count is still at most n. */
  at_or_below = (((uint64_t)n * ones) | highs) - upto;
  byte = (int)((((at_or_below & highs) >> 7) * ones) >> 56) * 8;
  return byte + qkz_bit_select[n - (int)(((upto << 8) >> byte) & 0xFF)][(x >> byte) & 0xFF];
}

/* The first scan of DC coefficients (any components): each difference
 * added to its component's prediction and stored shifted up by Al. */
static boolean qkz_dc_first_mcu(j_decompress_ptr cinfo, qkz_huff_decoder *fast, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = &fast->library;
  const int Al = cinfo->Al;
  savable_state state = entropy->saved;
  qkz_reader r;
  int blkn;

  if (!qkz_reader_start(&r, cinfo, entropy)) return FALSE;
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    const int ci = cinfo->MCU_membership[blkn];
    int diff = 0, dc;
    if (!qkz_reader_need(&r, QKZ_SYMBOL_BITS)) return FALSE;
    if (qkz_symbol_and_value(&r, fast->dc_block[blkn], fast->dc_library[blkn], &diff) < 0) return FALSE;
    /* The library's int arithmetic, wrapping where damaged data would
     * overflow it. */
    dc = (int)((unsigned)diff + (unsigned)state.last_dc_val[ci]);
    state.last_dc_val[ci] = dc;
    MCU_data[blkn][0][0] = (JCOEF)((unsigned)dc << Al);
  }
  if (!qkz_reader_commit(&r, cinfo, entropy)) return FALSE;
  entropy->saved = state;
  return TRUE;
}

/* A DC refinement scan: one bit per block, the next bit of each DC value. */
static boolean qkz_dc_refine_mcu(j_decompress_ptr cinfo, qkz_huff_decoder *fast, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = &fast->library;
  const JCOEF p1 = (JCOEF)(1 << cinfo->Al);
  qkz_reader r;
  uint64_t bits;
  int blkn;

  if (!qkz_reader_start(&r, cinfo, entropy)) return FALSE;
  if (!qkz_reader_need(&r, cinfo->blocks_in_MCU)) return FALSE;
  bits = r.window;
  qkz_reader_drop(&r, cinfo->blocks_in_MCU);
  qkz_reader_count_bits(&r, cinfo->blocks_in_MCU);
  if (!qkz_reader_commit(&r, cinfo, entropy)) return FALSE;
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++, bits <<= 1)
    if (bits >> 63) MCU_data[blkn][0][0] |= p1;
  return TRUE;
}

/* The first scan of a band Ss..Se of AC coefficients of one component:
 * coefficients shifted up by Al, and end-of-band runs that carry over the
 * next blocks. */
static boolean qkz_ac_first_mcu(j_decompress_ptr cinfo, qkz_huff_decoder *fast, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = &fast->library;
  const int Se = cinfo->Se, Al = cinfo->Al;
  const int *natural_order = cinfo->natural_order;
  const uint32_t *table = fast->ac_scan;
  JCOEFPTR block = MCU_data[0][0];
  unsigned int EOBRUN = entropy->saved.EOBRUN;
  qkz_reader r;
  int k;

  if (EOBRUN) { /* a block of the run: nothing coded */
    entropy->saved.EOBRUN = EOBRUN - 1;
    return TRUE;
  }
  if (!qkz_reader_start(&r, cinfo, entropy)) return FALSE;
  for (k = cinfo->Ss; k <= Se; k++) {
    uint32_t e;
    int symbol, run, length;
    if (!qkz_reader_need(&r, QKZ_SYMBOL_BITS)) return FALSE;
    e = qkz_reader_look(&r, table);
    if (e & QKZ_ENTRY_HAS_VALUE) {
      qkz_reader_drop(&r, QKZ_ENTRY_LENGTH(e));
      qkz_reader_count(&r, QKZ_ENTRY_CLASS(e));
      k += QKZ_ENTRY_RUN(e);
      block[natural_order[k]] = (JCOEF)((unsigned)QKZ_ENTRY_VALUE(e) << Al);
      continue;
    }
    if ((length = QKZ_ENTRY_LENGTH(e)) != 0) {
      qkz_reader_drop(&r, length);
      symbol = QKZ_ENTRY_SYMBOL(e);
    } else if ((symbol = qkz_reader_long_symbol(&r, entropy->ac_derived_tbl, &length)) < 0) {
      return FALSE;
    }
    run = symbol >> 4;
    if (symbol & 15) {
      const int s = symbol & 15;
      qkz_reader_count(&r, QKZ_CLASS(length, s));
      if (!qkz_reader_need(&r, s)) return FALSE;
      k += run;
      block[natural_order[k]] = (JCOEF)((unsigned)qkz_extend(qkz_reader_take(&r, s), s) << Al);
    } else if (run != 15) {
      /* End of band, here and in the next 2^run - 1 + (run bits) blocks. */
      qkz_reader_count(&r, QKZ_CLASS(length, run));
      if (run) {
        if (!qkz_reader_need(&r, run)) return FALSE;
        EOBRUN = (1u << run) + (unsigned)qkz_reader_take(&r, run) - 1;
      }
      break;
    } else {
      qkz_reader_count(&r, QKZ_CLASS(length, 0));
      k += 15;
    }
  }
  if (!qkz_reader_commit(&r, cinfo, entropy)) return FALSE;
  entropy->saved.EOBRUN = EOBRUN;
  return TRUE;
}

/* Bit k set where the coefficient at position k in coding order, Ss <= k <=
 * Se, is not zero. For the 8x8 order, a row of the block at a time: a bit
 * per coefficient, and the row's bits looked up in coding order. */
static inline uint64_t qkz_nonzero_in_band(const JCOEF *block, const int *natural_order, int Ss, int Se) {
  const uint64_t band = (~0ull >> (63 - Se)) & (~0ull << Ss);
  uint64_t nonzero = 0;
  if (natural_order == jpeg_natural_order) {
    int row;
#if defined(QKZ_KERNELS_X86)
    const __m128i zero = _mm_setzero_si128();
    for (row = 0; row < DCTSIZE; row += 2) {
      const __m128i a = _mm_loadu_si128((const __m128i *)(block + DCTSIZE * row));
      const __m128i b = _mm_loadu_si128((const __m128i *)(block + DCTSIZE * (row + 1)));
      const unsigned bits =
          ~(unsigned)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
      nonzero |= qkz_zigzag_masks[row][bits & 0xFF] | qkz_zigzag_masks[row + 1][(bits >> 8) & 0xFF];
    }
#elif defined(__aarch64__) && defined(__ARM_NEON)
    static const uint8_t weights[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x8_t w = vld1_u8(weights);
    for (row = 0; row < DCTSIZE; row++) {
      const int16x8_t v = vld1q_s16(block + DCTSIZE * row);
      nonzero |= qkz_zigzag_masks[row][vaddv_u8(vand_u8(vmovn_u16(vtstq_s16(v, v)), w))];
    }
#else
    for (row = 0; row < DCTSIZE; row++) {
      unsigned bits = 0;
      int col;
      for (col = 0; col < DCTSIZE; col++) bits |= (unsigned)(block[DCTSIZE * row + col] != 0) << col;
      nonzero |= qkz_zigzag_masks[row][bits];
    }
#endif
    return nonzero & band;
  } else {
    int k;
    for (k = Ss; k <= Se; k++) nonzero |= (uint64_t)(block[natural_order[k]] != 0) << k;
    return nonzero;
  }
}

/* The correction bits of the nonzero coefficients at the positions set in
 * `positions`, in order: where a bit is 1 and the coefficient does not have
 * the bit p1 yet, its magnitude grows by p1 (the library's test of p1 makes
 * a second pass over the same bits change nothing more). FALSE if the bits
 * are not all in the buffered data. */
static inline boolean qkz_refine_corrections(qkz_reader *r, JCOEFPTR block, const int *natural_order,
                                             uint64_t positions, int p1) {
  if (positions) qkz_reader_count_bits(r, qkz_bit_count(positions));
  while (positions) {
    const int wanted = qkz_bit_count(positions);
    uint64_t window;
    int n, i;
    if (r->bits < wanted) {
      qkz_reader_fill(r);
      if (r->bits == 0) return FALSE;
    }
    n = r->bits < wanted ? r->bits : wanted;
    window = r->window;
    for (i = 0; i < n; i++) {
      JCOEF *coef = block + natural_order[__builtin_ctzll(positions)];
      const int value = *coef;
      const int sign = value < 0 ? -1 : 0;
      const int grow = -(int)((window >> 63) & (uint64_t)((value & p1) == 0));
      *coef = (JCOEF)(value + (((p1 ^ sign) - sign) & grow));
      positions &= positions - 1;
      window <<= 1;
    }
    r->window = window;
    r->bits -= n;
  }
  return TRUE;
}

/* A refinement scan of a band Ss..Se of AC coefficients of one component:
 * coefficients newly nonzero (size 1, a sign bit), placed past runs of
 * still-zero ones, and a correction bit for each coefficient already
 * nonzero that the run or the end of the band passes. Which coefficients
 * are nonzero is taken once, as a mask, so that runs are counted in it
 * rather than walked; a new coefficient only ever lands behind the
 * position being decoded. */
static boolean qkz_ac_refine_mcu(j_decompress_ptr cinfo, qkz_huff_decoder *fast, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = &fast->library;
  const int Ss = cinfo->Ss, Se = cinfo->Se;
  const int p1 = 1 << cinfo->Al;
  const int *natural_order = cinfo->natural_order;
  const uint32_t *table = fast->ac_scan;
  JCOEFPTR block = MCU_data[0][0];
  const uint64_t nonzero = qkz_nonzero_in_band(block, natural_order, Ss, Se);
  unsigned int EOBRUN = entropy->saved.EOBRUN;
  /* Where new coefficients went and what was there, to put back on giving
   * up. */
  int added[DCTSIZE2 + 1];
  JCOEF replaced[DCTSIZE2 + 1];
  int count = 0;
  qkz_reader r;
  int k = Ss;

  if (!qkz_reader_start(&r, cinfo, entropy)) return FALSE;
  if (EOBRUN == 0) {
    while (k <= Se) {
      uint32_t e;
      int symbol, run, length, value = 0;
      if (!qkz_reader_need(&r, QKZ_SYMBOL_BITS)) goto give_up;
      e = qkz_reader_look(&r, table);
      if ((length = QKZ_ENTRY_LENGTH(e)) != 0) {
        qkz_reader_drop(&r, length);
        symbol = QKZ_ENTRY_SYMBOL(e);
        if (e & QKZ_ENTRY_HAS_VALUE) {
          value = QKZ_ENTRY_VALUE(e);
          length -= 1; /* the sign bit came with the code */
        }
      } else if ((symbol = qkz_reader_long_symbol(&r, entropy->ac_derived_tbl, &length)) < 0) {
        goto give_up;
      }
      run = symbol >> 4;
      if (symbol & 15) {
        if ((symbol & 15) != 1) goto give_up; /* the library warns */
        qkz_reader_count(&r, QKZ_CLASS(length, 1));
        if (!value) {
          if (!qkz_reader_need(&r, 1)) goto give_up;
          value = 2 * qkz_reader_take(&r, 1) - 1;
        }
        value *= p1; /* the sign bit: 1 for +p1, 0 for -p1 */
      } else if (run != 15) {
        qkz_reader_count(&r, QKZ_CLASS(length, run));
        EOBRUN = 1u << run;
        if (run) {
          if (!qkz_reader_need(&r, run)) goto give_up;
          EOBRUN += (unsigned)qkz_reader_take(&r, run);
        }
        break;
      } else {
        qkz_reader_count(&r, QKZ_CLASS(length, 0));
      }
      /* Past `run` zeros to the next zero (or past Se if the band has no
       * more), correcting the nonzero coefficients on the way. */
      if (k + run <= Se && (nonzero & (((2ull << run) - 1) << k)) == 0) {
        k += run; /* only zeros on the way: nothing to correct */
      } else {
        const uint64_t ahead = ~0ull << k;
        const int zero = qkz_select_bit(~nonzero & (~0ull >> (63 - Se)) & ahead, run);
        const uint64_t passed = nonzero & ahead & (zero < 64 ? (1ull << zero) - 1 : ~0ull);
        if (!qkz_refine_corrections(&r, block, natural_order, passed, p1)) goto give_up;
        k = zero < 64 ? zero : Se + 1;
      }
      if (value) {
        /* At a zero; past Se only on damaged data, where the natural order's
         * spare entries catch it as the library's walk does - on a
         * coefficient that need not be zero. */
        const int at = natural_order[k];
        added[count] = at;
        replaced[count++] = block[at];
        block[at] = (JCOEF)value;
      }
      k++;
    }
  }
  if (EOBRUN) {
    if (!qkz_refine_corrections(&r, block, natural_order, nonzero & (~0ull << k), p1)) goto give_up;
    EOBRUN--;
  }
  if (!qkz_reader_commit(&r, cinfo, entropy)) goto give_up;
  entropy->saved.EOBRUN = EOBRUN;
  return TRUE;

give_up:
  /* The corrections need no undoing (see qkz_refine_corrections). */
  while (count) {
    count--;
    block[added[count]] = replaced[count];
  }
  return FALSE;
}

#endif
