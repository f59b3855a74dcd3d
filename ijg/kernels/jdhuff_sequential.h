/* The fast decoder of one MCU of a sequential scan, for jdhuff_kernels.c:
 * the library's decode_mcu (full-size blocks) and decode_mcu_sub (the other
 * block sizes) in one, through the reader and lookup tables of
 * jdhuff_reader.h. */
#ifndef QKZ_JDHUFF_SEQUENTIAL_H
#define QKZ_JDHUFF_SEQUENTIAL_H

/* What a code takes at most: made sure of before each symbol, and its value
 * bits after the code, where they were not in the lookup, so that the
 * window is topped up only every few symbols. */
#define QKZ_SYMBOL_BITS 16

/* The next symbol of `fast`/`tbl` and, for a size above 0, its value: in
 * *value, the symbol in the result; -1 for a code the table does not have
 * or value bits beyond the buffered data. QKZ_SYMBOL_BITS must be in the
 * window. */
static inline __attribute__((always_inline)) int qkz_symbol_and_value(qkz_reader *r, const uint32_t *fast, const d_derived_tbl *tbl, int *value) {
  const uint32_t e = qkz_reader_look(r, fast);
  int symbol, length;
  if (e & QKZ_ENTRY_HAS_VALUE) {
    qkz_reader_drop(r, QKZ_ENTRY_LENGTH(e));
    qkz_reader_count(r, QKZ_ENTRY_CLASS(e));
    *value = QKZ_ENTRY_VALUE(e);
    return QKZ_ENTRY_SYMBOL(e);
  }
  if ((length = QKZ_ENTRY_LENGTH(e)) != 0) {
    qkz_reader_drop(r, length);
    symbol = QKZ_ENTRY_SYMBOL(e);
  } else if ((symbol = qkz_reader_long_symbol(r, tbl, &length)) < 0) {
    return -1;
  }
  qkz_reader_count(r, QKZ_CLASS(length, symbol & 15));
  if (symbol & 15) {
    if (!qkz_reader_need(r, symbol & 15)) return -1;
    *value = qkz_extend(qkz_reader_take(r, symbol & 15), symbol & 15);
  }
  return symbol;
}

/* One block's AC terms, positions 1 to Se in coding order, as the library
 * decodes them: the terms whose run starts below `limit` are stored (a run
 * may carry the position past the limit, or past Se on damaged data, where
 * the natural order's spare entries catch it), the rest decoded and dropped.
 * FALSE where the library must take over. Inlined with the common
 * full-size arguments as constants, into a function of its own, where the
 * reader's fields stay in registers. */
static inline __attribute__((always_inline)) boolean qkz_sequential_ac(qkz_reader *reader, JCOEFPTR block,
                                                                       const uint32_t *fast,
                                                                       const d_derived_tbl *tbl, int limit,
                                                                       int Se, const int *natural_order) {
  qkz_reader local = *reader, *r = &local;
  boolean complete = FALSE;
  unsigned int k; /* unsigned: no widening for the table indexes */
  for (k = 1; k <= (unsigned int)Se; k++) {
    uint32_t e;
    int symbol, length, value = 0;
    if (!qkz_reader_need(r, QKZ_SYMBOL_BITS)) goto done;
    e = qkz_reader_look(r, fast);
    if (e & QKZ_ENTRY_HAS_VALUE) {
      /* The common case: a coefficient whose code and value were one look. */
      qkz_reader_drop(r, QKZ_ENTRY_LENGTH(e));
      qkz_reader_count(r, QKZ_ENTRY_CLASS(e));
      if (k < (unsigned int)limit) {
        k += QKZ_ENTRY_RUN(e);
        block[natural_order[k]] = (JCOEF)QKZ_ENTRY_VALUE(e);
      } else {
        k += QKZ_ENTRY_RUN(e);
      }
      continue;
    }
    if ((length = QKZ_ENTRY_LENGTH(e)) != 0) {
      qkz_reader_drop(r, length);
      symbol = QKZ_ENTRY_SYMBOL(e);
    } else if ((symbol = qkz_reader_long_symbol(r, tbl, &length)) < 0) {
      goto done;
    }
    qkz_reader_count(r, QKZ_CLASS(length, symbol & 15));
    if (symbol & 15) {
      if (!qkz_reader_need(r, symbol & 15)) goto done;
      value = qkz_extend(qkz_reader_take(r, symbol & 15), symbol & 15);
      if (k < (unsigned int)limit) {
        k += symbol >> 4;
        block[natural_order[k]] = (JCOEF)value;
      } else {
        k += symbol >> 4;
      }
    } else {
      if (symbol != 0xF0) break; /* end of block */
      k += 15;
    }
  }
  complete = TRUE;
done:
  *reader = local;
  return complete;
}

