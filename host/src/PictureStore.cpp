// Pixel storage of the host's pictures: making and freeing each
// representation, and canonical 0xAARRGGBB access to its pixels.
#include "PictureStore.h"

#include <gd.h>

#include <cstdlib>
#include <cstring>

#include "qkz_platform.h"

namespace qkzhost {
namespace impl {

namespace {

// The largest number of pixels one picture may hold (4 GiB at 4 bytes a
// pixel); beyond it a picture cannot be made, as when memory is short.
constexpr int64_t kMaxPixels = int64_t(1) << 30;

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }

// The row step of a Win32 bitmap's bits: its row size raised to a multiple of
// 4, the step every reader of these bitmaps uses.
int64_t Win32Step(int64_t widthBytes) { return (widthBytes + 3) & ~int64_t{3}; }

uint8_t *Win32Pixel(const PixelStore &s, int32_t x, int32_t y) {
  int bytes = s.format.win32BitsPerPixel / 8;
  return s.win32Bits + y * s.win32RowBytes + static_cast<int64_t>(x) * bytes;
}

// What a picture without an alpha channel keeps: the colour, opaque.
uint32_t Stored(const PixelStore &s, uint32_t argb) { return s.format.alpha ? argb : (argb | kOpaque); }

}  // namespace

void CheckFormat(const PictureFormat &format) {
  if (format.backend == PictureBackend::Win32) {
    if (format.alpha) throw HostError("a Win32 bitmap has no alpha channel");
    if (format.win32BitsPerPixel != 32 && format.win32BitsPerPixel != 24 && format.win32BitsPerPixel != 16)
      throw HostError("a Win32 bitmap has 32, 24 or 16 bits a pixel, not " + std::to_string(format.win32BitsPerPixel));
    if (format.win32WidthBytes < 0) throw HostError("a negative Win32 row size");
  }
}

bool MakeStore(PixelStore &store, const PictureFormat &format, int32_t width, int32_t height, uint32_t argb) {
  FreeStore(store);
  if (width < 1 || height < 1) return false;
  if (static_cast<int64_t>(width) * height > kMaxPixels) return false;
  PixelStore s;
  s.format = format;
  switch (format.backend) {
    case PictureBackend::D2D:
      s.d2d = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(width) * height, 4));
      if (!s.d2d) return false;
      break;
    case PictureBackend::GdiPlus:
      s.gdip = qkzplatform::CreateGdipBitmap(
          width, height, format.alpha ? Gdiplus::PixelFormat32bppARGB : Gdiplus::PixelFormat32bppRGB);
      if (!s.gdip) return false;
      break;
    case PictureBackend::Win32: {
      s.bitmap = qkzplatform::CreateBitmap(width, height, format.win32BitsPerPixel, format.win32WidthBytes);
      if (!s.bitmap) return false;
      BITMAP bm;
      if (GetObjectW(s.bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm) || !bm.bmBits) {
        qkzplatform::DeleteBitmap(s.bitmap);
        return false;
      }
      s.win32Bits = static_cast<uint8_t *>(bm.bmBits);
      s.win32RowBytes = Win32Step(bm.bmWidthBytes);
      break;
    }
    case PictureBackend::LibGD:
      s.gd = format.gdPalette ? gdImageCreate(width, height) : gdImageCreateTrueColor(width, height);
      if (!s.gd) return false;
      break;
  }
  s.width = width;
  s.height = height;
  store = s;
  FillStore(store, argb);
  return true;
}

void FreeStore(PixelStore &store) {
  std::free(store.d2d);
  if (store.gdip) qkzplatform::DisposeGdipBitmap(store.gdip);
  if (store.bitmap) qkzplatform::DeleteBitmap(store.bitmap);
  if (store.gd) gdImageDestroy(store.gd);
  store = PixelStore();
}

uint32_t GetPixel(const PixelStore &s, int32_t x, int32_t y) {
  uint32_t v = 0;
  switch (s.format.backend) {
    case PictureBackend::D2D:
      std::memcpy(&v, s.d2d + (static_cast<int64_t>(y) * s.width + x) * 4, 4);
      break;
    case PictureBackend::GdiPlus: {
      int stride = 0;
      const uint8_t *base = reinterpret_cast<const uint8_t *>(qkzplatform::GdipBitmapPixels(s.gdip, &stride));
      std::memcpy(&v, base + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * 4, 4);
      break;
    }
    case PictureBackend::Win32: {
      const uint8_t *p = Win32Pixel(s, x, y);
      if (s.format.win32BitsPerPixel == 32) {
        std::memcpy(&v, p, 4);
      } else if (s.format.win32BitsPerPixel == 24) {
        v = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      } else {
        uint32_t w = p[0] | static_cast<uint32_t>(p[1]) << 8;
        v = Expand5((w >> 10) & 31) << 16 | Expand5((w >> 5) & 31) << 8 | Expand5(w & 31);
      }
      break;
    }
    case PictureBackend::LibGD: {
      gdImagePtr im = s.gd;
      int r, g, b, a;
      if (im->trueColor) {
        int c = im->tpixels[y][x];
        r = gdTrueColorGetRed(c), g = gdTrueColorGetGreen(c), b = gdTrueColorGetBlue(c), a = gdTrueColorGetAlpha(c);
      } else {
        int c = im->pixels[y][x];
        r = im->red[c], g = im->green[c], b = im->blue[c], a = im->alpha[c];
      }
      v = CanonicalAlphaFromGd(a) << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
          static_cast<uint32_t>(b);
      break;
    }
  }
  return s.format.alpha ? v : (v | kOpaque);
}

