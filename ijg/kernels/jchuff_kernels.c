/* The Huffman entropy encoder with fast paths for sequential scans, for the
 * statistics pass of optimised sequential coding and for every scan of
 * progressive images: the library's own module, built here under another
 * name for its entry point, and an entry point of ours that lets it set up
 * every pass and then puts our encode_mcu in front of the library's where it
 * chose encode_mcu_huff or encode_mcu_gather (the sequential ones) or one of
 * the progressive ones (DC or AC, first or refinement, also while they
 * gather statistics).
 *
 * The sequential fast path finds a block's nonzero AC coefficients in
 * coding order as a bit mask (with the range check the library makes on
 * each), walks the set bits, and codes each coefficient with one load from
 * a table of the value's bits and one from a table of codes laid out for
 * them, into a 64-bit accumulator that writes eight bytes at a time when
 * none of them is FF (which must be followed by a stuffed zero). Each block
 * goes straight into the destination while the most it could take fits
 * there, the rest of the MCU into a buffer of ours that is copied when it
 * fits. Whenever the
 * library must act - a restart marker due, a coefficient out of range or a
 * symbol with no code (its errors), a destination that must be emptied
 * first - it gives up having changed nothing, and the library codes that
 * MCU. The statistics pass counts the same symbols, after checking the
 * whole MCU, so that an MCU the library rejects is the library's whole. */
#define jinit_huff_encoder qkz_library_jinit_huff_encoder
#include "jchuff.c"
#undef jinit_huff_encoder

#include <stdint.h>

#include "kernels.h"
#ifdef QKZ_KERNELS_X86
#include <emmintrin.h>

#include "zigzag_masks.h"
#endif

GLOBAL(void) jinit_huff_encoder(j_compress_ptr cinfo);

/* The most one block can take: 64 codes of up to 16 bits with up to 11 bits
 * of value each, every byte possibly stuffed, and the eight bytes the
 * writer may store at once. */
#define FAST_BLOCK_BYTES (64 * 27 / 8 * 2 + 16)

/* The room a block is coded straight into the destination with: its most,
 * with the bits pending before it (up to 63, each byte possibly stuffed)
 * and the MCU's last bytes, eight stored at once, and a byte to spare, since
 * the destination must not be left full. */
#define FAST_BLOCK_ROOM (FAST_BLOCK_BYTES + 32)


/* How far ahead in a row of blocks the coder asks for them (measured: 4 to
 * 16 do about as well). */
#define FAST_PREFETCH_BLOCKS 8

/* Pending bits in a 64-bit accumulator: the newest lowest, the meaningful
 * ones the low 64 - room (bits above them are left over from earlier puts
 * and are shifted out before they could be written). Eight bytes go out at
 * once when none of them is FF, which must be followed by a stuffed zero. */
typedef struct {
  uint64_t bits;
  int room; /* 1..64 */
  JOCTET *out;
} fast_writer;

static inline void fast_write8(fast_writer *w, uint64_t eight) {
  if (((~eight - 0x0101010101010101ull) & eight & 0x8080808080808080ull) == 0) {
    const uint64_t big_endian = __builtin_bswap64(eight);
    memcpy(w->out, &big_endian, 8);
    w->out += 8;
  } else {
    int shift;
    for (shift = 56; shift >= 0; shift -= 8) {
      const JOCTET c = (JOCTET)(eight >> shift);
      *w->out++ = c;
      if (c == 0xFF) *w->out++ = 0;
    }
  }
}

/* Adds the low `size` (1..32) bits of `code`, which has no bits above them. */
static inline __attribute__((always_inline)) void fast_put(fast_writer *w, uint64_t code, int size) {
  if (size < w->room) {
    w->bits = (w->bits << size) | code;
    w->room -= size;
  } else {
    const int rest = size - w->room;
    fast_write8(w, (w->bits << w->room) | (code >> rest));
    w->bits = code;
    w->room = 64 - rest;
  }
}

/* The same for a value that may have bits above `size`. */
static inline void fast_put_low(fast_writer *w, uint64_t value, int size) {
  fast_put(w, value & ((1ull << size) - 1), size);
}

