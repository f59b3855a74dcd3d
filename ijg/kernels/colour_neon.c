/* Colour conversion in NEON, for AArch64: the arithmetic of ycc_rgb_body.h
 * and rgb_ycc_body.h (which say why it gives the library's bytes), with
 * NEON's interleaving loads and stores splitting and joining the pixels. */
#include "kernels.h"

#ifdef QKZ_KERNELS_ARM64
#include <arm_neon.h>

/* ---- YCbCr to RGB ------------------------------------------------------- */

QKZ_INLINE int qkz_clamp255_neon(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

/* One pixel in scalars, for the tail of a row. */
QKZ_INLINE void qkz_ycc_rgb_pixel_neon(int y, int cb, int cr, JSAMPROW out) {
  const int xb = cb - 128, xr = cr - 128;
  out[RGB_RED] = (JSAMPLE)qkz_clamp255_neon(y + xr + ((26345 * xr + 32768) >> 16));
  out[RGB_GREEN] = (JSAMPLE)qkz_clamp255_neon(y - xr + ((-22553 * xb + 18734 * xr + 32768) >> 16));
  out[RGB_BLUE] = (JSAMPLE)qkz_clamp255_neon(y + 2 * xb + ((-14942 * xb + 32768) >> 16));
}

/* R, G and B of eight pixels from their Y and chroma less 128, saturated to
 * bytes. vrshrn's rounding shift is the (k x + 32768) >> 16 of the tables. */
QKZ_INLINE void qkz_ycc_rgb8(int16x8_t y, int16x8_t xb, int16x8_t xr, uint8x8_t *r, uint8x8_t *g, uint8x8_t *b) {
  const int16x4_t xb_lo = vget_low_s16(xb), xb_hi = vget_high_s16(xb);
  const int16x4_t xr_lo = vget_low_s16(xr), xr_hi = vget_high_s16(xr);
  const int16x8_t r_off = vaddq_s16(xr, vcombine_s16(vrshrn_n_s32(vmull_n_s16(xr_lo, 26345), 16),
                                                     vrshrn_n_s32(vmull_n_s16(xr_hi, 26345), 16)));
  const int16x8_t b_off = vaddq_s16(vaddq_s16(xb, xb), vcombine_s16(vrshrn_n_s32(vmull_n_s16(xb_lo, -14942), 16),
                                                                    vrshrn_n_s32(vmull_n_s16(xb_hi, -14942), 16)));
  const int16x8_t g_off = vsubq_s16(
      vcombine_s16(vrshrn_n_s32(vmlal_n_s16(vmull_n_s16(xb_lo, -22553), xr_lo, 18734), 16),
                   vrshrn_n_s32(vmlal_n_s16(vmull_n_s16(xb_hi, -22553), xr_hi, 18734), 16)),
      xr);
  *r = vqmovun_s16(vaddq_s16(y, r_off));
  *g = vqmovun_s16(vaddq_s16(y, g_off));
  *b = vqmovun_s16(vaddq_s16(y, b_off));
}

static void qkz_ycc_rgb_row_neon(const JSAMPLE *y, const JSAMPLE *cb, const JSAMPLE *cr, JSAMPROW out,
                                 JDIMENSION count) {
  const uint8x8_t centre = vdup_n_u8(128);
  JDIMENSION col = 0;
  for (; col + 16 <= count; col += 16, out += 48) {
    const uint8x16_t yv = vld1q_u8(y + col), cbv = vld1q_u8(cb + col), crv = vld1q_u8(cr + col);
    uint8x8_t r0, g0, b0, r1, g1, b1;
    uint8x16x3_t rgb;
    /* The differences from 128 wrap into the right signed 16-bit values. */
    qkz_ycc_rgb8(vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(yv))),
                 vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(cbv), centre)),
                 vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(crv), centre)), &r0, &g0, &b0);
    qkz_ycc_rgb8(vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(yv))),
                 vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(cbv), centre)),
                 vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(crv), centre)), &r1, &g1, &b1);
    rgb.val[RGB_RED] = vcombine_u8(r0, r1);
    rgb.val[RGB_GREEN] = vcombine_u8(g0, g1);
    rgb.val[RGB_BLUE] = vcombine_u8(b0, b1);
    vst3q_u8(out, rgb);
  }
  for (; col < count; col++, out += 3) qkz_ycc_rgb_pixel_neon(y[col], cb[col], cr[col], out);
}

void qkz_ycc_rgb_convert_neon(j_decompress_ptr cinfo, JSAMPIMAGE input_buf, JDIMENSION input_row,
                              JSAMPARRAY output_buf, int num_rows) {
  while (--num_rows >= 0) {
    qkz_ycc_rgb_row_neon(input_buf[0][input_row], input_buf[1][input_row], input_buf[2][input_row], *output_buf++,
                         cinfo->output_width);
    input_row++;
  }
}

