// Copying of the source's comment and application markers into the file a
// lossless transform writes. Without it text comments, Exif, XMP, ICC
// profiles and vendor data of the source would be lost.
//
// Two steps: the setup tells the library which markers to keep in memory
// while it reads the source header; the copying writes what was kept into
// the destination, after the library has begun the file and before the frame
// header.
#ifndef QKZ_TRANSFORM_MARKER_COPYING_H
#define QKZ_TRANSFORM_MARKER_COPYING_H

#include <stdint.h>
#include <stdio.h>

#include "jpeglib.h"

// The copy option (the CopyOption property). Any other value acts as
// kCopyComments.
enum : int32_t {
  kCopyNone = 0,      // nothing
  kCopyComments = 1,  // COM markers
  kCopyAll = 2,       // COM and APP0 to APP15
};

// Before jpeg_read_header on `src`: keep the markers the option asks for,
// each complete (a length limit above anything a marker can hold).
void SetupMarkerCopying(j_decompress_ptr src, int32_t copyOption);

// After jpeg_write_coefficients on `dst` and before jpeg_finish_compress:
// writes every kept marker of `src` in source order, except a JFIF APP0 when
// `dst` writes its own JFIF marker and an Adobe APP14 when it writes its own
// Adobe marker. What the setup kept decides; the option is not consulted.
void CopyMarkers(j_decompress_ptr src, j_compress_ptr dst, int32_t copyOption);

#endif