void SetPixel(PixelStore &s, int32_t x, int32_t y, uint32_t argb) {
  uint32_t v = Stored(s, argb);
  switch (s.format.backend) {
    case PictureBackend::D2D:
      std::memcpy(s.d2d + (static_cast<int64_t>(y) * s.width + x) * 4, &v, 4);
      break;
    case PictureBackend::GdiPlus: {
      int stride = 0;
      uint8_t *base = reinterpret_cast<uint8_t *>(qkzplatform::GdipBitmapPixels(s.gdip, &stride));
      std::memcpy(base + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * 4, &v, 4);
      break;
    }
    case PictureBackend::Win32: {
      uint8_t *p = Win32Pixel(s, x, y);
      if (s.format.win32BitsPerPixel == 32) {
        std::memcpy(p, &v, 4);
      } else if (s.format.win32BitsPerPixel == 24) {
        p[0] = v & 0xFF;
        p[1] = (v >> 8) & 0xFF;
        p[2] = (v >> 16) & 0xFF;
      } else {
        uint32_t w = ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31);
        p[0] = w & 0xFF;
        p[1] = (w >> 8) & 0xFF;
      }
      break;
    }
    case PictureBackend::LibGD: {
      gdImagePtr im = s.gd;
      int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF, a = GdAlphaFromCanonical(v >> 24);
      if (im->trueColor) {
        im->tpixels[y][x] = gdTrueColorAlpha(r, g, b, a);
      } else {
        // A full palette answers its closest colour.
        int c = gdImageColorResolveAlpha(im, r, g, b, a);
        if (c >= 0) im->pixels[y][x] = static_cast<unsigned char>(c);
      }
      break;
    }
  }
}

void FillStore(PixelStore &store, uint32_t argb) {
  // Every new picture is filled: the two representations of large decoded
  // pictures get a loop without per-pixel dispatch.
  if (store.format.backend == PictureBackend::D2D) {
    const uint32_t v = Stored(store, argb);
    const size_t count = static_cast<size_t>(store.width) * store.height;
    for (size_t i = 0; i < count; i++) std::memcpy(store.d2d + i * 4, &v, 4);
    return;
  }
  if (store.format.backend == PictureBackend::LibGD && store.gd && store.gd->trueColor) {
    const uint32_t v = Stored(store, argb);
    const int c = gdTrueColorAlpha((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, GdAlphaFromCanonical(v >> 24));
    for (int32_t y = 0; y < store.height; y++)
      for (int32_t x = 0; x < store.width; x++) store.gd->tpixels[y][x] = c;
    return;
  }
  for (int32_t y = 0; y < store.height; y++)
    for (int32_t x = 0; x < store.width; x++) SetPixel(store, x, y, argb);
}

uint32_t DescriptionType(PictureBackend backend) {
  switch (backend) {
    case PictureBackend::D2D: return pictureD2DPBGRAPtr;
    case PictureBackend::GdiPlus: return pictureGDIPlusBitmap;
    case PictureBackend::Win32: return pictureWin32Bitmap;
    case PictureBackend::LibGD: return pictureGDImagePtr;
  }
  return 0;
}

void *DescriptionData(const PixelStore &store) {
  switch (store.format.backend) {
    case PictureBackend::D2D: return store.d2d;
    case PictureBackend::GdiPlus: return store.gdip;
    case PictureBackend::Win32: return store.bitmap;
    case PictureBackend::LibGD: return store.gd;
  }
  return nullptr;
}

int32_t DescriptionDepth(const PixelStore &store) {
  switch (store.format.backend) {
    case PictureBackend::Win32: return store.format.win32BitsPerPixel;
    case PictureBackend::LibGD: return store.format.gdPalette ? 8 : 32;
    default: return 32;
  }
}

}  // namespace impl
}  // namespace qkzhost
