/* The codec's accelerated kernels: which instruction sets this processor and
 * the environment allow, and the kernels themselves. Each kernel gives exactly
 * the bytes of the library's own C routine it stands in for, for every input;
 * where it cannot prove a block safe for its narrower arithmetic it hands that
 * block to the C routine. */
#ifndef QKZ_IJG_KERNELS_H
#define QKZ_IJG_KERNELS_H

/* A module of ours that builds one of the library's under another entry
 * name has already included these (jdct.h, which has no include guard, is
 * left to the files that need it). */
#ifndef JPEG_INTERNALS
#define JPEG_INTERNALS
#endif
#include "jinclude.h"
#include "jpeglib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  QKZ_KERNELS_NONE = 0, /* the library's C code only (QKZ_JPEG_SIMD=0, or a processor we have none for) */
  QKZ_KERNELS_SSE2 = 1, /* the x86-64 floor */
  QKZ_KERNELS_AVX2 = 2,
  QKZ_KERNELS_NEON = 3  /* every AArch64 processor has it */
} qkz_kernel_level;

/* What the processor offers, lowered by QKZ_JPEG_SIMD: "0" turns every kernel
 * off, "sse2" stops at SSE2 on x86-64; anything else (or nothing) takes the
 * best. Read when a codec object starts a pass, so a changed environment
 * takes effect on the next image. */
qkz_kernel_level qkz_kernel_level_now(void);

/* Reciprocals of one component's quantisation divisors (see
 * quantize_body.h). The library's pools align to 8 bytes only, so the
 * kernels load them unaligned. The forward-DCT manager keeps room for them
 * on every processor. */
typedef struct {
  unsigned short multiplier[64];
  unsigned short half[64];
  unsigned short shift[64];
} qkz_reciprocals;

#if defined(__x86_64__) || defined(_M_X64)
#define QKZ_KERNELS_X86 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define QKZ_KERNELS_ARM64 1
#endif

#if defined(QKZ_KERNELS_X86)
/* Whether the processor has BMI2 (the Huffman encoder's shifts), asked the
 * same way as AVX2 and once; only worth asking at the AVX2 level. */
int qkz_processor_has_bmi2(void);
#endif

/* The kernels' shared helpers take their sizes and weight tables as
 * arguments; inlined at each call they become straight-line code with
 * constant weights. */
#define QKZ_INLINE static inline __attribute__((always_inline))
/* Loops over lanes and weights whose counts are constants once inlined are
 * unrolled, so that the weights become immediates and the lanes stay in
 * registers. */
#define QKZ_UNROLL _Pragma("GCC unroll 16")

/* Inverse DCTs, each the exact stand-in for the library routine of the same
 * size (jpeg_idct_islow, jpeg_idct_16x16, ...). */
#define QKZ_IDCT_KERNEL(name)                                                                         \
  void name(j_decompress_ptr cinfo, jpeg_component_info *compptr, JCOEFPTR coef_block, JSAMPARRAY output_buf, \
            JDIMENSION output_col)

#ifdef QKZ_KERNELS_X86

QKZ_IDCT_KERNEL(qkz_idct_islow_sse2);
QKZ_IDCT_KERNEL(qkz_idct_islow_avx2);
QKZ_IDCT_KERNEL(qkz_idct_16x16_sse2);
QKZ_IDCT_KERNEL(qkz_idct_16x16_avx2);
QKZ_IDCT_KERNEL(qkz_idct_16x8_sse2);
QKZ_IDCT_KERNEL(qkz_idct_16x8_avx2);
QKZ_IDCT_KERNEL(qkz_idct_8x16_sse2);
QKZ_IDCT_KERNEL(qkz_idct_8x16_avx2);

/* Forward DCTs, each the exact stand-in for the library routine of the same
 * size (jpeg_fdct_islow, jpeg_fdct_16x16); DCTELEM is int here. */
void qkz_fdct_islow_sse2(int *data, JSAMPARRAY sample_data, JDIMENSION start_col);
void qkz_fdct_islow_avx2(int *data, JSAMPARRAY sample_data, JDIMENSION start_col);
void qkz_fdct_16x16_sse2(int *data, JSAMPARRAY sample_data, JDIMENSION start_col);
void qkz_fdct_16x16_avx2(int *data, JSAMPARRAY sample_data, JDIMENSION start_col);

/* The AVX2 forward DCTs with the quantisation of qkz_quantize_avx2 fused,
 * the values never leaving the registers, for a row of num_blocks blocks
 * from start_col on: the coefficients forward_DCT makes with the library's
 * DCT of that size and its division. They return the number of blocks
 * done before one with a value too large for the quantiser (whose
 * coefficients are then to be made again), num_blocks when there is none. */
JDIMENSION qkz_fdct_quantize_islow_avx2(JSAMPARRAY sample_data, JDIMENSION start_col, const qkz_reciprocals *r,
                                        JBLOCKROW coef_blocks, JDIMENSION num_blocks);
JDIMENSION qkz_fdct_quantize_16x16_avx2(JSAMPARRAY sample_data, JDIMENSION start_col, const qkz_reciprocals *r,
                                        JBLOCKROW coef_blocks, JDIMENSION num_blocks);

/* Quantises one block of forward-DCT output (DCTELEM is int here); 0, having
 * written nothing, when a value is too large for the kernel. */
int qkz_quantize_sse2(const int *workspace, const qkz_reciprocals *r, JCOEFPTR out);
int qkz_quantize_avx2(const int *workspace, const qkz_reciprocals *r, JCOEFPTR out);

/* YCbCr (sYCC) to interleaved RGB, the library's ycc_rgb_convert. */
void qkz_ycc_rgb_convert_sse2(j_decompress_ptr cinfo, JSAMPIMAGE input_buf, JDIMENSION input_row,
                              JSAMPARRAY output_buf, int num_rows);
void qkz_ycc_rgb_convert_avx2(j_decompress_ptr cinfo, JSAMPIMAGE input_buf, JDIMENSION input_row,
                              JSAMPARRAY output_buf, int num_rows);


/* Interleaved RGB to YCbCr, the library's rgb_ycc_convert. */
void qkz_rgb_ycc_convert_sse2(j_compress_ptr cinfo, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                              JDIMENSION output_row, int num_rows);
void qkz_rgb_ycc_convert_avx2(j_compress_ptr cinfo, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                              JDIMENSION output_row, int num_rows);

#endif /* QKZ_KERNELS_X86 */

#ifdef QKZ_KERNELS_ARM64
/* The same kernels in NEON, AArch64's baseline, with the same contracts. */
QKZ_IDCT_KERNEL(qkz_idct_islow_neon);
QKZ_IDCT_KERNEL(qkz_idct_16x16_neon);
QKZ_IDCT_KERNEL(qkz_idct_16x8_neon);
QKZ_IDCT_KERNEL(qkz_idct_8x16_neon);
void qkz_fdct_islow_neon(int *data, JSAMPARRAY sample_data, JDIMENSION start_col);
void qkz_fdct_16x16_neon(int *data, JSAMPARRAY sample_data, JDIMENSION start_col);
int qkz_quantize_neon(const int *workspace, const qkz_reciprocals *r, JCOEFPTR out);
void qkz_ycc_rgb_convert_neon(j_decompress_ptr cinfo, JSAMPIMAGE input_buf, JDIMENSION input_row,
                              JSAMPARRAY output_buf, int num_rows);
void qkz_rgb_ycc_convert_neon(j_compress_ptr cinfo, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                              JDIMENSION output_row, int num_rows);
#endif

#ifdef __cplusplus
}
#endif

#endif
