/* The forward-DCT manager with quantisation by reciprocal multiplication:
 * the library's own module, built here under another name for its entry
 * point, and an entry point of ours. Each component's divisor table is
 * allocated with room after it for the reciprocals; at every pass, after the
 * library has chosen the DCT and filled the divisors, components that it
 * quantises by integer division get our forward_DCT, which runs the
 * library's chosen DCT (or our exact kernel for it) and quantises with the
 * kernel. */
#define jinit_forward_dct qkz_library_jinit_forward_dct
#include "jcdctmgr.c"
#undef jinit_forward_dct

#include "kernels.h"

GLOBAL(void) jinit_forward_dct(j_compress_ptr cinfo);

/* What each component's dct_table points to: the library's divisors first,
 * as it expects them, then ours. */
typedef struct {
  divisor_table library;
  qkz_reciprocals reciprocals;
} divisors_with_reciprocals;

static qkz_reciprocals *reciprocals_of(jpeg_component_info *compptr) {
  return &((divisors_with_reciprocals *)compptr->dct_table)->reciprocals;
}

/* The library's quantisation of one coefficient, for blocks the kernel
 * leaves: sign(w) * floor((|w| + d/2) / d). */
static void quantize_by_division(const DCTELEM *workspace, const DCTELEM *divisors, JCOEFPTR out) {
  int i;
  for (i = 0; i < DCTSIZE2; i++) {
    const DCTELEM d = divisors[i];
    DCTELEM w = workspace[i];
    if (w < 0) {
      w = -w + (d >> 1);
      out[i] = (JCOEF)(w >= d ? -(w / d) : 0);
    } else {
      w += d >> 1;
      out[i] = (JCOEF)(w >= d ? w / d : 0);
    }
  }
}

#define FORWARD_DCT_WITH(quantize)                                                                                  \
  METHODDEF(void)                                                                                                   \
  forward_DCT_##quantize(j_compress_ptr cinfo, jpeg_component_info *compptr, JSAMPARRAY sample_data,                \
                         JBLOCKROW coef_blocks, JDIMENSION start_row, JDIMENSION start_col, JDIMENSION num_blocks) { \
    my_fdct_ptr fdct = (my_fdct_ptr)cinfo->fdct;                                                                    \
    forward_DCT_method_ptr do_dct = fdct->do_dct[compptr->component_index];                                         \
    const qkz_reciprocals *reciprocals = reciprocals_of(compptr);                                                   \
    DCTELEM workspace[DCTSIZE2];                                                                                    \
    JDIMENSION bi;                                                                                                  \
    sample_data += start_row;                                                                                       \
    for (bi = 0; bi < num_blocks; bi++, start_col += compptr->DCT_h_scaled_size) {                                  \
      (*do_dct)(workspace, sample_data, start_col);                                                                 \
      if (!quantize(workspace, reciprocals, coef_blocks[bi]))                                                       \
        quantize_by_division(workspace, (const DCTELEM *)compptr->dct_table, coef_blocks[bi]);                      \
    }                                                                                                               \
  }

#ifdef QKZ_KERNELS_X86
FORWARD_DCT_WITH(qkz_quantize_sse2)
FORWARD_DCT_WITH(qkz_quantize_avx2)

/* The DCT and the quantisation in one kernel over the row; a block it
 * leaves goes through the same DCT's separate kernel and the library's
 * division, and the kernel goes on after it. */
#define FORWARD_DCT_FUSED(fused, dct)                                                                              \
  METHODDEF(void)                                                                                                   \
  forward_DCT_##fused(j_compress_ptr cinfo, jpeg_component_info *compptr, JSAMPARRAY sample_data,                   \
                      JBLOCKROW coef_blocks, JDIMENSION start_row, JDIMENSION start_col, JDIMENSION num_blocks) {    \
    const qkz_reciprocals *reciprocals = reciprocals_of(compptr);                                                   \
    (void)cinfo;                                                                                                    \
    sample_data += start_row;                                                                                       \
    for (;;) {                                                                                                      \
      DCTELEM workspace[DCTSIZE2];                                                                                  \
      const JDIMENSION done = fused(sample_data, start_col, reciprocals, coef_blocks, num_blocks);                  \
      if (done == num_blocks) break;                                                                                \
      start_col += done * compptr->DCT_h_scaled_size;                                                               \
      coef_blocks += done;                                                                                          \
      dct(workspace, sample_data, start_col);                                                                       \
      quantize_by_division(workspace, (const DCTELEM *)compptr->dct_table, coef_blocks[0]);                         \
      start_col += compptr->DCT_h_scaled_size;                                                                      \
      coef_blocks++;                                                                                                \
      num_blocks -= done + 1;                                                                                       \
    }                                                                                                               \
  }