/* The number of bits in a magnitude (0 for 0). */
static inline __attribute__((always_inline)) int fast_bit_count(unsigned int magnitude) {
  return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

/* A writer on `out` holding the bits the library has pending. */
static void fast_start(fast_writer *w, const savable_state *state, JOCTET *out) {
  const int count = state->put_bits;
  w->bits = count ? ((uint64_t)state->put_buffer >> (24 - count)) & ((1u << count) - 1) : 0;
  w->room = 64 - count;
  w->out = out;
}

/* Writes out whole bytes, leaving fewer than 8 bits pending, and puts those
 * into `state`, left-justified in 24 as the library keeps them. */
static void fast_finish(fast_writer *w, savable_state *state) {
  int count = 64 - w->room;
  if (count >= 8) {
    /* The pending bits at the top; below the whole bytes no byte can be FF. */
    const uint64_t top = w->bits << w->room;
    if (((~top - 0x0101010101010101ull) & top & 0x8080808080808080ull) == 0) {
      const uint64_t big_endian = __builtin_bswap64(top);
      memcpy(w->out, &big_endian, 8);
      w->out += count >> 3;
      count &= 7;
    } else {
      while (count >= 8) {
        const JOCTET c = (JOCTET)(w->bits >> (count - 8));
        *w->out++ = c;
        if (c == 0xFF) *w->out++ = 0;
        count -= 8;
      }
    }
  }
  state->put_buffer = (INT32)((w->bits & ((1u << count) - 1)) << (24 - count));
  state->put_bits = count;
}

/* Whole bytes out to the destination, when they fit, and the bits left into
 * `state`. The library empties the destination as soon as it is full, so it
 * never leaves it with no free space; neither do we: FALSE, with nothing
 * written, when the bytes do not fit below that. */
static boolean fast_commit(j_compress_ptr cinfo, fast_writer *w, const JOCTET *local, savable_state *state) {
  size_t written;
  fast_finish(w, state);
  written = (size_t)(w->out - local);
  if (written >= cinfo->dest->free_in_buffer) return FALSE;
  MEMCOPY(cinfo->dest->next_output_byte, local, written);
  cinfo->dest->next_output_byte += written;
  cinfo->dest->free_in_buffer -= written;
  return TRUE;
}

/* The codes of one Huffman table as the sequential coder takes them: each
 * code shifted up past the n value bits that follow it, with its length
 * counting them, (code << n) << 32 | (length + n), 0 for a symbol without a
 * code. The AC symbol of a run r and n value bits is at n << 4 | r, which
 * the value's own entry (value_bits) gives with one or; the DC symbol of n
 * bits at n. Runs of 16 zeros and the end of block have no value bits.
 * Every code with its value bits fits 27 bits. */
typedef struct {
  uint64_t entry[256];
  uint64_t zrl, eob;
} fast_codes;
typedef char fast_codes_fit_32_bits[16 + (MAX_COEF_BITS + 1) <= 32 ? 1 : -1];

/* An entry's code with its room for value bits, and its length. */
#define FAST_CODE(entry) ((uint32_t)((entry) >> 32))
#define FAST_LENGTH(entry) ((int)(uint32_t)(entry))

/* The library's encoder object with what the fast paths keep per pass. The
 * library's methods see only its first member. */
typedef struct {
  huff_entropy_encoder library;
  fast_codes dc_codes[NUM_HUFF_TBLS];
  fast_codes ac_codes[NUM_HUFF_TBLS];
  /* For each AC value v the classification lets through (|v| below 2^10),
   * at v + 2^10: the bits the library codes for it << 8 | their number << 4. */
  uint32_t value_bits[2 << MAX_COEF_BITS];
} fast_entropy_encoder;

static void fast_make_value_bits(uint32_t *value_bits) {
  int v;
  for (v = -(1 << MAX_COEF_BITS) + 1; v < (1 << MAX_COEF_BITS); v++) {
    const int nbits = fast_bit_count((unsigned int)(v < 0 ? -v : v));
    value_bits[v + (1 << MAX_COEF_BITS)] = ((uint32_t)(v < 0 ? v - 1 : v) & ((1u << nbits) - 1)) << 8 | (uint32_t)nbits << 4;
  }
}

static uint64_t fast_code(const c_derived_tbl *tbl, int symbol, int nbits) {
  const int size = tbl->ehufsi[symbol];
  return size ? (uint64_t)((uint32_t)tbl->ehufco[symbol] << nbits) << 32 | (uint32_t)(size + nbits) : 0;
}

/* TRUE when an AC table has a code for every symbol of a coefficient (a
 * run of up to 15 zeros and 1 to 10 value bits), as the usual tables do: its
 * coder need not look for missing ones. */
static boolean fast_make_codes(const c_derived_tbl *tbl, boolean dc, fast_codes *codes) {
  boolean every_code = TRUE;
  int n, r;
  MEMZERO(codes, SIZEOF(fast_codes));
  if (dc) {
    for (n = 0; n <= MAX_COEF_BITS + 1; n++) codes->entry[n] = fast_code(tbl, n, n);
    return FALSE;
  }
  for (n = 1; n <= MAX_COEF_BITS; n++)
    for (r = 0; r < 16; r++) {
      codes->entry[n << 4 | r] = fast_code(tbl, r << 4 | n, n);
      if (codes->entry[n << 4 | r] == 0) every_code = FALSE;
    }
  codes->zrl = fast_code(tbl, 0xF0, 0);
  codes->eob = fast_code(tbl, 0, 0);
  return every_code;
}

/* Which AC coefficients of a block, in coding order up to Se, are not zero
 * (bit k for coefficient k), so that runs of zeros are counted rather than
 * walked; FALSE when one has more bits than the library codes (it raises
 * an error for it). The DC coefficient is left to the caller. */
static inline __attribute__((always_inline)) boolean fast_classify(const JCOEF *block, const int *natural_order,
                                                                   int Se, uint64_t *nonzero) {
  uint64_t nz = 0;
#ifdef QKZ_KERNELS_X86
  if (natural_order == jpeg_natural_order && Se == DCTSIZE2 - 1) {
    /* Two rows at a time: a byte per coefficient, a bit per byte, and the
     * rows' bits looked up in coding order. A value v is in range when
     * v + 2^10 - 1, as 16 bits without sign, is at most 2^11 - 2: what a
     * saturating subtraction of that leaves is gathered for one test. */
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16((1 << MAX_COEF_BITS) - 1);
    const __m128i limit = _mm_set1_epi16(2 * ((1 << MAX_COEF_BITS) - 1));
    __m128i wide = zero;
    int row;
    QKZ_UNROLL
    for (row = 0; row < DCTSIZE; row += 2) {
      const __m128i a = _mm_loadu_si128((const __m128i *)(block + DCTSIZE * row));
      const __m128i b = _mm_loadu_si128((const __m128i *)(block + DCTSIZE * (row + 1)));
      const unsigned bits = ~(unsigned)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
      __m128i excess = _mm_subs_epu16(_mm_add_epi16(a, bias), limit);
      /* The DC coefficient is the caller's. */
      if (row == 0) excess = _mm_and_si128(excess, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
      wide = _mm_or_si128(wide, _mm_or_si128(excess, _mm_subs_epu16(_mm_add_epi16(b, bias), limit)));
      nz |= qkz_zigzag_masks[row][bits & 0xFF] | qkz_zigzag_masks[row + 1][(bits >> 8) & 0xFF];
    }
    *nonzero = nz & ~(uint64_t)1;
    return _mm_movemask_epi8(_mm_cmpeq_epi16(wide, zero)) == 0xFFFF;
  }
#endif
  {
    unsigned int wide = 0;
    int k;
    for (k = 1; k <= Se; k++) {
      const int value = block[natural_order[k]];
      nz |= (uint64_t)(value != 0) << k;
      wide |= (unsigned int)(value + ((1 << MAX_COEF_BITS) - 1)) > (unsigned int)(2 * ((1 << MAX_COEF_BITS) - 1));
    }
    *nonzero = nz;
    return !wide;
  }
}

/* One block of a sequential scan, its AC coefficients already classified;
 * FALSE where the library would raise an error (a DC difference out of
 * range, a symbol with no code). The writer is copied into locals of its
 * own, which the compiler keeps in registers. */
static inline __attribute__((always_inline)) boolean fast_block(fast_writer *writer, const JCOEF *block,
                                                                int last_dc_val, uint64_t nonzero,
                                                                const fast_codes *dc, const fast_codes *ac,
                                                                const uint32_t *value_bits, int Se,
                                                                const int *natural_order, boolean every_code) {
  const int diff = block[0] - last_dc_val;
  const int sign = diff >> 31;
  const int nbits = fast_bit_count((unsigned int)((diff ^ sign) - sign));
  const uint64_t *codes = ac->entry;
  const uint32_t *value = value_bits + (1 << MAX_COEF_BITS);
  unsigned int last = 0;
  fast_writer w = *writer;
  uint64_t entry;
  if (nbits > MAX_COEF_BITS + 1 || (entry = dc->entry[nbits]) == 0) return FALSE;
  fast_put(&w, FAST_CODE(entry) | ((uint32_t)(diff + sign) & ((1u << nbits) - 1)), FAST_LENGTH(entry));
  while (nonzero) {
    const unsigned int k = (unsigned int)__builtin_ctzll(nonzero);
    const uint32_t bits = value[block[natural_order[k]]];
    unsigned int r = k - last - 1;
    /* Clearing the lowest bit is the one step each coefficient waits for. */
    nonzero &= nonzero - 1;
    last = k;
    if (r > 15) {
      const uint64_t zrl = ac->zrl;
      if (zrl == 0) return FALSE;
      do {
        fast_put(&w, FAST_CODE(zrl), FAST_LENGTH(zrl));
        r -= 16;
      } while (r > 15);
    }
    entry = codes[(bits & 0xFF) | r];
    if (!every_code && entry == 0) return FALSE;
    fast_put(&w, FAST_CODE(entry) | (bits >> 8), FAST_LENGTH(entry));
  }
  if (last < (unsigned int)Se) {
    entry = ac->eob;
    if (entry == 0) return FALSE;
    fast_put(&w, FAST_CODE(entry), FAST_LENGTH(entry));
  }
  *writer = w;
  return TRUE;
}

/* One MCU of a sequential scan, written straight into the destination while
 * the most the next block can take fits there, then into a buffer of ours
 * (with what the MCU has written so far) and copied when it fits. Until the MCU is committed the destination's pointers and
 * the library's state are untouched, so giving up leaves the MCU to the
 * library as if we had never started. */
static inline __attribute__((always_inline)) boolean fast_mcu(j_compress_ptr cinfo, JBLOCKROW *MCU_data,
                                                              boolean every_code) {
  fast_entropy_encoder *fast = (fast_entropy_encoder *)cinfo->entropy;
  huff_entropy_ptr entropy = &fast->library;
  const int Se = cinfo->lim_Se;
  const int *natural_order = cinfo->natural_order;
  const size_t free_in_buffer = cinfo->dest->free_in_buffer;
  boolean direct = free_in_buffer > FAST_BLOCK_ROOM;
  JOCTET local[C_MAX_BLOCKS_IN_MCU * FAST_BLOCK_BYTES + 32];
  JOCTET *start = direct ? cinfo->dest->next_output_byte : local;
  savable_state state = entropy->saved;
  fast_writer w;
  int blkn;

  fast_start(&w, &state, start);
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    const int ci = cinfo->MCU_membership[blkn];
    const jpeg_component_info *compptr = cinfo->cur_comp_info[ci];
    const JCOEF *block = MCU_data[blkn][0];
    uint64_t nonzero;
    /* In the output pass of optimised coding the blocks come from a whole
     * image's array, long out of the cache: the blocks a few MCUs on in the
     * same row are asked for now. (Asking beyond the row reads nothing.) */
    __builtin_prefetch((const void *)((uintptr_t)block + FAST_PREFETCH_BLOCKS * SIZEOF(JBLOCK)));
    __builtin_prefetch((const void *)((uintptr_t)block + FAST_PREFETCH_BLOCKS * SIZEOF(JBLOCK) + 64));
    if (direct && free_in_buffer - (size_t)(w.out - start) <= FAST_BLOCK_ROOM) {
      /* The rest of the MCU might not fit: on in our buffer. */
      const size_t written = (size_t)(w.out - start);
      MEMCOPY(local, start, written);
      start = local;
      w.out = local + written;
      direct = FALSE;
    }
    if (!fast_classify(block, natural_order, Se, &nonzero) ||
        !fast_block(&w, block, state.last_dc_val[ci], nonzero, &fast->dc_codes[compptr->dc_tbl_no],
                    &fast->ac_codes[compptr->ac_tbl_no], fast->value_bits, Se, natural_order, every_code))
      return FALSE;
    state.last_dc_val[ci] = block[0];
  }
  if (direct) {
    fast_finish(&w, &state);
    cinfo->dest->free_in_buffer -= (size_t)(w.out - start);
    cinfo->dest->next_output_byte = w.out;
  } else if (!fast_commit(cinfo, &w, local, &state)) {
    return FALSE;
  }
  entropy->saved = state;
  return TRUE;
}

/* The statistics pass of optimised sequential coding: the symbols the MCU
 * would code, counted as the library counts them. Every block is checked
 * before anything is counted, so that an MCU with a value the library
 * rejects is left to it whole (it raises the error). */
static inline __attribute__((always_inline)) boolean fast_gather(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  const uint32_t *value = ((fast_entropy_encoder *)cinfo->entropy)->value_bits + (1 << MAX_COEF_BITS);
  const int Se = cinfo->lim_Se;
  const int *natural_order = cinfo->natural_order;
  uint64_t nonzero[C_MAX_BLOCKS_IN_MCU];
  int dc_bits[C_MAX_BLOCKS_IN_MCU];
  int last_dc_val[MAX_COMPS_IN_SCAN];
  int blkn;

  MEMCOPY(last_dc_val, entropy->saved.last_dc_val, SIZEOF(last_dc_val));
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    const int ci = cinfo->MCU_membership[blkn];
    const JCOEF *block = MCU_data[blkn][0];
    const int diff = block[0] - last_dc_val[ci];
    const int sign = diff >> 31;
    dc_bits[blkn] = fast_bit_count((unsigned int)((diff ^ sign) - sign));
    if (dc_bits[blkn] > MAX_COEF_BITS + 1 || !fast_classify(block, natural_order, Se, &nonzero[blkn])) return FALSE;
    last_dc_val[ci] = block[0];
  }
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    const jpeg_component_info *compptr = cinfo->cur_comp_info[cinfo->MCU_membership[blkn]];
    const JCOEF *block = MCU_data[blkn][0];
    long *ac_counts = entropy->ac_count_ptrs[compptr->ac_tbl_no];
    uint64_t nz = nonzero[blkn];
    long runs_of_16 = 0;
    int last = 0;
    entropy->dc_count_ptrs[compptr->dc_tbl_no][dc_bits[blkn]]++;
    while (nz) {
      const int k = __builtin_ctzll(nz);
      /* The value's bit count, << 4, from its entry. */
      const unsigned int size = value[block[natural_order[k]]] & 0xF0;
      const int r = k - last - 1;
      nz &= nz - 1;
      last = k;
      /* One 16-zero run symbol for each whole 16 zeros, counted once for
       * the block rather than through memory for each coefficient. */
      runs_of_16 += r >> 4;
      ac_counts[((unsigned int)(r & 15) << 4) | size >> 4]++;
    }
    ac_counts[0xF0] += runs_of_16;
    if (last < Se) ac_counts[0]++;
  }
  MEMCOPY(entropy->saved.last_dc_val, last_dc_val, SIZEOF(last_dc_val));
  return TRUE;
}

