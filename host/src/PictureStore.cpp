// Pixel storage of the host's pictures: making and freeing each
// representation, and canonical 0xAARRGGBB access to its pixels.
#include "PictureStore.h"

#include <gd.h>

#include <cstdlib>
#include <cstring>

#include "LargeMemory.h"
#include "PlatformPictures.h"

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

// The bytes one pixel takes in its row.
size_t PixelBytes(const PixelStore &s) {
  switch (s.format.backend) {
    case PictureBackend::Win32: return static_cast<size_t>(s.format.win32BitsPerPixel / 8);
    case PictureBackend::LibGD: return s.gd->trueColor ? sizeof(int) : 1;
    default: return 4;
  }
}

uint8_t *Row(const PixelStore &s, int32_t y) {
  if (s.format.backend == PictureBackend::LibGD)
    return s.gd->trueColor ? reinterpret_cast<uint8_t *>(s.gd->tpixels[y]) : s.gd->pixels[y];
  return s.bits + y * s.rowBytes;
}

// What a picture keeps of a canonical colour: without an alpha channel the
// colour, opaque; a Direct2D buffer with one, the colour premultiplied.
uint32_t Stored(const PixelStore &s, uint32_t argb) {
  if (!s.format.alpha) return argb | kOpaque;
  return s.format.backend == PictureBackend::D2D ? Premultiplied(argb) : argb;
}

}  // namespace

bool MakeStore(PixelStore &store, const PictureFormat &format, int32_t width, int32_t height, uint32_t argb) {
  if (!MakeUnfilledStore(store, format, width, height)) return false;
  // A Direct2D buffer comes zeroed: a colour stored as zero (transparent
  // black) is there already.
  if (format.backend != PictureBackend::D2D || Stored(store, argb) != 0) FillStore(store, argb);
  return true;
}

bool MakeUnfilledStore(PixelStore &store, const PictureFormat &format, int32_t width, int32_t height) {
  FreeStore(store);
  if (width < 1 || height < 1) return false;
  if (static_cast<int64_t>(width) * height > kMaxPixels) return false;
  PixelStore s;
  s.format = format;
  switch (format.backend) {
    case PictureBackend::D2D:
      s.bits = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(width) * height, 4));
      if (!s.bits) return false;
      AdviseHugePages(s.bits, static_cast<size_t>(width) * height * 4);
      s.rowBytes = static_cast<int64_t>(width) * 4;
      break;
    case PictureBackend::GdiPlus: {
      GdiplusPixels made;
      if (!NewGdiplusBitmap(width, height, format.alpha, made)) return false;
      s.gdip = made.bitmap;
      s.bits = made.bits;
      s.rowBytes = made.rowBytes;
      break;
    }
    case PictureBackend::Win32: {
      s.bitmap = NewWin32Bitmap(width, height, format.win32BitsPerPixel);
      if (!s.bitmap) return false;
      BITMAP bm;
      if (GetObjectW(s.bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm) || !bm.bmBits) {
        DeleteWin32Bitmap(s.bitmap);
        return false;
      }
      s.bits = static_cast<uint8_t *>(bm.bmBits);
      s.rowBytes = Win32Step(bm.bmWidthBytes);
      break;
    }
    case PictureBackend::LibGD:
      s.gd = NewGdImage(width, height, format.gdPalette);
      if (!s.gd) return false;
      break;
  }
  s.width = width;
  s.height = height;
  store = s;
  return true;
}

void FreeStore(PixelStore &store) {
  if (store.format.backend == PictureBackend::D2D) std::free(store.bits);  // the other bits go with their object
  if (store.gdip) DeleteGdiplusBitmap({store.gdip, store.bits, store.rowBytes});
  if (store.bitmap) DeleteWin32Bitmap(store.bitmap);
  if (store.gd) DeleteGdImage(store.gd);
  store = PixelStore();
}

uint32_t GetPixel(const PixelStore &s, int32_t x, int32_t y) {
  uint32_t v = 0;
  if (s.format.backend == PictureBackend::LibGD) {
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
  } else {
    const size_t bytes = PixelBytes(s);
    const uint8_t *p = Row(s, y) + static_cast<size_t>(x) * bytes;
    switch (bytes) {
      case 4: std::memcpy(&v, p, 4); break;
      case 3: v = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0]; break;
      default: {  // 5-5-5
        uint32_t w = p[0] | static_cast<uint32_t>(p[1]) << 8;
        v = Expand5((w >> 10) & 31) << 16 | Expand5((w >> 5) & 31) << 8 | Expand5(w & 31);
      }
    }
  }
  if (!s.format.alpha) return v | kOpaque;
  return s.format.backend == PictureBackend::D2D ? Unpremultiplied(v) : v;
}

void SetPixel(PixelStore &s, int32_t x, int32_t y, uint32_t argb) {
  uint32_t v = Stored(s, argb);
  if (s.format.backend == PictureBackend::LibGD) {
    gdImagePtr im = s.gd;
    int r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF, a = GdAlphaFromCanonical(v >> 24);
    if (im->trueColor) {
      im->tpixels[y][x] = gdTrueColorAlpha(r, g, b, a);
    } else {
      // A full palette answers its closest colour.
      int c = ResolveGdColor(im, r, g, b, a);
      if (c >= 0) im->pixels[y][x] = static_cast<unsigned char>(c);
    }
    return;
  }
  const size_t bytes = PixelBytes(s);
  uint8_t *p = Row(s, y) + static_cast<size_t>(x) * bytes;
  switch (bytes) {
    case 4: std::memcpy(p, &v, 4); break;
    case 3:
      p[0] = v & 0xFF;
      p[1] = (v >> 8) & 0xFF;
      p[2] = (v >> 16) & 0xFF;
      break;
    default: {  // 5-5-5
      uint32_t w = ((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31);
      p[0] = w & 0xFF;
      p[1] = (w >> 8) & 0xFF;
    }
  }
}

void FillStore(PixelStore &store, uint32_t argb) {
  // Every new picture is filled: one pixel is converted, the rest of the first
  // row copies its bytes and every other row copies the first. A colour whose
  // bytes are all alike (white, transparent black) sets the whole buffer of a
  // Direct2D picture at once, its rows being contiguous.
  if (!store.made()) return;
  SetPixel(store, 0, 0, argb);
  const size_t bytes = PixelBytes(store);
  uint8_t *first = Row(store, 0);
  if (store.format.backend == PictureBackend::D2D && first[1] == first[0] && first[2] == first[0] &&
      first[3] == first[0]) {
    std::memset(first, first[0], static_cast<size_t>(store.width) * store.height * 4);
    return;
  }
  for (int32_t x = 1; x < store.width; x++) std::memcpy(first + x * bytes, first, bytes);
  for (int32_t y = 1; y < store.height; y++) std::memcpy(Row(store, y), first, bytes * store.width);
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
    case PictureBackend::D2D: return store.bits;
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
