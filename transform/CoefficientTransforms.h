// The planning and driving of a lossless transform on the level of DCT
// coefficients. Three steps, at fixed points of the library sequence:
//
//   jpeg_read_header(src)
//   RequestTransformWorkspace(src, request)       geometry, trimming, workspace
//   srcArrays = jpeg_read_coefficients(src)
//   jpeg_copy_critical_parameters(src, dst)
//   arrays = AdjustTransformParameters(src, dst, srcArrays, request)
//   jpeg_write_coefficients(dst, arrays)
//   ExecuteTransform(src, dst, srcArrays, request)  the block operations
//   jpeg_finish_compress(dst), then jpeg_finish_decompress(src)
//
// The workspace arrays live in the source's image pool, so the source may be
// finished only after the destination. Every coefficient is only moved,
// transposed within its block or negated: the transform loses nothing.
#ifndef QKZ_TRANSFORM_COEFFICIENT_TRANSFORMS_H
#define QKZ_TRANSFORM_COEFFICIENT_TRANSFORMS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "jpeglib.h"

enum TransformKind : int32_t {
  kTransformNone = 0,
  kTransformMirrorHorizontal = 1,
  kTransformMirrorVertical = 2,
  kTransformTranspose = 3,   // across the upper-left to lower-right diagonal
  kTransformTransverse = 4,  // across the upper-right to lower-left diagonal
  kTransformRotate90 = 5,    // clockwise
  kTransformRotate180 = 6,
  kTransformRotate270 = 7,   // clockwise
};

// Transpose, transverse and the quarter turns: the destination's width is the
// source's height and the other way round.
bool IsTransposingKind(TransformKind kind);

struct TransformRequest {
  TransformKind kind;
  bool trim;            // drop the partial iMCUs the kind cannot move correctly
  bool forceGrayscale;  // write the luminance component only
  // Computed by RequestTransformWorkspace:
  int32_t componentCount;        // components the transform processes
  jvirt_barray_ptr *workspace;   // one array per processed component, or none
  JDIMENSION outputWidth;        // destination size in pixels
  JDIMENSION outputHeight;
  int32_t iMCUSampleWidth;       // destination iMCU size in pixels
  int32_t iMCUSampleHeight;
};

// After jpeg_read_header and before jpeg_read_coefficients on `src`: decides
// the destination geometry, trims, and requests the workspace arrays from the
// source's memory manager. Answers true.
bool RequestTransformWorkspace(j_decompress_ptr src, TransformRequest *request);

// After jpeg_copy_critical_parameters: turns `dst` into grayscale if asked
// (an unsuitable source ends in the library's error exit with "Unsupported
// color conversion request"), sets its size, transposes its parameters for the
// transposing kinds and corrects the image size in a leading Exif block.
// Answers the arrays to give jpeg_write_coefficients.
jvirt_barray_ptr *AdjustTransformParameters(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                                            TransformRequest *request);

// After jpeg_write_coefficients: fills the arrays AdjustTransformParameters
// answered (in place for the horizontal mirror, nothing for kind none).
void ExecuteTransform(j_decompress_ptr src, j_compress_ptr dst, jvirt_barray_ptr *srcArrays,
                      const TransformRequest *request);

// Rewrites the pixel X and Y dimension entries of the Exif directory in the
// TIFF structure `tiff` of `length` bytes (an Exif APP1's data after its
// 6-byte "Exif\0\0" header) as 32-bit values `width` and `height`, in the
// structure's byte order. Only the low 16 bits of each size are kept (a JPEG
// image is never larger). Stops without change at the first check that fails;
// never reads or writes outside `length` bytes. Answers whether the Exif
// directory was reached.
bool UpdateExifImageSize(uint8_t *tiff, size_t length, JDIMENSION width, JDIMENSION height);

#endif
