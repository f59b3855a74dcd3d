// Marker copying for the lossless transforms.
//
// Like the rest of the transformation, this calls the built-in library
// directly and not through the current JPEGAPI table: the codec objects of a
// transformation are always the built-in library's, and a foreign table's
// functions would not know their layout.
#include "transform/MarkerCopying.h"

#include <string.h>

namespace {

// More than any marker can hold (at most 65533 data bytes), so every kept
// marker is complete.
constexpr unsigned int kMarkerLengthLimit = 65535;

constexpr int kCommentMarker = JPEG_COM;   // 0xFE
constexpr int kFirstAppMarker = JPEG_APP0;  // 0xE0
constexpr int kAppMarkerCount = 16;         // APP0 to APP15
constexpr int kAdobeMarker = JPEG_APP0 + 14;

// Whether the marker's data begin with `prefix` (its `length` bytes).
bool DataBeginWith(const jpeg_marker_struct *marker, const char *prefix, unsigned int length) {
  return marker->data != nullptr && marker->data_length >= length && memcmp(marker->data, prefix, length) == 0;
}

}  // namespace

void SetupMarkerCopying(j_decompress_ptr src, int32_t copyOption) {
  if (copyOption != kCopyNone) {
    jpeg_save_markers(src, kCommentMarker, kMarkerLengthLimit);
  }
  if (copyOption == kCopyAll) {
    for (int i = 0; i < kAppMarkerCount; i++) {
      jpeg_save_markers(src, kFirstAppMarker + i, kMarkerLengthLimit);
    }
  }
}

void CopyMarkers(j_decompress_ptr src, j_compress_ptr dst, int32_t copyOption) {
  (void)copyOption;
  for (jpeg_saved_marker_ptr marker = src->marker_list; marker != nullptr; marker = marker->next) {
    // The library has written its own JFIF or Adobe marker already when it
    // began the file; a second one from the source would contradict it.
    // "JFIF" counts with its terminating zero, five bytes.
    if (dst->write_JFIF_header && marker->marker == JPEG_APP0 && DataBeginWith(marker, "JFIF", 5)) {
      continue;
    }
    if (dst->write_Adobe_marker && marker->marker == kAdobeMarker && DataBeginWith(marker, "Adobe", 5)) {
      continue;
    }
    jpeg_write_marker(dst, marker->marker, marker->data, marker->data_length);
  }
}
