// Pixel storage of the host's pictures.
//
// A picture keeps its pixels in exactly one representation, the one it was made
// in, and hands out only that one through a picture description:
//   D2D      a BGRA buffer, width * 4 bytes a row, top-down, premultiplied
//            (each colour channel times alpha / 255)
//   GdiPlus  a GDI+ bitmap of the platform layer (ARGB, straight alpha)
//   Win32    an HBITMAP of the platform layer, 32, 24 or 16 (5-5-5) bits a
//            pixel, top-down, bmWidthBytes the row size rounded to 2 bytes
//            (as GetObject reports a DIB section's), rows 4-byte aligned
//   LibGD    a libgd image, truecolor or palette (libgd's 7-bit alpha: 0 is
//            opaque, 127 transparent)
// Everything outside this file speaks canonical 0xAARRGGBB with alpha 0xFF
// opaque. A picture without an alpha channel is opaque by definition: its
// pixels read with alpha 0xFF whatever its memory holds, and writes store
// the representation's opaque value.
//
// The storage never moves once made, so the addresses handed out in a
// description stay valid until the storage is freed.
#ifndef QKZHOST_SRC_PICTURE_STORE_H
#define QKZHOST_SRC_PICTURE_STORE_H

#include <cstdint>

#include "PlatformPictures.h"
#include "PluginInterface.h"
#include "qkzhost/Host.h"

struct gdImageStruct;

namespace qkzhost {
namespace impl {

struct PictureFormat {
  PictureBackend backend = PictureBackend::D2D;
  bool alpha = false;
  int win32BitsPerPixel = 32;  // 32, 24 or 16
  bool gdPalette = false;
};

struct PixelStore {
  PictureFormat format;
  int32_t width = 0;
  int32_t height = 0;
  // The object of a GdiPlus, Win32 or LibGD picture, by format.backend.
  Gdiplus::GpBitmap *gdip = nullptr;
  HBITMAP bitmap = nullptr;
  gdImageStruct *gd = nullptr;
  // D2D, GdiPlus and Win32: the pixel memory (a D2D picture's own allocation,
  // otherwise the object's) and its row step, found once when made so that
  // pixel access asks the platform layer nothing.
  uint8_t *bits = nullptr;
  int64_t rowBytes = 0;

  bool made() const { return width > 0; }
};

// Makes the storage, filled with `argb` (converted as setPixel does). False,
// with nothing made, for a size below 1 or when memory is short.
bool MakeStore(PixelStore &store, const PictureFormat &format, int32_t width, int32_t height, uint32_t argb);
// The same without the fill, for a picture whose every row is written before
// anyone sees it: its pixels are whatever the memory held.
bool MakeUnfilledStore(PixelStore &store, const PictureFormat &format, int32_t width, int32_t height);
// Frees the representation (PlatformPictures.h)
// and leaves the store empty.
void FreeStore(PixelStore &store);

// Canonical pixel access; the coordinates must lie inside the picture.
uint32_t GetPixel(const PixelStore &store, int32_t x, int32_t y);
void SetPixel(PixelStore &store, int32_t x, int32_t y, uint32_t argb);
void FillStore(PixelStore &store, uint32_t argb);

// The description type of a representation, and what its pictureData is:
// pixel address, GpBitmap*, HBITMAP or gdImagePtr.
uint32_t DescriptionType(PictureBackend backend);
void *DescriptionData(const PixelStore &store);
int32_t DescriptionDepth(const PixelStore &store);  // bits a pixel

// libgd's 7-bit alpha and canonical 8-bit alpha.
inline int GdAlphaFromCanonical(uint32_t alpha8) { return static_cast<int>(((255 - alpha8) * 127 + 127) / 255); }
inline uint32_t CanonicalAlphaFromGd(int alpha7) {
  if (alpha7 < 0) alpha7 = 0;
  if (alpha7 > 127) alpha7 = 127;
  return static_cast<uint32_t>(((127 - alpha7) * 255 + 63) / 127);
}

}  // namespace impl
}  // namespace qkzhost

#endif
