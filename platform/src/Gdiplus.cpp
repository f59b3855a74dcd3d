// GDI+ bitmaps of the layer and the flat calls that lock their bits.
//
// A bitmap keeps its pixels as 32-bit ARGB values, not premultiplied, top-down,
// width * 4 bytes a row. Locking a bitmap that has an alpha channel as
// PixelFormat32bppARGB hands out those pixels in place. Every other lock hands
// out a converted copy of the locked rectangle, which the unlock converts back
// when the lock was taken for writing. A bitmap whose own format has no alpha
// channel is opaque: whatever its alpha bytes hold, it is locked with alpha
// 0xFF, and what is written back is stored opaque. Every bitmap pointer that comes in is looked
// up among the live bitmaps before it is used, so a stale or foreign pointer
// gets a status instead of a crash.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qkz_platform.h"

using Gdiplus::PixelFormat;
using Gdiplus::Status;

// One object serves as both GpImage and GpBitmap, as in GDI+, where a bitmap
// handle is also an image handle.
struct Gdiplus::GpImage {
  PixelFormat format = 0;
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  // The lock in force, if any.
  bool locked = false;
  PixelFormat lockFormat = 0;
  UINT lockMode = 0;
  GpRect lockRect{};
  std::vector<uint32_t> lockCopy;  // converted rectangle for the copying formats
};
struct Gdiplus::GpBitmap : Gdiplus::GpImage {};

// The lock record as 64-bit Windows lays it out.
static_assert(offsetof(Gdiplus::BitmapData, Scan0) == 16 && (sizeof(void *) != 8 || sizeof(Gdiplus::BitmapData) == 32),
              "BitmapData has the Windows layout");

namespace {

std::mutex gdipMutex;

std::unordered_map<const void *, GpBitmap *> &Bitmaps() {
  static auto *m = new std::unordered_map<const void *, GpBitmap *>;
  return *m;
}

// (format, mode) -> status; mode 0 refuses the format in every mode.
std::map<std::pair<PixelFormat, UINT>, Status> &Refusals() {
  static auto *m = new std::map<std::pair<PixelFormat, UINT>, Status>;
  return *m;
}

GpBitmap *Find(const void *p) {
  if (p == nullptr) return nullptr;
  auto it = Bitmaps().find(p);
  return it == Bitmaps().end() ? nullptr : it->second;
}

constexpr UINT kModeBits = Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite;

Status Refusal(PixelFormat format, UINT mode) {
  auto &r = Refusals();
  auto it = r.find({format, mode});
  if (it == r.end()) it = r.find({format, 0u});
  return it == r.end() ? Gdiplus::Ok : it->second;
}

constexpr PixelFormat kPixelFormatAlpha = 0x00040000;  // the format carries an alpha channel

bool HasAlpha(PixelFormat format) { return (format & kPixelFormatAlpha) != 0; }

// The stored pixel as the lock's format shows it.
uint32_t ToLockFormat(const GpBitmap &b, PixelFormat lock, uint32_t argb) {
  if (!HasAlpha(b.format)) return argb | 0xFF000000u;
  if (lock == PixelFormat32bppPARGB) return qkzplatform::Premultiply(argb);
  if (lock == PixelFormat32bppARGB) return argb;
  return argb | 0xFF000000u;
}

// A pixel of the lock's format as the bitmap stores it. An opaque bitmap keeps
// the colour channels as they come, which for a premultiplied value is the
// colour over black.
uint32_t FromLockFormat(const GpBitmap &b, PixelFormat lock, uint32_t value) {
  if (!HasAlpha(b.format)) return value | 0xFF000000u;
  if (lock == PixelFormat32bppPARGB) return qkzplatform::Unpremultiply(value);
  if (lock == PixelFormat32bppARGB) return value;
  return value | 0xFF000000u;
}

bool LocksInPlace(const GpBitmap &b, PixelFormat lock) {
  return lock == PixelFormat32bppARGB && HasAlpha(b.format);
}

}  // namespace

namespace qkzplatform {

uint32_t Premultiply(uint32_t argb) {
  uint32_t a = argb >> 24;
  auto scale = [a](uint32_t c) {
    uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;  // c * a / 255, rounded
  };
  return (a << 24) | (scale((argb >> 16) & 0xFF) << 16) | (scale((argb >> 8) & 0xFF) << 8) | scale(argb & 0xFF);
}

uint32_t Unpremultiply(uint32_t pargb) {
  uint32_t a = pargb >> 24;
  if (a == 0) return 0;  // no colour survives full transparency
  auto scale = [a](uint32_t c) {
    uint32_t v = (c * 255 + a / 2) / a;
    return v > 255 ? 255u : v;  // a premultiplied channel above alpha is invalid: saturate
  };
  return (a << 24) | (scale((pargb >> 16) & 0xFF) << 16) | (scale((pargb >> 8) & 0xFF) << 8) |
         scale(pargb & 0xFF);
}

namespace detail {

GpStatus WINAPI GdipBitmapLockBits(GpBitmap *bitmap, const GpRect *rect, UINT flags, PixelFormat format,
                                   Gdiplus::BitmapData *lockedData) {
  if (bitmap == nullptr || lockedData == nullptr) return Gdiplus::InvalidParameter;
  std::lock_guard<std::mutex> lock(gdipMutex);
  GpBitmap *b = Find(bitmap);
  if (b == nullptr) return Gdiplus::InvalidParameter;
  if (b->locked) return Gdiplus::WrongState;
  if (flags & ~(kModeBits | Gdiplus::ImageLockModeUserInputBuf)) return Gdiplus::InvalidParameter;
  // Caller-supplied buffers are not offered by this layer.
  if (flags & Gdiplus::ImageLockModeUserInputBuf) return Gdiplus::NotImplemented;
  UINT mode = flags & kModeBits;
  if (mode == 0) return Gdiplus::InvalidParameter;

  GpRect r{0, 0, b->width, b->height};
  if (rect != nullptr) {
    r = *rect;
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || static_cast<int64_t>(r.X) + r.Width > b->width ||
        static_cast<int64_t>(r.Y) + r.Height > b->height)
      return Gdiplus::InvalidParameter;
  }