/* Bit k of *nonzero is set where coefficient k in coding order (Ss <= k <=
 * Se) is not zero after the point transform, |c| >> Al, and bit k of *ones
 * where it is exactly 1: what the refinement and first AC scans walk. */
static inline void fast_band_masks(const JCOEF *block, const int *natural_order, int Ss, int Se, int Al,
                                   uint64_t *nonzero, uint64_t *ones) {
  const uint64_t band = (~0ull >> (63 - Se)) & (~0ull << Ss);
  uint64_t nz = 0, one = 0;
#ifdef QKZ_KERNELS_X86
  if (natural_order == jpeg_natural_order) {
    const __m128i shift = _mm_cvtsi32_si128(Al);
    const __m128i zero = _mm_setzero_si128(), unit = _mm_set1_epi16(1);
    int row;
    for (row = 0; row < DCTSIZE; row += 2) {
      __m128i a = _mm_loadu_si128((const __m128i *)(block + DCTSIZE * row));
      __m128i b = _mm_loadu_si128((const __m128i *)(block + DCTSIZE * (row + 1)));
      unsigned nzbits, onebits;
      /* |c| read as unsigned 16 bits (so -32768 gives 32768, as the library's
       * int arithmetic does), then shifted logically. */
      a = _mm_srl_epi16(_mm_max_epi16(a, _mm_sub_epi16(zero, a)), shift);
      b = _mm_srl_epi16(_mm_max_epi16(b, _mm_sub_epi16(zero, b)), shift);
      nzbits = ~(unsigned)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
      onebits = (unsigned)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, unit), _mm_cmpeq_epi16(b, unit)));
      nz |= qkz_zigzag_masks[row][nzbits & 0xFF] | qkz_zigzag_masks[row + 1][(nzbits >> 8) & 0xFF];
      one |= qkz_zigzag_masks[row][onebits & 0xFF] | qkz_zigzag_masks[row + 1][(onebits >> 8) & 0xFF];
    }
  } else
