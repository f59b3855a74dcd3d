// The picture objects on Windows: GDI+ bitmaps through the flat interface over
// pixels the host owns, DIB sections from GDI, and libgd images laid out here
// from libgd's public structure, filled as gdImageCreate and
// gdImageCreateTrueColor fill theirs.
#include "PlatformPictures.h"

#include <gd.h>

#include <cstdlib>
#include <cstring>

namespace qkzhost {
namespace impl {

namespace {

// GDI+ is started once for the process and never shut down: bitmaps may be
// freed by objects that outlive any one host.
bool StartGdiplus() {
  static bool started = [] {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  return started;
}

// The rows of a libgd image, each allocated zero-filled like libgd's own.
template <typename T>
T **NewRows(int32_t width, int32_t height) {
  T **rows = static_cast<T **>(std::calloc(static_cast<size_t>(height), sizeof(T *)));
  if (!rows) return nullptr;
  for (int32_t y = 0; y < height; ++y) {
    rows[y] = static_cast<T *>(std::calloc(static_cast<size_t>(width), sizeof(T)));
    if (!rows[y]) {
      for (int32_t i = 0; i < y; ++i) std::free(rows[i]);
      std::free(rows);
      return nullptr;
    }
  }
  return rows;
}

template <typename T>
void FreeRows(T **rows, int32_t height) {
  if (!rows) return;
  for (int32_t y = 0; y < height; ++y) std::free(rows[y]);
  std::free(rows);
}

}  // namespace

bool NewGdiplusBitmap(int32_t width, int32_t height, bool alpha, GdiplusPixels &made) {
  made = GdiplusPixels();
  if (!StartGdiplus()) return false;
  const int64_t rowBytes = static_cast<int64_t>(width) * 4;
  auto *bits = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(height), static_cast<size_t>(rowBytes)));
  if (!bits) return false;
  Gdiplus::GpBitmap *bitmap = nullptr;
  if (Gdiplus::DllExports::GdipCreateBitmapFromScan0(width, height, static_cast<INT>(rowBytes),
                                                     alpha ? PixelFormat32bppARGB : PixelFormat32bppRGB, bits,
                                                     &bitmap) != Gdiplus::Ok ||
      !bitmap) {
    std::free(bits);
    return false;
  }
  made.bitmap = bitmap;
  made.bits = bits;
  made.rowBytes = rowBytes;
  return true;
}

void DeleteGdiplusBitmap(const GdiplusPixels &pixels) {
  if (pixels.bitmap) Gdiplus::DllExports::GdipDisposeImage(pixels.bitmap);
  std::free(pixels.bits);
}

HBITMAP NewWin32Bitmap(int32_t width, int32_t height, int bitsPerPixel) {
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
  info.bmiHeader.biCompression = BI_RGB;
  void *bits = nullptr;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

void DeleteWin32Bitmap(HBITMAP bitmap) {
  if (bitmap) DeleteObject(bitmap);
}

// c * a / 255 to the nearest, and back with saturation: the rounding the
// host's Direct2D buffers have on every platform.
uint32_t Premultiplied(uint32_t argb) {
  const uint32_t a = argb >> 24;
  auto scale = [a](uint32_t c) {
    const uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
  };
  return (a << 24) | (scale((argb >> 16) & 0xFF) << 16) | (scale((argb >> 8) & 0xFF) << 8) | scale(argb & 0xFF);
}

uint32_t Unpremultiplied(uint32_t pargb) {
  const uint32_t a = pargb >> 24;
  if (a == 0) return 0;
  auto scale = [a](uint32_t c) {
    const uint32_t v = (c * 255 + a / 2) / a;
    return v > 255 ? 255u : v;
  };
  return (a << 24) | (scale((pargb >> 16) & 0xFF) << 16) | (scale((pargb >> 8) & 0xFF) << 8) | scale(pargb & 0xFF);
}

gdImageStruct *NewGdImage(int32_t width, int32_t height, bool palette) {
  auto *image = static_cast<gdImageStruct *>(std::calloc(1, sizeof(gdImageStruct)));
  if (!image) return nullptr;
  image->sx = width;
  image->sy = height;
  image->transparent = -1;
  image->thick = 1;
  image->cx2 = width - 1;
  image->cy2 = height - 1;
  image->res_x = image->res_y = GD_RESOLUTION;
  if (palette) {
    image->pixels = NewRows<unsigned char>(width, height);
    for (int i = 0; i < gdMaxColors; ++i) image->open[i] = 1;
  } else {
    image->trueColor = 1;
    image->alphaBlendingFlag = 1;
    image->tpixels = NewRows<int>(width, height);
  }
  if (!image->pixels && !image->tpixels) {
    std::free(image);
    return nullptr;
  }
  return image;
}

void DeleteGdImage(gdImageStruct *image) {
  if (!image) return;
  FreeRows(image->pixels, image->sy);
  FreeRows(image->tpixels, image->sy);
  std::free(image);
}

int ResolveGdColor(gdImageStruct *image, int red, int green, int blue, int alpha) {
  if (!image || image->trueColor) return -1;
  int closest = -1;
  long closestDistance = 0;
  for (int c = 0; c < image->colorsTotal; ++c) {
    if (image->open[c]) continue;
    const long dr = image->red[c] - red, dg = image->green[c] - green, db = image->blue[c] - blue,
               da = image->alpha[c] - alpha;
    const long distance = dr * dr + dg * dg + db * db + da * da;
    if (distance == 0) return c;
    if (closest < 0 || distance < closestDistance) {
      closest = c;
      closestDistance = distance;
    }
  }
  // A new entry: the first open one, else one past the last.
  int slot = -1;
  for (int c = 0; c < image->colorsTotal; ++c)
    if (image->open[c]) {
      slot = c;
      break;
    }
  if (slot < 0 && image->colorsTotal < gdMaxColors) slot = image->colorsTotal++;
  if (slot < 0) return closest;
  image->red[slot] = red;
  image->green[slot] = green;
  image->blue[slot] = blue;
  image->alpha[slot] = alpha;
  image->open[slot] = 0;
  return slot;
}

}  // namespace impl
}  // namespace qkzhost
