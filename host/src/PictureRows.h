// Row-wise canonical access to a picture's pixel storage, for the host's own
// programs: the tool and the tests move whole rows instead of paying a checked
// call for every pixel. The coordinates must lie inside the picture; each
// function handles `store.width` pixels of row y.
#ifndef QKZHOST_SRC_PICTURE_ROWS_H
#define QKZHOST_SRC_PICTURE_ROWS_H

#include <cstdint>

#include "PictureStore.h"

namespace qkzhost {
namespace impl {

// 0xAARRGGBB values, as GetPixel and SetPixel give and take them.
void ReadRow(const PixelStore &store, int32_t y, uint32_t *argb);
void WriteRow(PixelStore &store, int32_t y, const uint32_t *argb);
// Three bytes a pixel, red first: alpha dropped on reading, opaque on writing.
void ReadRowRGB(const PixelStore &store, int32_t y, uint8_t *rgb);
void WriteRowRGB(PixelStore &store, int32_t y, const uint8_t *rgb);
// Whether WriteRowRGB sets every byte of a row of a picture of this format,
// so that a picture written whole that way needs no fill first (the other
// formats keep more than the colour: a palette, an alpha channel, padding).
bool WriteRowRGBCoversRow(const PictureFormat &format);

}  // namespace impl
}  // namespace qkzhost

#endif