#endif
  {
    int k;
    for (k = Ss; k <= Se; k++) {
      int value = block[natural_order[k]];
      value = (value < 0 ? -value : value) >> Al;
      nz |= (uint64_t)(value != 0) << k;
      one |= (uint64_t)(value == 1) << k;
    }
  }
  *nonzero = nz & band;
  *ones = one & band;
}

/* The first AC scan of a progressive image (one component, coefficients Ss
 * to Se, point transform Al), as the library codes it: runs of zeros, an
 * end-of-band run carried across blocks, and, while gathering statistics,
 * symbol counts instead of bits. Like the sequential path it works on
 * copies and commits only a whole MCU, so anything the library must handle
 * (an error it raises, a destination to empty) is left to it. */
static boolean fast_ac_first(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  const int *natural_order = cinfo->natural_order;
  const JCOEF *block = MCU_data[0][0];
  const int Se = cinfo->Se, Al = cinfo->Al, tbl = entropy->ac_tbl_no;
  const c_derived_tbl *actbl = entropy->ac_derived_tbls[tbl];
  const boolean gather = entropy->gather_statistics;
  long *counts = entropy->ac_count_ptrs[tbl];
  unsigned int eobrun = entropy->EOBRUN;
  JOCTET local[FAST_BLOCK_BYTES + 64];
  savable_state state = entropy->saved;
  fast_writer w;
  int r = 0, k;
  /* What the block codes, collected first so that nothing is counted or
   * written for a block the library must take. */
  struct {
    short symbol;
    short nbits;
    unsigned int bits;
  } codes[3 * DCTSIZE2 + 2];
  int n = 0, i;

  {
    uint64_t nonzero, ones;
    int last = cinfo->Ss - 1;
    fast_band_masks(block, natural_order, cinfo->Ss, Se, Al, &nonzero, &ones);
    while (nonzero) {
      const int value = block[natural_order[k = __builtin_ctzll(nonzero)]];
      const int magnitude = (value < 0 ? -value : value) >> Al;
      int nbits;
      nonzero &= nonzero - 1;
      r = k - last - 1;
      last = k;
      if (eobrun > 0) {
        /* The pending end-of-band run first (no correction bits in a first
         * scan). */
        const int eob_bits = fast_bit_count(eobrun) - 1;
        if (eob_bits > 14) return FALSE;
        codes[n].symbol = (short)(eob_bits << 4);
        codes[n].nbits = (short)eob_bits;
        codes[n++].bits = eobrun;
        eobrun = 0;
      }
      while (r > 15) {
        codes[n].symbol = 0xF0;
        codes[n++].nbits = 0;
        r -= 16;
      }
      nbits = fast_bit_count((unsigned int)magnitude);
      if (nbits > MAX_COEF_BITS) return FALSE;
      codes[n].symbol = (short)((r << 4) + nbits);
      codes[n].nbits = (short)nbits;
      codes[n++].bits = (unsigned int)(value < 0 ? ~magnitude : magnitude);
    }
    r = Se - last;
  }
  if (r > 0 && ++eobrun == 0x7FFF) {
    codes[n].symbol = (short)(14 << 4);
    codes[n].nbits = 14;
    codes[n++].bits = eobrun;
    eobrun = 0;
  }

  if (gather) {
    for (i = 0; i < n; i++) counts[codes[i].symbol]++;
    entropy->EOBRUN = eobrun;
    return TRUE;
  }
  fast_start(&w, &state, local);
  for (i = 0; i < n; i++) {
    const int size = actbl->ehufsi[codes[i].symbol];
    if (size == 0) return FALSE;
    fast_put(&w, actbl->ehufco[codes[i].symbol], size);
    if (codes[i].nbits) fast_put_low(&w, codes[i].bits, codes[i].nbits);
  }
  if (!fast_commit(cinfo, &w, local, &state)) return FALSE;
  entropy->saved = state;
  entropy->EOBRUN = eobrun;
  return TRUE;
}