static __attribute__((noinline)) boolean qkz_sequential_ac_full(qkz_reader *r, JCOEFPTR block, const uint32_t *fast,
                                                               const d_derived_tbl *tbl) {
  return qkz_sequential_ac(r, block, fast, tbl, DCTSIZE2, DCTSIZE2 - 1, jpeg_natural_order);
}

/* One MCU, on copies of the library's state, committed only when the whole
 * MCU is decoded: FALSE, with the state untouched, where the library must
 * decode it (its own routine then rewrites the same coefficients). With
 * `full_blocks` (every block of the scan takes all 64 coefficients, the
 * common case, as a constant) the whole MCU is one function, the reader in
 * registers from its first block to its last. */
static inline __attribute__((always_inline)) boolean qkz_sequential_mcu_body(j_decompress_ptr cinfo,
                                                                            qkz_huff_decoder *fast,
                                                                            JBLOCKROW *MCU_data,
                                                                            boolean full_blocks) {
  huff_entropy_ptr entropy = &fast->library;
  const int Se = full_blocks ? DCTSIZE2 - 1 : cinfo->lim_Se;
  const int *natural_order = Se == DCTSIZE2 - 1 ? jpeg_natural_order : cinfo->natural_order;
  savable_state state = entropy->saved;
  qkz_reader r;
  int blkn;

  if (!qkz_reader_start(&r, cinfo, entropy)) return FALSE;
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    JCOEFPTR block = MCU_data[blkn][0];
    const int limit = full_blocks ? DCTSIZE2 : entropy->coef_limit[blkn];
    int diff = 0;

    if (!qkz_reader_need(&r, QKZ_SYMBOL_BITS)) return FALSE;
    if (qkz_symbol_and_value(&r, fast->dc_block[blkn], entropy->dc_cur_tbls[blkn], &diff) < 0) return FALSE;
    if (limit) {
      const int ci = cinfo->MCU_membership[blkn];
      /* The library's int sum, wrapping instead of overflowing on damaged data. */
      const int dc = (int)((unsigned)diff + (unsigned)state.last_dc_val[ci]);
      state.last_dc_val[ci] = dc;
      block[0] = (JCOEF)dc;
    }
    if (full_blocks) {
      if (!qkz_sequential_ac(&r, block, fast->ac_block[blkn], entropy->ac_cur_tbls[blkn], DCTSIZE2, DCTSIZE2 - 1,
                             jpeg_natural_order))
        return FALSE;
      continue;
    }
    if (Se == 0) continue;
    if (limit == DCTSIZE2 && Se == DCTSIZE2 - 1) {
      if (!qkz_sequential_ac_full(&r, block, fast->ac_block[blkn], entropy->ac_cur_tbls[blkn])) return FALSE;
    } else if (!qkz_sequential_ac(&r, block, fast->ac_block[blkn], entropy->ac_cur_tbls[blkn], limit, Se,
                                  natural_order)) {
      return FALSE;
    }
  }
  if (!qkz_reader_commit(&r, cinfo, entropy)) return FALSE;
  entropy->saved = state;
  return TRUE;
}

static __attribute__((noinline)) boolean qkz_sequential_mcu_full(j_decompress_ptr cinfo, qkz_huff_decoder *fast,
                                                                 JBLOCKROW *MCU_data) {
  return qkz_sequential_mcu_body(cinfo, fast, MCU_data, TRUE);
}

static boolean qkz_sequential_mcu(j_decompress_ptr cinfo, qkz_huff_decoder *fast, JBLOCKROW *MCU_data) {
  if (fast->full_blocks) return qkz_sequential_mcu_full(cinfo, fast, MCU_data);
  return qkz_sequential_mcu_body(cinfo, fast, MCU_data, FALSE);
}

#endif