  Status refused = Refusal(format, mode);
  if (refused != Gdiplus::Ok) return refused;

  const size_t w = static_cast<size_t>(b->width);
  if (LocksInPlace(*b, format)) {
    lockedData->Stride = b->width * 4;
    lockedData->Scan0 = b->pixels.data() + static_cast<size_t>(r.Y) * w + static_cast<size_t>(r.X);
  } else if (format == PixelFormat32bppARGB || format == PixelFormat32bppPARGB ||
             format == PixelFormat32bppRGB) {
    try {
      b->lockCopy.assign(static_cast<size_t>(r.Width) * static_cast<size_t>(r.Height), 0);
    } catch (const std::bad_alloc &) {
      return Gdiplus::OutOfMemory;
    }
    uint32_t *out = b->lockCopy.data();
    for (int y = 0; y < r.Height; ++y) {
      const uint32_t *in = b->pixels.data() + static_cast<size_t>(r.Y + y) * w + static_cast<size_t>(r.X);
      for (int x = 0; x < r.Width; ++x) *out++ = ToLockFormat(*b, format, in[x]);
    }
    lockedData->Stride = r.Width * 4;
    lockedData->Scan0 = b->lockCopy.data();
  } else {
    return Gdiplus::InvalidParameter;
  }
  lockedData->Width = static_cast<UINT>(r.Width);
  lockedData->Height = static_cast<UINT>(r.Height);
  lockedData->PixelFormat = format;
  lockedData->Reserved = 0;
  b->locked = true;
  b->lockFormat = format;
  b->lockMode = mode;
  b->lockRect = r;
  return Gdiplus::Ok;
}

GpStatus WINAPI GdipBitmapUnlockBits(GpBitmap *bitmap, Gdiplus::BitmapData *lockedData) {
  if (bitmap == nullptr || lockedData == nullptr) return Gdiplus::InvalidParameter;
  std::lock_guard<std::mutex> lock(gdipMutex);
  GpBitmap *b = Find(bitmap);
  if (b == nullptr) return Gdiplus::InvalidParameter;
  if (!b->locked) return Gdiplus::WrongState;
  if (!LocksInPlace(*b, b->lockFormat) && (b->lockMode & Gdiplus::ImageLockModeWrite)) {
    const GpRect &r = b->lockRect;
    const size_t w = static_cast<size_t>(b->width);
    const uint32_t *in = b->lockCopy.data();
    for (int y = 0; y < r.Height; ++y) {
      uint32_t *out = b->pixels.data() + static_cast<size_t>(r.Y + y) * w + static_cast<size_t>(r.X);
      for (int x = 0; x < r.Width; ++x) out[x] = FromLockFormat(*b, b->lockFormat, *in++);
    }
  }
  std::vector<uint32_t>().swap(b->lockCopy);
  b->locked = false;
  return Gdiplus::Ok;
}

GpStatus WINAPI GdipGetImagePixelFormat(GpImage *image, PixelFormat *format) {
  if (image == nullptr || format == nullptr) return Gdiplus::InvalidParameter;
  std::lock_guard<std::mutex> lock(gdipMutex);
  GpBitmap *b = Find(image);
  if (b == nullptr) return Gdiplus::InvalidParameter;
  *format = b->format;
  return Gdiplus::Ok;
}

}  // namespace detail

GpBitmap *CreateGdipBitmap(int width, int height, PixelFormat format) {
  if (width < 1 || height < 1 || width > INT_MAX / 4) return nullptr;  // the stride must fit an INT
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > SIZE_MAX / 4) return nullptr;
  GpBitmap *b = new (std::nothrow) GpBitmap;
  if (b == nullptr) return nullptr;
  try {
    b->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    b->format = format;
    b->width = width;
    b->height = height;
    std::lock_guard<std::mutex> lock(gdipMutex);
    Bitmaps().emplace(b, b);
  } catch (...) {
    delete b;
    return nullptr;
  }
  return b;
}

void DisposeGdipBitmap(GpBitmap *bitmap) {
  GpBitmap *b;
  {
    std::lock_guard<std::mutex> lock(gdipMutex);
    b = Find(bitmap);
    if (b == nullptr) return;
    Bitmaps().erase(b);
  }
  delete b;
}

uint32_t *GdipBitmapPixels(GpBitmap *bitmap, int *stride) {
  std::lock_guard<std::mutex> lock(gdipMutex);
  GpBitmap *b = Find(bitmap);
  if (stride != nullptr) *stride = b ? b->width * 4 : 0;
  return b ? b->pixels.data() : nullptr;
}

bool GdipBitmapIsLocked(GpBitmap *bitmap) {
  std::lock_guard<std::mutex> lock(gdipMutex);
  GpBitmap *b = Find(bitmap);
  return b != nullptr && b->locked;
}

void RefuseGdipLock(PixelFormat format, UINT mode, Status status) {
  std::lock_guard<std::mutex> lock(gdipMutex);
  if (status == Gdiplus::Ok)
    Refusals().erase({format, mode});
  else
    Refusals()[{format, mode}] = status;
}

void ResetGdipRefusals() {
  std::lock_guard<std::mutex> lock(gdipMutex);
  Refusals().clear();
}

}  // namespace qkzplatform