/* What a progressive scan's fast path codes into: symbol counts while the
 * library gathers statistics (it raises no error then), bits otherwise. */
typedef struct {
  const c_derived_tbl *tbl;
  long *counts;
  boolean gather;
  fast_writer w;
} scan_coder;

/* One symbol; FALSE where the library would find no code for it. */
static inline boolean scan_symbol(scan_coder *c, int symbol) {
  if (c->gather) {
    c->counts[symbol]++;
    return TRUE;
  }
  if (c->tbl->ehufsi[symbol] == 0) return FALSE;
  fast_put(&c->w, c->tbl->ehufco[symbol], c->tbl->ehufsi[symbol]);
  return TRUE;
}

/* The low `count` (0..64) bits of `bits`, oldest highest. */
static inline __attribute__((always_inline)) void scan_bits(scan_coder *c, uint64_t bits, int count) {
  if (c->gather) return;
  while (count > 24) {
    count -= 24;
    fast_put_low(&c->w, bits >> count, 24);
  }
  if (count) fast_put_low(&c->w, bits, count);
}

/* Correction bits the library keeps one to a char. */
static inline __attribute__((always_inline)) void scan_buffered_bits(scan_coder *c, const char *buffer, unsigned int count) {
  if (c->gather) return;
  while (count) {
    const unsigned int take = count > 24 ? 24 : count;
    uint32_t bits = 0;
    unsigned int i;
    for (i = 0; i < take; i++) bits = (bits << 1) | (uint32_t)(buffer[i] & 1);
    fast_put(&c->w, bits, (int)take);
    buffer += take;
    count -= take;
  }
}

