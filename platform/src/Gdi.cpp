// GDI bitmaps of the layer (HBITMAP) and GetObjectW.
//
// The layer keeps the bits and reports the row size it was given. Readers of
// Win32 bitmaps step through rows at the row size raised to a multiple of 4
// (the alignment of device-independent bitmaps), so the bits are allocated with
// that many bytes a row: a reader that rounds up, and one that does not, both
// stay inside the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "qkz_platform.h"

struct HBITMAP__ {
  BITMAP bm;
};

// The record as 64-bit Windows lays it out: four 32-bit LONGs, two WORDs, the
// bits' address.
static_assert(sizeof(LONG) == 4 && offsetof(BITMAP, bmBitsPixel) == 18, "BITMAP fields have Windows widths");
static_assert(sizeof(void *) != 8 || sizeof(BITMAP) == 32, "BITMAP has the 64-bit Windows size");

namespace {

std::mutex gdiMutex;

std::unordered_set<const void *> &Objects() {
  static auto *s = new std::unordered_set<const void *>;
  return *s;
}

}  // namespace

extern "C" int WINAPI GetObjectW(HANDLE object, int bufferSize, LPVOID buffer) {
  if (object == nullptr) return 0;
  std::lock_guard<std::mutex> lock(gdiMutex);
  if (Objects().count(object) == 0) return 0;
  // As on Windows, no buffer asks for the size the description needs.
  if (buffer == nullptr) return static_cast<int>(sizeof(BITMAP));
  if (bufferSize < static_cast<int>(sizeof(BITMAP))) return 0;
  memcpy(buffer, &static_cast<HBITMAP__ *>(object)->bm, sizeof(BITMAP));
  return static_cast<int>(sizeof(BITMAP));
}

namespace qkzplatform {

HBITMAP CreateBitmap(int width, int height, int bitsPerPixel, int widthBytes) {
  if (width < 1 || height < 1) return nullptr;
  if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
  const int64_t natural = (static_cast<int64_t>(width) * bitsPerPixel + 7) / 8;
  int64_t rowBytes = widthBytes == 0 ? natural + (natural & 1) : widthBytes;
  if (rowBytes < natural || rowBytes > INT32_MAX) return nullptr;  // rows would overlap, or no LONG holds it
  const uint64_t allocatedRow = (static_cast<uint64_t>(rowBytes) + 3) & ~uint64_t{3};
  if (allocatedRow > SIZE_MAX / static_cast<uint64_t>(height)) return nullptr;

  void *bits = calloc(1, static_cast<size_t>(allocatedRow * static_cast<uint64_t>(height)));
  if (bits == nullptr) return nullptr;
  HBITMAP__ *h = static_cast<HBITMAP__ *>(calloc(1, sizeof(HBITMAP__)));
  if (h == nullptr) {
    free(bits);
    return nullptr;
  }
  h->bm.bmType = 0;
  h->bm.bmWidth = width;
  h->bm.bmHeight = height;
  h->bm.bmWidthBytes = static_cast<LONG>(rowBytes);
  h->bm.bmPlanes = 1;
  h->bm.bmBitsPixel = static_cast<WORD>(bitsPerPixel);
  h->bm.bmBits = bits;
  try {
    std::lock_guard<std::mutex> lock(gdiMutex);
    Objects().insert(h);
  } catch (...) {
    free(bits);
    free(h);
    return nullptr;
  }
  return h;
}

void DeleteBitmap(HBITMAP bitmap) {
  {
    std::lock_guard<std::mutex> lock(gdiMutex);
    if (bitmap == nullptr || Objects().erase(bitmap) == 0) return;
  }
  free(bitmap->bm.bmBits);
  free(bitmap);
}

}  // namespace qkzplatform
