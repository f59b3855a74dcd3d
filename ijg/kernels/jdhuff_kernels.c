/* The Huffman entropy decoder with fast paths for every kind of scan: the
 * library's own module, built here under another name for its entry point,
 * and an entry point of ours that lets it set up every scan and then puts
 * our decoder in front of the routine it chose - decode_mcu or
 * decode_mcu_sub for a sequential scan, or one of the four progressive ones.
 *
 * The fast decoders (jdhuff_sequential.h, jdhuff_progressive.h) read one MCU
 * from the bytes already in the source buffer through a 64-bit window,
 * eight bytes at a time while none is FF, with lookup tables of their own
 * built from the library's derived tables each scan (jdhuff_reader.h). They
 * work on copies of the decoder's state and commit them only when the whole
 * MCU is decoded. Whenever they meet anything the library treats specially
 * - a restart due, a marker, an FF that is not a stuffed FF 00, the end of
 * the buffered bytes, a code the tables do not hold, a symbol the library
 * warns about, data already known short - they give up without having
 * changed anything the library's routine would not change in the same way,
 * and the library decodes that MCU, so warnings, markers, suspension and
 * corrupt data are all handled where and as the library handles them. What
 * is left for the library's next MCU is the same bit position in the same
 * data. */
#define jinit_huff_decoder qkz_library_jinit_huff_decoder
#include "jdhuff.c"
#undef jinit_huff_decoder

#include <stdint.h>
#include <string.h>

#include "kernels.h"

GLOBAL(void) jinit_huff_decoder(j_decompress_ptr cinfo);

/* The library's decoder state with ours after it. The library's methods
 * find theirs at cinfo->entropy, which points here. */
typedef struct {
  huff_entropy_decoder library;
  /* The routine the library chose for this scan: it takes every MCU the
   * fast decoder gives up. */
  boolean (*library_decode)(j_decompress_ptr cinfo, JBLOCKROW *MCU_data);
  /* Lookup tables for the library's derived tables of the same number:
   * sequential DC and AC, and progressive (one set, as the library's). */
  uint32_t *dc_fast[NUM_HUFF_TBLS], *ac_fast[NUM_HUFF_TBLS], *progressive_fast[NUM_HUFF_TBLS];
  /* This scan's tables for each block of an MCU, and for an AC scan. */
  const uint32_t *dc_block[D_MAX_BLOCKS_IN_MCU], *ac_block[D_MAX_BLOCKS_IN_MCU];
  const d_derived_tbl *dc_library[D_MAX_BLOCKS_IN_MCU];
  const uint32_t *ac_scan;
  /* Every block of this sequential scan takes all 64 coefficients. */
  boolean full_blocks;
} qkz_huff_decoder;

#include "jdhuff_reader.h"
#include "jdhuff_sequential.h"
#include "jdhuff_progressive.h"

/* The lookup table standing for one of the library's derived tables, built
 * once per scan: `built` has a bit per table made this scan. */
static const uint32_t *fast_table_for(j_decompress_ptr cinfo, uint32_t **tables, d_derived_tbl *const *library,
                                      const d_derived_tbl *tbl, boolean is_dc, unsigned *built) {
  int i;
  for (i = 0; i < NUM_HUFF_TBLS; i++)
    if (library[i] == tbl) break;
  if (i == NUM_HUFF_TBLS || tbl == NULL) return NULL;
  if (!(*built & (1u << i))) {
    if (tables[i] == NULL)
      tables[i] = (uint32_t *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                          sizeof(uint32_t) << QKZ_FAST_BITS);
    qkz_build_fast_table(tables[i], tbl, is_dc);
    *built |= 1u << i;
  }
  return tables[i];
}

/* Every decoder below runs the fast path where the library would start an
 * MCU on its main path, and otherwise the library's routine. */
static inline boolean fast_path_open(j_decompress_ptr cinfo, huff_entropy_ptr entropy) {
  return !(cinfo->restart_interval && entropy->restarts_to_go == 0) && !entropy->insufficient_data &&
         cinfo->unread_marker == 0;
}

#define QKZ_FAST_DECODER(name, fast_mcu)                                                   \
  METHODDEF(boolean) name(j_decompress_ptr cinfo, JBLOCKROW *MCU_data) {                  \
    qkz_huff_decoder *fast = (qkz_huff_decoder *)cinfo->entropy;                          \
    if (fast_path_open(cinfo, &fast->library) && fast_mcu(cinfo, fast, MCU_data)) {       \
      if (cinfo->restart_interval) fast->library.restarts_to_go--;                        \
      return TRUE;                                                                        \
    }                                                                                     \
    return fast->library_decode(cinfo, MCU_data);                                         \
  }
