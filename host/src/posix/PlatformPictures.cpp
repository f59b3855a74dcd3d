// The picture objects on POSIX: the platform layer's GDI+ and GDI, and libgd.
#include "PlatformPictures.h"

#include <gd.h>

#include "qkz_platform.h"

namespace qkzhost {
namespace impl {

bool NewGdiplusBitmap(int32_t width, int32_t height, bool alpha, GdiplusPixels &made) {
  // Cleared first, so a failed creation leaves null pointers and a row step of 0, not values from
  // an earlier bitmap.
  made = GdiplusPixels();
  made.bitmap = qkzplatform::CreateGdipBitmap(width, height, alpha ? PixelFormat32bppARGB : PixelFormat32bppRGB);
  if (!made.bitmap) return false;
  int stride = 0;
  made.bits = reinterpret_cast<uint8_t *>(qkzplatform::GdipBitmapPixels(made.bitmap, &stride));
  made.rowBytes = stride;
  return true;
}

void DeleteGdiplusBitmap(const GdiplusPixels &pixels) {
  // Only the bitmap is released: its pixels belong to it here, so pixels.bits must not be freed
  // separately or used afterwards.
  if (pixels.bitmap) qkzplatform::DisposeGdipBitmap(pixels.bitmap);
}

HBITMAP NewWin32Bitmap(int32_t width, int32_t height, int bitsPerPixel) {
  return qkzplatform::CreateBitmap(width, height, bitsPerPixel, 0);
}

void DeleteWin32Bitmap(HBITMAP bitmap) { qkzplatform::DeleteBitmap(bitmap); }

// A full channel at half alpha shows the scaling: 0x80FF0000 becomes 0x80800000.
uint32_t Premultiplied(uint32_t argb) { return qkzplatform::Premultiply(argb); }
uint32_t Unpremultiplied(uint32_t pargb) { return qkzplatform::Unpremultiply(pargb); }

gdImageStruct *NewGdImage(int32_t width, int32_t height, bool palette) {
  return palette ? gdImageCreate(width, height) : gdImageCreateTrueColor(width, height);
}

void DeleteGdImage(gdImageStruct *image) { gdImageDestroy(image); }

int ResolveGdColor(gdImageStruct *image, int red, int green, int blue, int alpha) {
  // For a truecolor image libgd returns the packed colour instead of a palette index: opaque red
  // (255, 0, 0, alpha 0) gives 0xFF0000.
  return gdImageColorResolveAlpha(image, red, green, blue, alpha);
}

}  // namespace impl
}  // namespace qkzhost