/* ---- RGB to YCbCr ------------------------------------------------------- */

QKZ_INLINE void qkz_rgb_ycc_pixel_neon(const JSAMPLE *in, JSAMPLE *y, JSAMPLE *cb, JSAMPLE *cr) {
  const long r = in[RGB_RED], g = in[RGB_GREEN], b = in[RGB_BLUE];
  *y = (JSAMPLE)((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
  *cb = (JSAMPLE)((-11058 * r - 21710 * g + 32768 * b + (128L << 16) + 32767) >> 16);
  *cr = (JSAMPLE)((32768 * r - 27439 * g - 5329 * b + (128L << 16) + 32767) >> 16);
}

/* Y, Cb and Cr of four pixels. The sums are never negative and stay below
 * 2^32, so unsigned arithmetic that wraps on the way (the negative weights)
 * ends on the library's value; vaddhn adds the rounding and keeps bits
 * 16..31. */
QKZ_INLINE void qkz_rgb_ycc4(uint16x4_t r, uint16x4_t g, uint16x4_t b, uint16x4_t *y, uint16x4_t *cb,
                             uint16x4_t *cr) {
  const uint32x4_t centre = vdupq_n_u32((128u << 16) + 32767);
  *y = vaddhn_u32(vmlal_n_u16(vmlal_n_u16(vmull_n_u16(r, 19595), g, 38470), b, 7471), vdupq_n_u32(32768));
  *cb = vaddhn_u32(vmlsl_n_u16(vmlsl_n_u16(vmull_n_u16(b, 32768), r, 11058), g, 21710), centre);
  *cr = vaddhn_u32(vmlsl_n_u16(vmlsl_n_u16(vmull_n_u16(r, 32768), g, 27439), b, 5329), centre);
}

QKZ_INLINE uint8x8_t qkz_rgb_ycc_join(uint16x4_t lo, uint16x4_t hi) { return vqmovn_u16(vcombine_u16(lo, hi)); }

static void qkz_rgb_ycc_row_neon(const JSAMPLE *in, JSAMPLE *y, JSAMPLE *cb, JSAMPLE *cr, JDIMENSION count) {
  JDIMENSION col = 0;
  for (; col + 16 <= count; col += 16, in += 48) {
    const uint8x16x3_t pixels = vld3q_u8(in);
    const uint16x8_t r[2] = {vmovl_u8(vget_low_u8(pixels.val[RGB_RED])), vmovl_u8(vget_high_u8(pixels.val[RGB_RED]))};
    const uint16x8_t g[2] = {vmovl_u8(vget_low_u8(pixels.val[RGB_GREEN])),
                             vmovl_u8(vget_high_u8(pixels.val[RGB_GREEN]))};
    const uint16x8_t b[2] = {vmovl_u8(vget_low_u8(pixels.val[RGB_BLUE])), vmovl_u8(vget_high_u8(pixels.val[RGB_BLUE]))};
    uint8x8_t yv[2], cbv[2], crv[2];
    int h;
    for (h = 0; h < 2; h++) {
      uint16x4_t y0, cb0, cr0, y1, cb1, cr1;
      qkz_rgb_ycc4(vget_low_u16(r[h]), vget_low_u16(g[h]), vget_low_u16(b[h]), &y0, &cb0, &cr0);
      qkz_rgb_ycc4(vget_high_u16(r[h]), vget_high_u16(g[h]), vget_high_u16(b[h]), &y1, &cb1, &cr1);
      yv[h] = qkz_rgb_ycc_join(y0, y1);
      cbv[h] = qkz_rgb_ycc_join(cb0, cb1);
      crv[h] = qkz_rgb_ycc_join(cr0, cr1);
    }
    vst1q_u8(y + col, vcombine_u8(yv[0], yv[1]));
    vst1q_u8(cb + col, vcombine_u8(cbv[0], cbv[1]));
    vst1q_u8(cr + col, vcombine_u8(crv[0], crv[1]));
  }
  for (; col < count; col++, in += 3) qkz_rgb_ycc_pixel_neon(in, y + col, cb + col, cr + col);
}

void qkz_rgb_ycc_convert_neon(j_compress_ptr cinfo, JSAMPARRAY input_buf, JSAMPIMAGE output_buf,
                              JDIMENSION output_row, int num_rows) {
  while (--num_rows >= 0) {
    qkz_rgb_ycc_row_neon(*input_buf++, output_buf[0][output_row], output_buf[1][output_row],
                         output_buf[2][output_row], cinfo->image_width);
    output_row++;
  }
}

#endif
