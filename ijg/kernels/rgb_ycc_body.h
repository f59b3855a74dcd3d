/* RGB to YCbCr for the library's rgb_ycc_convert, giving its exact bytes.
 * Included by one file per instruction set (QKZ_KERNEL names the function);
 * the AVX2 one defines QKZ_HAVE_PSHUFB and splits the pixels into planes with
 * byte shuffles.
 *
 * The library's tables (SCALEBITS 16) sum to
 *   Y  = (19595 R + 38470 G + 7471 B + 32768) >> 16
 *   Cb = (-11058 R - 21710 G + 32768 B + (128 << 16) + 32767) >> 16
 *   Cr = (32768 R - 27439 G - 5329 B + (128 << 16) + 32767) >> 16
 * (FIX(0.299), FIX(0.587), FIX(0.114), FIX(0.168735892), FIX(0.331264108),
 * FIX(0.5), FIX(0.418687589), FIX(0.081312411)), every sum exact in 32 bits
 * and never negative, as the library relies on. The kernels compute the
 * same floors with 16-bit weights, two multiply-adds per value on the
 * pairs (R,G) and (B,2):
 *   Y  = G + floor((19595 R - 27066 G + 7471 B + 32768) / 65536)
 *        (38470 G = 65536 G - 27066 G, and 65536 G leaves the floor whole),
 *   Cb = 128 - floor((11058 R + 21710 G - 32768 B + 32768) / 65536)
 *   Cr = 128 - floor((-32768 R + 27439 G + 5329 B + 32768) / 65536)
 *        (floor(x / m) = -floor((m - 1 - x) / m) for the library's x less
 *        its 128 << 16, 32767 + 65536 - 1 - 32767 making the 32768). */
#include "vector_ops.h"
#ifdef QKZ_HAVE_PSHUFB
#include <tmmintrin.h>
#endif

#ifndef QKZ_RGB_YCC_SHARED
#define QKZ_RGB_YCC_SHARED

QKZ_INLINE qkz_v qkz_pair(short a, short b) {
  return QKZ_V(set1_epi32)((int)(((unsigned)(unsigned short)b << 16) | (unsigned short)a));
}

/* floor(sum / 65536) for four pixels' pairs (R,G) and (B,2) as 16-bit lanes. */
QKZ_INLINE qkz_v qkz_ycc_floor(qkz_v rg, qkz_v b2, short r, short g, short b) {
  return QKZ_V(srai_epi32)(QKZ_V(add_epi32)(QKZ_V(madd_epi16)(rg, qkz_pair(r, g)), QKZ_V(madd_epi16)(b2, qkz_pair(b, 16384))),
                           16);
}

/* Pixels 0-15 of each 128-bit half, given as the bytes R,G of pixels 0-7
 * (rg_low) and 8-15 (rg_high) and the bytes B, into Y, Cb and Cr. */
QKZ_INLINE void qkz_rgb_ycc_pairs(qkz_v rg_low, qkz_v rg_high, qkz_v b, qkz_v *y, qkz_v *cb, qkz_v *cr) {
  const qkz_v zero = QKZ_V_ZERO(), centre = QKZ_V(set1_epi16)(128);
  const qkz_v b2_low = QKZ_V(unpacklo_epi8)(b, QKZ_V(set1_epi8)(2)), b2_high = QKZ_V(unpackhi_epi8)(b, QKZ_V(set1_epi8)(2));
  qkz_v y_words[2], cb_words[2], cr_words[2];
  int half;
  QKZ_UNROLL
  for (half = 0; half < 2; half++) {
    const qkz_v rg_bytes = half ? rg_high : rg_low, b2_bytes = half ? b2_high : b2_low;
    const qkz_v rg0 = QKZ_V(unpacklo_epi8)(rg_bytes, zero), rg1 = QKZ_V(unpackhi_epi8)(rg_bytes, zero);
    const qkz_v b20 = QKZ_V(unpacklo_epi8)(b2_bytes, zero), b21 = QKZ_V(unpackhi_epi8)(b2_bytes, zero);
    y_words[half] = QKZ_V(add_epi16)(QKZ_V(srli_epi16)(rg_bytes, 8),
                                     QKZ_V(packs_epi32)(qkz_ycc_floor(rg0, b20, 19595, -27066, 7471),
                                                        qkz_ycc_floor(rg1, b21, 19595, -27066, 7471)));
    cb_words[half] = QKZ_V(sub_epi16)(centre, QKZ_V(packs_epi32)(qkz_ycc_floor(rg0, b20, 11058, 21710, -32768),
                                                                 qkz_ycc_floor(rg1, b21, 11058, 21710, -32768)));
    cr_words[half] = QKZ_V(sub_epi16)(centre, QKZ_V(packs_epi32)(qkz_ycc_floor(rg0, b20, -32768, 27439, 5329),
                                                                 qkz_ycc_floor(rg1, b21, -32768, 27439, 5329)));
  }
  *y = QKZ_V(packus_epi16)(y_words[0], y_words[1]);
  *cb = QKZ_V(packus_epi16)(cb_words[0], cb_words[1]);
  *cr = QKZ_V(packus_epi16)(cr_words[0], cr_words[1]);
}