/* A pending end-of-band run of a refinement scan: its symbol, its value
 * bits, then the correction bits its blocks left in `buffer`; the run is
 * then over. Nothing when there is no run. */
static inline boolean scan_send_run(scan_coder *c, unsigned int *eobrun, unsigned int *pending, const char *buffer) {
  int nbits;
  if (*eobrun == 0) return TRUE;
  nbits = fast_bit_count(*eobrun) - 1;
  if (!scan_symbol(c, nbits << 4)) return FALSE;
  if (nbits) scan_bits(c, *eobrun, nbits);
  scan_buffered_bits(c, buffer, *pending);
  *eobrun = *pending = 0;
  return TRUE;
}

/* Room for a refinement block's codes and the most correction bits an
 * end-of-band run can have pending, every byte possibly stuffed. */
#define FAST_REFINE_BYTES (FAST_BLOCK_BYTES + 2 * (MAX_CORR_BITS / 8) + 16)

/* An AC refinement scan (one component, Ah > 0), as the library codes it:
 * coefficients that become 1 are coded with their run of zeros, those
 * already nonzero give one correction bit each, sent after the next code;
 * the bits of blocks that end in an end-of-band run wait in the library's
 * correction buffer until that run is sent. The block's own correction
 * bits are kept here and reach the library's buffer only when the MCU is
 * committed, and the pending ones are only read, so a block given up
 * leaves the library's state as it was. */
static boolean fast_ac_refine(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  const int *natural_order = cinfo->natural_order;
  const JCOEF *block = MCU_data[0][0];
  const int Se = cinfo->Se, Al = cinfo->Al;
  unsigned int eobrun = entropy->EOBRUN, pending = entropy->BE;
  JOCTET local[FAST_REFINE_BYTES];
  savable_state state = entropy->saved;
  scan_coder c;
  uint64_t nonzero, ones, corrections = 0;
  int ncorrections = 0, eob, r = 0, last = cinfo->Ss - 1, k;

  /* The run never reaches 0x7FFF between blocks (it is sent when it does),
   * so every run sent here has the at most 14 value bits the library
   * checks for. */
  if (eobrun >= 0x7FFF) return FALSE;
  c.tbl = entropy->ac_derived_tbls[entropy->ac_tbl_no];
  c.counts = entropy->ac_count_ptrs[entropy->ac_tbl_no];
  c.gather = entropy->gather_statistics;
  if (!c.gather) fast_start(&c.w, &state, local);

  fast_band_masks(block, natural_order, cinfo->Ss, Se, Al, &nonzero, &ones);
  eob = ones ? 63 - __builtin_clzll(ones) : 0;
  while (nonzero) {
    const int value = block[natural_order[k = __builtin_ctzll(nonzero)]];
    nonzero &= nonzero - 1;
    r += k - last - 1;
    last = k;
    /* Runs of 16 zeros before a coefficient that becomes 1; after the last
     * one they fold into the end of band. */
    while (r > 15 && k <= eob) {
      if (!scan_send_run(&c, &eobrun, &pending, entropy->bit_buffer)) return FALSE;
      if (!scan_symbol(&c, 0xF0)) return FALSE;
      scan_bits(&c, corrections, ncorrections);
      corrections = 0;
      ncorrections = 0;
      r -= 16;
    }
    if (!((ones >> k) & 1)) {
      corrections = (corrections << 1) | (uint64_t)((((value < 0 ? -value : value) >> Al)) & 1);
      ncorrections++;
      continue;
    }
    if (!scan_send_run(&c, &eobrun, &pending, entropy->bit_buffer)) return FALSE;
    if (!scan_symbol(&c, (r << 4) + 1)) return FALSE;
    scan_bits(&c, value < 0 ? 0 : 1, 1);
    scan_bits(&c, corrections, ncorrections);
    corrections = 0;
    ncorrections = 0;
    r = 0;
  }
  r += Se - last;
  if (r > 0 || ncorrections > 0) {
    eobrun++;
    /* Sent at once where the library would: before the run overflows, or
     * before the next block could overflow the correction buffer. */
    if (eobrun == 0x7FFF || pending + (unsigned int)ncorrections > MAX_CORR_BITS - DCTSIZE2 + 1) {
      if (!scan_send_run(&c, &eobrun, &pending, entropy->bit_buffer)) return FALSE;
      scan_bits(&c, corrections, ncorrections);
      ncorrections = 0;
    }
  } else {
    ncorrections = 0;
  }

  if (!c.gather) {
    if (!fast_commit(cinfo, &c.w, local, &state)) return FALSE;
    entropy->saved = state;
  }
  for (k = 0; k < ncorrections; k++)
    entropy->bit_buffer[pending + k] = (char)((corrections >> (ncorrections - 1 - k)) & 1);
  entropy->BE = pending + (unsigned int)ncorrections;
  entropy->EOBRUN = eobrun;
  return TRUE;
}