QKZ_FAST_DECODER(decode_sequential_fast, qkz_sequential_mcu)
QKZ_FAST_DECODER(decode_dc_first_fast, qkz_dc_first_mcu)
QKZ_FAST_DECODER(decode_dc_refine_fast, qkz_dc_refine_mcu)
QKZ_FAST_DECODER(decode_ac_first_fast, qkz_ac_first_mcu)
QKZ_FAST_DECODER(decode_ac_refine_fast, qkz_ac_refine_mcu)

/* The tables of a sequential scan, block by block as the library chose them. */
static boolean prepare_sequential(j_decompress_ptr cinfo, qkz_huff_decoder *fast) {
  huff_entropy_ptr entropy = &fast->library;
  unsigned dc_built = 0, ac_built = 0;
  int blkn;
  fast->full_blocks = cinfo->lim_Se == DCTSIZE2 - 1;
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++)
    if (entropy->coef_limit[blkn] != DCTSIZE2) fast->full_blocks = FALSE;
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    fast->dc_block[blkn] =
        fast_table_for(cinfo, fast->dc_fast, entropy->dc_derived_tbls, entropy->dc_cur_tbls[blkn], TRUE, &dc_built);
    if (fast->dc_block[blkn] == NULL) return FALSE;
    if (cinfo->lim_Se) {
      fast->ac_block[blkn] = fast_table_for(cinfo, fast->ac_fast, entropy->ac_derived_tbls,
                                            entropy->ac_cur_tbls[blkn], FALSE, &ac_built);
      if (fast->ac_block[blkn] == NULL) return FALSE;
    }
  }
  return TRUE;
}

/* The tables of a progressive scan: each block's DC table for a first DC
 * scan, the one AC table for an AC scan (a DC refinement needs none). */
static boolean prepare_progressive(j_decompress_ptr cinfo, qkz_huff_decoder *fast) {
  huff_entropy_ptr entropy = &fast->library;
  unsigned built = 0;
  int blkn;
  if (cinfo->Ss) {
    fast->ac_scan =
        fast_table_for(cinfo, fast->progressive_fast, entropy->derived_tbls, entropy->ac_derived_tbl, FALSE, &built);
    return fast->ac_scan != NULL;
  }
  if (cinfo->Ah) return TRUE;
  for (blkn = 0; blkn < cinfo->blocks_in_MCU; blkn++) {
    const jpeg_component_info *compptr = cinfo->cur_comp_info[cinfo->MCU_membership[blkn]];
    const d_derived_tbl *tbl = entropy->derived_tbls[compptr->dc_tbl_no];
    fast->dc_library[blkn] = tbl;
    fast->dc_block[blkn] = fast_table_for(cinfo, fast->progressive_fast, entropy->derived_tbls, tbl, TRUE, &built);
    if (fast->dc_block[blkn] == NULL) return FALSE;
  }
  return TRUE;
}

METHODDEF(void) start_pass_with_fast_paths(j_decompress_ptr cinfo) {
  qkz_huff_decoder *fast = (qkz_huff_decoder *)cinfo->entropy;
  boolean (*chosen)(j_decompress_ptr, JBLOCKROW *);
  boolean (*ours)(j_decompress_ptr, JBLOCKROW *) = NULL;

  start_pass_huff_decoder(cinfo);
  if (qkz_kernel_level_now() == QKZ_KERNELS_NONE) return;
  chosen = cinfo->entropy->decode_mcu;
  if (chosen == decode_mcu || chosen == decode_mcu_sub) {
    if (prepare_sequential(cinfo, fast)) ours = decode_sequential_fast;
  } else if (chosen == decode_mcu_DC_first || chosen == decode_mcu_DC_refine || chosen == decode_mcu_AC_first ||
             chosen == decode_mcu_AC_refine) {
    if (prepare_progressive(cinfo, fast))
      ours = chosen == decode_mcu_DC_first    ? decode_dc_first_fast
             : chosen == decode_mcu_DC_refine ? decode_dc_refine_fast
             : chosen == decode_mcu_AC_first  ? decode_ac_first_fast
                                              : decode_ac_refine_fast;
  }
  if (ours) {
    fast->library_decode = chosen;
    cinfo->entropy->decode_mcu = ours;
  }
}

GLOBAL(void) jinit_huff_decoder(j_decompress_ptr cinfo) {
  qkz_huff_decoder *fast;
  qkz_library_jinit_huff_decoder(cinfo);
  /* The library's state moves into ours; what it allocated stays in the
   * image pool, unused, until the pool goes. */
  fast = (qkz_huff_decoder *)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE, sizeof(qkz_huff_decoder));
  memset(fast, 0, sizeof(*fast));
  fast->library = *(huff_entropy_ptr)cinfo->entropy;
  cinfo->entropy = &fast->library.pub;
  cinfo->entropy->start_pass = start_pass_with_fast_paths;
}