FORWARD_DCT_FUSED(qkz_fdct_quantize_islow_avx2, qkz_fdct_islow_avx2)
FORWARD_DCT_FUSED(qkz_fdct_quantize_16x16_avx2, qkz_fdct_16x16_avx2)
#endif
#ifdef QKZ_KERNELS_ARM64
FORWARD_DCT_WITH(qkz_quantize_neon)
#endif

/* Fills the reciprocals for the divisors; FALSE when one is outside the
 * range the kernel divides exactly. */
static boolean make_reciprocals(const DCTELEM *divisors, qkz_reciprocals *r) {
  int i;
  for (i = 0; i < DCTSIZE2; i++) {
    const long d = divisors[i];
    int l = 0;
    if (d < 8 || d > 65535) return FALSE;
    while ((1L << l) < d) l++;
    r->multiplier[i] = (unsigned short)((65536L * ((1L << l) - d)) / d + 1);
    r->half[i] = (unsigned short)(d >> 1);
    r->shift[i] = (unsigned short)(1 << (17 - l));
  }
  return TRUE;
}

/* Our DCT where the library chose one we have. */
static forward_DCT_method_ptr accelerated_fdct(forward_DCT_method_ptr chosen, qkz_kernel_level level) {
#ifdef QKZ_KERNELS_X86
  if (chosen == jpeg_fdct_islow) return level >= QKZ_KERNELS_AVX2 ? qkz_fdct_islow_avx2 : qkz_fdct_islow_sse2;
  if (chosen == jpeg_fdct_16x16) return level >= QKZ_KERNELS_AVX2 ? qkz_fdct_16x16_avx2 : qkz_fdct_16x16_sse2;
#elif defined(QKZ_KERNELS_ARM64)
  (void)level;
  if (chosen == jpeg_fdct_islow) return qkz_fdct_islow_neon;
  if (chosen == jpeg_fdct_16x16) return qkz_fdct_16x16_neon;
#else
  (void)level;
#endif
  return chosen;
}

METHODDEF(void) start_pass_with_kernels(j_compress_ptr cinfo) {
  const qkz_kernel_level level = qkz_kernel_level_now();
  my_fdct_ptr fdct = (my_fdct_ptr)cinfo->fdct;
  int ci;
  start_pass_fdctmgr(cinfo);
  if (level == QKZ_KERNELS_NONE) return;
  for (ci = 0; ci < cinfo->num_components; ci++) {
    jpeg_component_info *compptr = &cinfo->comp_info[ci];
    const forward_DCT_method_ptr chosen = fdct->do_dct[ci];
    if (cinfo->fdct->forward_DCT[ci] == forward_DCT) fdct->do_dct[ci] = accelerated_fdct(chosen, level);
    if (cinfo->fdct->forward_DCT[ci] != forward_DCT ||
        !make_reciprocals((const DCTELEM *)compptr->dct_table, reciprocals_of(compptr)))
      continue;
#ifdef QKZ_KERNELS_X86
    if (level < QKZ_KERNELS_AVX2)
      cinfo->fdct->forward_DCT[ci] = forward_DCT_qkz_quantize_sse2;
    else if (chosen == jpeg_fdct_islow)
      cinfo->fdct->forward_DCT[ci] = forward_DCT_qkz_fdct_quantize_islow_avx2;
    else if (chosen == jpeg_fdct_16x16)
      cinfo->fdct->forward_DCT[ci] = forward_DCT_qkz_fdct_quantize_16x16_avx2;
    else
      cinfo->fdct->forward_DCT[ci] = forward_DCT_qkz_quantize_avx2;
#elif defined(QKZ_KERNELS_ARM64)
    cinfo->fdct->forward_DCT[ci] = forward_DCT_qkz_quantize_neon;
#endif
  }
}

GLOBAL(void) jinit_forward_dct(j_compress_ptr cinfo) {
  int ci;
  qkz_library_jinit_forward_dct(cinfo);
  for (ci = 0; ci < cinfo->num_components; ci++)
    cinfo->comp_info[ci].dct_table = (*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE,
                                                                SIZEOF(divisors_with_reciprocals));
  cinfo->fdct->start_pass = start_pass_with_kernels;
}