/* The first DC scan of a progressive image (interleaved or not): each
 * block's point-transformed DC value less the last one of its component.
 * Every block is checked before anything is counted or written. */
static boolean fast_dc_first(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  const boolean gather = entropy->gather_statistics;
  const int Al = cinfo->Al;
  JOCTET local[C_MAX_BLOCKS_IN_MCU * 8 + 16];
  savable_state state = entropy->saved;
  int diffs[C_MAX_BLOCKS_IN_MCU], sizes[C_MAX_BLOCKS_IN_MCU];
  fast_writer w;
  int blkn;
  ISHIFT_TEMPS

  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    const int ci = cinfo->MCU_membership[blkn];
    const int value = IRIGHT_SHIFT((int)MCU_data[blkn][0][0], Al);
    const int diff = value - state.last_dc_val[ci];
    const int nbits = fast_bit_count((unsigned int)(diff < 0 ? -diff : diff));
    if (nbits > MAX_COEF_BITS + 1) return FALSE;
    if (!gather && entropy->dc_derived_tbls[cinfo->cur_comp_info[ci]->dc_tbl_no]->ehufsi[nbits] == 0) return FALSE;
    state.last_dc_val[ci] = value;
    diffs[blkn] = diff;
    sizes[blkn] = nbits;
  }
  if (gather) {
    for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++)
      entropy->dc_count_ptrs[cinfo->cur_comp_info[cinfo->MCU_membership[blkn]]->dc_tbl_no][sizes[blkn]]++;
    entropy->saved = state;
    return TRUE;
  }
  fast_start(&w, &state, local);
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    const c_derived_tbl *tbl = entropy->dc_derived_tbls[cinfo->cur_comp_info[cinfo->MCU_membership[blkn]]->dc_tbl_no];
    const int nbits = sizes[blkn], diff = diffs[blkn];
    fast_put(&w, ((uint32_t)tbl->ehufco[nbits] << nbits) | ((uint32_t)(diff < 0 ? diff - 1 : diff) & ((1u << nbits) - 1)),
             tbl->ehufsi[nbits] + nbits);
  }
  if (!fast_commit(cinfo, &w, local, &state)) return FALSE;
  entropy->saved = state;
  return TRUE;
}

/* A DC refinement scan: one bit, bit Al of each block's DC value. Nothing
 * is counted while the library gathers statistics. */
static boolean fast_dc_refine(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  JOCTET local[C_MAX_BLOCKS_IN_MCU + 16];
  savable_state state = entropy->saved;
  fast_writer w;
  uint32_t bits = 0;
  int blkn;

  if (entropy->gather_statistics) return TRUE;
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++)
    bits = (bits << 1) | ((uint32_t)(MCU_data[blkn][0][0] >> cinfo->Al) & 1);
  fast_start(&w, &state, local);
  fast_put(&w, bits, cinfo->blocks_in_MCU);
  if (!fast_commit(cinfo, &w, local, &state)) return FALSE;
  entropy->saved = state;
  return TRUE;
}

/* A fast path for one MCU, then the library's own method for it if the fast
 * path gave up; restarts due are the library's. */
static boolean fast_then_library(j_compress_ptr cinfo, JBLOCKROW *MCU_data,
                                 boolean (*fast)(j_compress_ptr, JBLOCKROW *),
                                 boolean (*library)(j_compress_ptr, JBLOCKROW *)) {
  huff_entropy_ptr entropy = (huff_entropy_ptr)cinfo->entropy;
  if (cinfo->restart_interval == 0) return fast(cinfo, MCU_data) || library(cinfo, MCU_data);
  if (entropy->restarts_to_go != 0 && fast(cinfo, MCU_data)) {
    entropy->restarts_to_go--;
    return TRUE;
  }
  return library(cinfo, MCU_data);
}

METHODDEF(boolean) encode_ac_first_with_fast_path(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  return fast_then_library(cinfo, MCU_data, fast_ac_first, encode_mcu_AC_first);
}

METHODDEF(boolean) encode_ac_refine_with_fast_path(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  return fast_then_library(cinfo, MCU_data, fast_ac_refine, encode_mcu_AC_refine);
}

METHODDEF(boolean) encode_dc_first_with_fast_path(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  return fast_then_library(cinfo, MCU_data, fast_dc_first, encode_mcu_DC_first);
}

METHODDEF(boolean) encode_dc_refine_with_fast_path(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  return fast_then_library(cinfo, MCU_data, fast_dc_refine, encode_mcu_DC_refine);
}

/* The sequential coder built twice for each processor: for tables with a
 * code for every coefficient's symbol, and for any tables. */
