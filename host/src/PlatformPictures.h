// The platform objects behind the host's GDI+, Win32 and libgd pictures, made
// and freed with the platform's own calls. On POSIX: the platform layer's GDI+
// bitmaps and bitmaps, and libgd itself. On Windows: GDI+ bitmaps over pixels
// the host allocates (GdipCreateBitmapFromScan0), DIB sections
// (CreateDIBSection), and libgd images laid out by the host from libgd's
// public structure (no libgd library is built for Windows).
#ifndef QKZHOST_SRC_PLATFORM_PICTURES_H
#define QKZHOST_SRC_PLATFORM_PICTURES_H

#include <cstdint>

// windows.h first: the system's gdiplus.h relies on what it declares.
#include <windows.h>
#include <gdiplus.h>

struct gdImageStruct;

namespace qkzhost {
namespace impl {

// A GDI+ bitmap with 32-bit pixels, straight alpha (PixelFormat32bppARGB) or
// none (PixelFormat32bppRGB), and where its pixels live.
struct GdiplusPixels {
  Gdiplus::GpBitmap *bitmap = nullptr;
  uint8_t *bits = nullptr;
  int64_t rowBytes = 0;
};
bool NewGdiplusBitmap(int32_t width, int32_t height, bool alpha, GdiplusPixels &made);
void DeleteGdiplusBitmap(const GdiplusPixels &pixels);

// A top-down bitmap of 32, 24 or 16 (5-5-5) bits a pixel, rows of the natural
// size. None when it cannot be made.
HBITMAP NewWin32Bitmap(int32_t width, int32_t height, int bitsPerPixel);
void DeleteWin32Bitmap(HBITMAP bitmap);

// A Direct2D buffer's premultiplied pixel and back, as the platform rounds.
uint32_t Premultiplied(uint32_t argb);
uint32_t Unpremultiplied(uint32_t pargb);

// A libgd image, truecolor or with a palette, every pixel 0.
gdImageStruct *NewGdImage(int32_t width, int32_t height, bool palette);
void DeleteGdImage(gdImageStruct *image);
// The palette index of that colour (libgd's 7-bit alpha), allocated when new
// and there is room, otherwise the closest; -1 when there is none.
int ResolveGdColor(gdImageStruct *image, int red, int green, int blue, int alpha);

}  // namespace impl
}  // namespace qkzhost

#endif