QKZ_INLINE void qkz_rgb_ycc_pixel(const JSAMPLE *in, JSAMPLE *y, JSAMPLE *cb, JSAMPLE *cr) {
  const long r = in[RGB_RED], g = in[RGB_GREEN], b = in[RGB_BLUE];
  *y = (JSAMPLE)((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  *cb = (JSAMPLE)((-11058 * r - 21710 * g + 32768 * b + (128L << 16) + 32767) >> 16);
  *cr = (JSAMPLE)((32768 * r - 27439 * g - 5329 * b + (128L << 16) + 32767) >> 16);
}

#endif /* QKZ_RGB_YCC_SHARED */

static void QKZ_KERNEL(qkz_rgb_ycc_row)(const JSAMPLE *in, JSAMPLE *y, JSAMPLE *cb, JSAMPLE *cr, JDIMENSION count) {
  JDIMENSION col = 0;
  for (; col + QKZ_V_BYTES <= count; col += QKZ_V_BYTES, in += 3 * QKZ_V_BYTES) {
    qkz_v rg_low, rg_high, b, y_bytes, cb_bytes, cr_bytes;
#ifdef QKZ_HAVE_PSHUFB
    /* Each 128-bit half holds its own 16 pixels, whose byte 3p + c (R, G, B:
     * this build's RGB_RED 0, RGB_GREEN 1, RGB_BLUE 2) is in chunk
     * (3p + c) / 16: the bytes R,G of pixels 0-7 come from chunks 0 and 1,
     * of pixels 8-15 from 1 and 2, the bytes B from all three; -128 picks
     * zero. */
    static const signed char masks[7][16] = {
        {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, -128, -128, -128, -128, -128},
        {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0, 2, 3, 5, 6},
        {8, 9, 11, 12, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
        {-128, -128, -128, -128, -128, -128, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14},
        {2, 5, 8, 11, 14, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128},
        {-128, -128, -128, -128, -128, 1, 4, 7, 10, 13, -128, -128, -128, -128, -128, -128},
        {-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0, 3, 6, 9, 12, 15}};
#define QKZ_PICK(chunk, m) _mm256_shuffle_epi8(chunk, _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)masks[m])))
    __m256i chunk[3];
    int j;
    QKZ_UNROLL
    for (j = 0; j < 3; j++)
      chunk[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(in + 16 * j))),
                                         _mm_loadu_si128((const __m128i *)(in + 48 + 16 * j)), 1);
    rg_low = _mm256_or_si256(QKZ_PICK(chunk[0], 0), QKZ_PICK(chunk[1], 1));
    rg_high = _mm256_or_si256(QKZ_PICK(chunk[1], 2), QKZ_PICK(chunk[2], 3));
    b = _mm256_or_si256(_mm256_or_si256(QKZ_PICK(chunk[0], 4), QKZ_PICK(chunk[1], 5)), QKZ_PICK(chunk[2], 6));
#undef QKZ_PICK
#else
    JSAMPLE split[3][QKZ_V_BYTES];
    int i;
    for (i = 0; i < QKZ_V_BYTES; i++) {
      split[0][i] = in[3 * i + RGB_RED];
      split[1][i] = in[3 * i + RGB_GREEN];
      split[2][i] = in[3 * i + RGB_BLUE];
    }
    {
      const qkz_v r = QKZ_V_LOAD(split[0]), g = QKZ_V_LOAD(split[1]);
      rg_low = QKZ_V(unpacklo_epi8)(r, g);
      rg_high = QKZ_V(unpackhi_epi8)(r, g);
      b = QKZ_V_LOAD(split[2]);
    }
#endif
    qkz_rgb_ycc_pairs(rg_low, rg_high, b, &y_bytes, &cb_bytes, &cr_bytes);
    QKZ_V_STORE(y + col, y_bytes);
    QKZ_V_STORE(cb + col, cb_bytes);
    QKZ_V_STORE(cr + col, cr_bytes);
  }
  for (; col < count; col++, in += 3) qkz_rgb_ycc_pixel(in, y + col, cb + col, cr + col);
}

void QKZ_KERNEL(qkz_rgb_ycc_convert)(j_compress_ptr cinfo, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                                     JDIMENSION output_row, int num_rows) {
  while (--num_rows >= 0) {
    QKZ_KERNEL(qkz_rgb_ycc_row)(*input_buf++, output_buf[0][output_row], output_buf[1][output_row],
                                output_buf[2][output_row], cinfo->image_width);
    output_row++;
  }
}