#define QKZ_SEQUENTIAL_CODERS(suffix, target)                                                          \
  target static boolean fast_mcu_##suffix(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {                 \
    return fast_mcu(cinfo, MCU_data, FALSE);                                                          \
  }                                                                                                   \
  target static boolean fast_mcu_every_code_##suffix(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {      \
    return fast_mcu(cinfo, MCU_data, TRUE);                                                           \
  }                                                                                                   \
  METHODDEF(boolean) encode_mcu_with_fast_path_##suffix(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {   \
    return fast_then_library(cinfo, MCU_data, fast_mcu_##suffix, encode_mcu_huff);                    \
  }                                                                                                   \
  METHODDEF(boolean) encode_mcu_every_code_##suffix(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {       \
    return fast_then_library(cinfo, MCU_data, fast_mcu_every_code_##suffix, encode_mcu_huff);         \
  }

QKZ_SEQUENTIAL_CODERS(plain, )

static boolean fast_gather_plain(j_compress_ptr cinfo, JBLOCKROW *MCU_data) { return fast_gather(cinfo, MCU_data); }

METHODDEF(boolean) encode_gather_with_fast_path(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  return fast_then_library(cinfo, MCU_data, fast_gather_plain, encode_mcu_gather);
}

#ifdef QKZ_KERNELS_X86
/* The same code built for processors with BMI2 besides AVX2: shifts by a
 * count in a register, which the coder makes for every code it adds, are
 * single instructions there. */
#define QKZ_BMI2 __attribute__((target("bmi,bmi2")))
QKZ_SEQUENTIAL_CODERS(bmi2, QKZ_BMI2)

QKZ_BMI2 static boolean fast_gather_bmi2(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  return fast_gather(cinfo, MCU_data);
}

METHODDEF(boolean) encode_gather_with_fast_path_bmi2(j_compress_ptr cinfo, JBLOCKROW *MCU_data) {
  return fast_then_library(cinfo, MCU_data, fast_gather_bmi2, encode_mcu_gather);
}
#endif

/* The sequential coder and statistics pass for this processor. */
static void choose_sequential(j_compress_ptr cinfo, qkz_kernel_level level, boolean gather, boolean every_code) {
#ifdef QKZ_KERNELS_X86
  /* Not the compiler's __builtin_cpu_supports: its survey of the processor
   * would run each time the library is loaded (kernel_level.c). */
  if (level >= QKZ_KERNELS_AVX2 && qkz_processor_has_bmi2()) {
    cinfo->entropy->encode_mcu = gather       ? encode_gather_with_fast_path_bmi2
                                 : every_code ? encode_mcu_every_code_bmi2
                                              : encode_mcu_with_fast_path_bmi2;
    return;
  }
#else
  (void)level;
#endif
  cinfo->entropy->encode_mcu = gather       ? encode_gather_with_fast_path
                               : every_code ? encode_mcu_every_code_plain
                                            : encode_mcu_with_fast_path_plain;
}

METHODDEF(void) start_pass_with_fast_path(j_compress_ptr cinfo, boolean gather_statistics) {
  fast_entropy_encoder *fast = (fast_entropy_encoder *)cinfo->entropy;
  const qkz_kernel_level level = qkz_kernel_level_now();
  start_pass_huff(cinfo, gather_statistics);
  if (level == QKZ_KERNELS_NONE) return;
  if (cinfo->entropy->encode_mcu == encode_mcu_huff) {
    /* The library has derived the scan's tables; ours come from them. */
    boolean every_code = TRUE;
    int ci;
    for (ci = 0; ci < cinfo->comps_in_scan; ci++) {
      const jpeg_component_info *compptr = cinfo->cur_comp_info[ci];
      fast_make_codes(fast->library.dc_derived_tbls[compptr->dc_tbl_no], TRUE, &fast->dc_codes[compptr->dc_tbl_no]);
      if (!fast_make_codes(fast->library.ac_derived_tbls[compptr->ac_tbl_no], FALSE,
                           &fast->ac_codes[compptr->ac_tbl_no]))
        every_code = FALSE;
    }
    choose_sequential(cinfo, level, FALSE, every_code);
  } else if (cinfo->entropy->encode_mcu == encode_mcu_gather)
    choose_sequential(cinfo, level, TRUE, FALSE);
  else if (cinfo->entropy->encode_mcu == encode_mcu_AC_first)
    cinfo->entropy->encode_mcu = encode_ac_first_with_fast_path;
  else if (cinfo->entropy->encode_mcu == encode_mcu_AC_refine)
    cinfo->entropy->encode_mcu = encode_ac_refine_with_fast_path;
  else if (cinfo->entropy->encode_mcu == encode_mcu_DC_first)
    cinfo->entropy->encode_mcu = encode_dc_first_with_fast_path;
  else if (cinfo->entropy->encode_mcu == encode_mcu_DC_refine)
    cinfo->entropy->encode_mcu = encode_dc_refine_with_fast_path;
}

/* The library's encoder object moved into a larger one of ours, which its
 * methods take for their own (it is the first member). */
GLOBAL(void) jinit_huff_encoder(j_compress_ptr cinfo) {
  fast_entropy_encoder *fast;
  qkz_library_jinit_huff_encoder(cinfo);
  fast = (fast_entropy_encoder *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                            SIZEOF(fast_entropy_encoder));
  fast->library = *(huff_entropy_ptr)cinfo->entropy;
  fast_make_value_bits(fast->value_bits);
  cinfo->entropy = &fast->library.pub;
  cinfo->entropy->start_pass = start_pass_with_fast_path;
}
