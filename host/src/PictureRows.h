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

}  // namespace impl
}  // namespace qkzhost

#endif
