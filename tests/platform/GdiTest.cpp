// GDI+ bitmaps through the flat calls (reached as the plug-in reaches them,
// through LoadLibraryA and GetProcAddress) and GDI bitmaps through GetObjectW.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "qkz_platform.h"

namespace {

using namespace Gdiplus;

// GetProcAddress answers a generic function pointer; the caller knows the
// entry's real type.
template <class Proc>
Proc EntryAs(FARPROC entry) {
  // The cast goes through void * and is unchecked: naming a Proc that does not match the entry
  // still compiles, and calling the result is undefined behaviour. Keep each entry name paired
  // with its own type.
  return reinterpret_cast<Proc>(reinterpret_cast<void *>(entry));
}

// Each test gets a fresh 3 by 2 ARGB bitmap. px_ points at the bitmap's own storage, so a test can
// compare what a lock hands out with what is really stored. Pixel (x, y) is px_[y * 3 + x], so
// px_[3] starts the second row.
class GdipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE g = LoadLibraryA("Gdiplus");
    ASSERT_NE(g, nullptr);
    lock_ = EntryAs<GdipBitmapLockBitsProc>(GetProcAddress(g, "GdipBitmapLockBits"));
    unlock_ = EntryAs<GdipBitmapUnlockBitsProc>(GetProcAddress(g, "GdipBitmapUnlockBits"));
    format_ = EntryAs<GdipGetImagePixelFormatProc>(GetProcAddress(g, "GdipGetImagePixelFormat"));
    // A fatal failure in SetUp skips the test body, so no test calls through a null entry.
    ASSERT_TRUE(lock_ && unlock_ && format_);
    bmp_ = qkzplatform::CreateGdipBitmap(3, 2, PixelFormat32bppARGB);
    ASSERT_NE(bmp_, nullptr);
    px_ = qkzplatform::GdipBitmapPixels(bmp_, &stride_);
    ASSERT_NE(px_, nullptr);
    // The alphas are picked to differ: opaque, half and fully transparent in row 0, then 0x40,
    // 0xC0 and 1 in row 1. The transparent pixel still carries white, which shows whether a
    // conversion keeps its colour.
    const uint32_t init[6] = {0xFF102030, 0x80FF4020, 0x00FFFFFF, 0x40808080, 0xC0123456, 0x01FFFFFF};
    // One flat copy fills both rows because a row is exactly 3 * 4 = 12 bytes, without padding.
    // Another width or row size would need a copy for each row.
    memcpy(px_, init, sizeof init);
  }
  void TearDown() override {
    // Refusals are set without naming a bitmap, so they outlive this one. Clearing them here keeps
    // a test that stops early from making locks fail in the next test.
    qkzplatform::ResetGdipRefusals();
    qkzplatform::DisposeGdipBitmap(bmp_);
  }

  GdipBitmapLockBitsProc lock_ = nullptr;
  GdipBitmapUnlockBitsProc unlock_ = nullptr;
  GdipGetImagePixelFormatProc format_ = nullptr;
  // TearDown runs even when SetUp stopped early, so this must start as null and not as an
  // indeterminate pointer.
  GpBitmap *bmp_ = nullptr;
  uint32_t *px_ = nullptr;
  int stride_ = 0;
};

TEST_F(GdipTest, ArgbLockHandsOutThePixelsInPlace) {
  EXPECT_EQ(stride_, 12);
  BitmapData d{};
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
  EXPECT_TRUE(qkzplatform::GdipBitmapIsLocked(bmp_));
  EXPECT_EQ(d.Width, 3u);
  EXPECT_EQ(d.Height, 2u);
  EXPECT_EQ(d.Stride, 12);
  EXPECT_EQ(d.PixelFormat, PixelFormat32bppARGB);
  EXPECT_EQ(d.Scan0, px_);
  // Index 4 is pixel (1, 1). The write goes straight into the bitmap's storage, since a lock in
  // the bitmap's own format makes no copy.
  static_cast<uint32_t *>(d.Scan0)[4] = 0x11223344;
  ASSERT_EQ(unlock_(bmp_, &d), Ok);
  EXPECT_FALSE(qkzplatform::GdipBitmapIsLocked(bmp_));
  EXPECT_EQ(px_[4], 0x11223344u);
}

TEST_F(GdipTest, RectangleLocksAndBadRectangles) {
  // The fields are X, Y, Width, Height: two pixels from (1, 1), which are px_[4] and px_[5].
  GpRect r{1, 1, 2, 1};
  BitmapData d{};
  ASSERT_EQ(lock_(bmp_, &r, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
  EXPECT_EQ(d.Scan0, px_ + 4);
  EXPECT_EQ(d.Width, 2u);
  EXPECT_EQ(d.Height, 1u);
  // An in-place lock keeps the whole bitmap's row size, 12, although the rectangle is just 8 bytes
  // wide. Callers must step rows by Stride and not by Width * 4.
  EXPECT_EQ(d.Stride, 12);
  ASSERT_EQ(unlock_(bmp_, &d), Ok);

  // A premultiplied rectangle is a copy of just that rectangle.
  ASSERT_EQ(lock_(bmp_, &r, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppPARGB, &d), Ok);
  EXPECT_EQ(d.Stride, 8);
  uint32_t *copy = static_cast<uint32_t *>(d.Scan0);
  // With alpha 0xC0 = 192: 18 * 192 / 255 = 13.6 gives 0x0E, 52 gives 39.2 or 0x27, and 86 gives
  // 64.8 or 0x41.
  EXPECT_EQ(copy[0], 0xC00E2741u);  // 0xC0123456 premultiplied
  // The second pixel of the copy is (2, 1), so unlocking must bring it back to px_[5].
  copy[1] = 0xFF000000;
  ASSERT_EQ(unlock_(bmp_, &d), Ok);
  EXPECT_EQ(px_[5], 0xFF000000u);
  EXPECT_EQ(px_[3], 0x40808080u);  // outside the rectangle: untouched
  EXPECT_EQ(px_[2], 0x00FFFFFFu);

  // The bitmap is 3 by 2, so {2, 0, 2, 1} ends at column 4 and {0, 1, 1, 2} at row 3. Empty
  // rectangles are refused too. In the last one X + Width exceeds the int range; a sum wrapped to
  // -2 would slip past a plain upper-bound test.
  const GpRect bad[] = {{-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, 4, 1}, {2, 0, 2, 1},
                        {0, 0, 0, 1},  {0, 0, 1, 0},  {0, 1, 1, 2}, {INT_MAX, 0, INT_MAX, 1}};
  for (const GpRect &b : bad) {
    EXPECT_EQ(lock_(bmp_, &b, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter)
        << b.X << "," << b.Y << " " << b.Width << "x" << b.Height;
    EXPECT_FALSE(qkzplatform::GdipBitmapIsLocked(bmp_));
  }
}

TEST_F(GdipTest, PremultipliedReadLockIsACopyThatIsNotWrittenBack) {
  BitmapData d{};
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
  EXPECT_EQ(d.PixelFormat, PixelFormat32bppPARGB);
  EXPECT_EQ(d.Stride, 12);
  ASSERT_NE(d.Scan0, px_);
  uint32_t *c = static_cast<uint32_t *>(d.Scan0);
  // colour * alpha / 255, rounded
  EXPECT_EQ(c[0], 0xFF102030u);
  // With alpha 128, 255 becomes 128, 64 becomes 32.1 or 0x20, and 32 becomes 16.1 or 0x10.
  EXPECT_EQ(c[1], 0x80802010u);
  EXPECT_EQ(c[2], 0x00000000u);
  EXPECT_EQ(c[3], 0x40202020u);
  // Alpha 1 scales white to 255 * 1 / 255 = 1 in each channel.
  EXPECT_EQ(c[5], 0x01010101u);
  // The lock asked for reading alone, so this change stays in the copy and is dropped at the
  // unlock.
  c[0] = 0;
  ASSERT_EQ(unlock_(bmp_, &d), Ok);
  EXPECT_EQ(px_[0], 0xFF102030u);
}

TEST_F(GdipTest, PremultipliedWriteLockRoundTrips) {
  BitmapData d{};
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppPARGB, &d), Ok);
  uint32_t *c = static_cast<uint32_t *>(d.Scan0);
  // Unlocking divides the colour by alpha again: 64 * 255 / 128 = 127.5 rounds up to 0x80, 32
  // gives 63.75 or 0x40, and 16 gives 31.9 or 0x20.
  c[3] = 0x80402010;  // written premultiplied
  // 255 * 255 / 64 is about 1016, which must be clamped to 255 and not cut to its low byte.
  c[4] = 0x40FFFFFF;  // invalid (channels above alpha): saturates
  ASSERT_EQ(unlock_(bmp_, &d), Ok);
  EXPECT_EQ(px_[0], 0xFF102030u);  // opaque: exact
  // The test did not write this pixel. Unlocking converts the whole locked area back, so white
  // with alpha 0 returns as plain zero.
  EXPECT_EQ(px_[2], 0x00000000u);  // transparent: no colour survives
  EXPECT_EQ(px_[3], 0x80804020u);
  EXPECT_EQ(px_[4], 0x40FFFFFFu);
  // Half transparency and more survive within one step a channel.
  const uint32_t was = 0x80FF4020;
  // Compares the four bytes one by one. Premultiplying rounds by at most half a step, and dividing
  // by an alpha of 128 about doubles that, so one step is the limit. At lower alphas the loss can
  // be larger.
  for (int shift = 0; shift < 32; shift += 8) {
    int a = (px_[1] >> shift) & 0xFF, b = (was >> shift) & 0xFF;
    EXPECT_LE(abs(a - b), 1) << shift;
  }
}

TEST_F(GdipTest, Rgb32LockIsOpaque) {
  BitmapData d{};
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppRGB, &d), Ok);
  uint32_t *c = static_cast<uint32_t *>(d.Scan0);
  // This format replaces alpha with 0xFF and leaves the colour unscaled, unlike the premultiplied
  // lock.
  EXPECT_EQ(c[1], 0xFFFF4020u);
  EXPECT_EQ(c[2], 0xFFFFFFFFu);
  c[3] = 0x00ABCDEF;
  ASSERT_EQ(unlock_(bmp_, &d), Ok);
  EXPECT_EQ(px_[3], 0xFFABCDEFu);
  // Pixel 1 was not written, yet its alpha of 0x80 is gone: a writing lock in this format stores
  // the whole area opaque.
  EXPECT_EQ(px_[1], 0xFFFF4020u);
}

TEST_F(GdipTest, UnsupportedRequestsAreInvalidParameters) {
  // In order: a format that bitmaps can have but locks cannot, no format, a mode that neither
  // reads nor writes, and a valid mode with an unknown bit added.
  struct Case {
    UINT mode;
    PixelFormat format;
  } cases[] = {{ImageLockModeRead, PixelFormat24bppRGB},
               {ImageLockModeRead, 0},
               {0, PixelFormat32bppARGB},
               {ImageLockModeRead | 0x100, PixelFormat32bppARGB}};
  for (const Case &c : cases) {
    BitmapData d{};
    EXPECT_EQ(lock_(bmp_, nullptr, c.mode, c.format, &d), InvalidParameter) << c.mode << " " << c.format;
    EXPECT_FALSE(qkzplatform::GdipBitmapIsLocked(bmp_));
  }
  EXPECT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, nullptr), InvalidParameter);
  BitmapData d{};
  // A non-null pointer of the right type is not enough. The handle itself must be recognised, and
  // unlocking answers InvalidParameter for it, not WrongState.
  int notABitmap[16] = {};
  EXPECT_EQ(lock_(reinterpret_cast<GpBitmap *>(notABitmap), nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d),
            InvalidParameter);
  EXPECT_EQ(lock_(nullptr, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
  EXPECT_EQ(unlock_(reinterpret_cast<GpBitmap *>(notABitmap), &d), InvalidParameter);
}

TEST_F(GdipTest, LockStateIsEnforced) {
  BitmapData d{}, d2{};
  EXPECT_EQ(unlock_(bmp_, &d), WrongState);  // not locked
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
  // A bitmap takes one lock at a time, even when both just read and whether or not the formats
  // match.
  EXPECT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d2), WrongState);
  EXPECT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &d2), WrongState);
  ASSERT_EQ(unlock_(bmp_, &d), Ok);
  EXPECT_EQ(unlock_(bmp_, &d), WrongState);  // twice
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeWrite, PixelFormat32bppARGB, &d2), Ok);
  EXPECT_EQ(unlock_(bmp_, &d2), Ok);
}

TEST_F(GdipTest, RefusalsByFormatAndMode) {
  BitmapData d{};
  // The plug-in's order of tries: PARGB, then ARGB, then ARGB read-write.
  qkzplatform::RefuseGdipLock(PixelFormat32bppPARGB, 0, InvalidParameter);
  // The mode is compared as a whole, not bit by bit: the read-write lock below also contains the
  // read bit and still succeeds. Mode 0, used for PARGB above, matches every mode.
  qkzplatform::RefuseGdipLock(PixelFormat32bppARGB, ImageLockModeRead, InvalidParameter);
  EXPECT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &d), InvalidParameter);
  EXPECT_EQ(lock_(bmp_, nullptr, ImageLockModeWrite, PixelFormat32bppPARGB, &d), InvalidParameter);  // any mode
  EXPECT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), InvalidParameter);
  EXPECT_FALSE(qkzplatform::GdipBitmapIsLocked(bmp_));
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &d), Ok);
  ASSERT_EQ(unlock_(bmp_, &d), Ok);

  // Other statuses come back as given; Ok lifts a refusal.
  qkzplatform::RefuseGdipLock(PixelFormat32bppARGB, ImageLockModeRead, GenericError);
  // The same format and mode were refused with another status before; the later call replaces it.
  EXPECT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), GenericError);
  qkzplatform::RefuseGdipLock(PixelFormat32bppARGB, ImageLockModeRead, Ok);
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
  ASSERT_EQ(unlock_(bmp_, &d), Ok);

  qkzplatform::ResetGdipRefusals();
  // The PARGB refusal was still in force up to the reset, since lifting the ARGB one left it
  // alone.
  ASSERT_EQ(lock_(bmp_, nullptr, ImageLockModeRead, PixelFormat32bppPARGB, &d), Ok);
  ASSERT_EQ(unlock_(bmp_, &d), Ok);
}

TEST_F(GdipTest, ImagePixelFormatIsTheCreationFormat) {
  PixelFormat f = 0;
  ASSERT_EQ(format_(reinterpret_cast<GpImage *>(bmp_), &f), Ok);
  EXPECT_EQ(f, PixelFormat32bppARGB);
  for (PixelFormat want : {PixelFormat24bppRGB, PixelFormat32bppRGB, PixelFormat32bppPARGB}) {
    GpBitmap *b = qkzplatform::CreateGdipBitmap(1, 1, want);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(format_(reinterpret_cast<GpImage *>(b), &f), Ok);
    EXPECT_EQ(f, want);
    // Whatever it reports, a bitmap locks as 32-bit ARGB.
    BitmapData d{};
    EXPECT_EQ(lock_(b, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &d), Ok);
    EXPECT_EQ(unlock_(b, &d), Ok);
    qkzplatform::DisposeGdipBitmap(b);
    // The handle's value is still at hand but names no bitmap any more, so it must be turned down
    // like a foreign pointer.
    EXPECT_EQ(format_(reinterpret_cast<GpImage *>(b), &f), InvalidParameter);  // disposed
  }
  EXPECT_EQ(format_(reinterpret_cast<GpImage *>(bmp_), nullptr), InvalidParameter);
  EXPECT_EQ(qkzplatform::CreateGdipBitmap(0, 5, PixelFormat32bppARGB), nullptr);
  EXPECT_EQ(qkzplatform::CreateGdipBitmap(5, 0, PixelFormat32bppARGB), nullptr);
}

// A bitmap whose own format has no alpha channel is opaque, whatever its alpha
// bytes hold: no lock may show it translucent (a premultiplied lock would turn
// it black), and what is written back is stored opaque.
TEST_F(GdipTest, BitmapWithoutAlphaLocksOpaque) {
  for (PixelFormat own : {PixelFormat32bppRGB, PixelFormat24bppRGB}) {
    for (PixelFormat lockAs : {PixelFormat32bppPARGB, PixelFormat32bppARGB, PixelFormat32bppRGB}) {
      SCOPED_TRACE(testing::Message() << std::hex << "own " << own << " locked as " << lockAs);
      GpBitmap *b = qkzplatform::CreateGdipBitmap(2, 1, own);
      ASSERT_NE(b, nullptr);
      // The storage holds one 32-bit value for each pixel, even for a bitmap that reports 24 bits.
      uint32_t *raw = qkzplatform::GdipBitmapPixels(b, nullptr);
      raw[0] = 0x00102030;
      raw[1] = 0x80405060;
      BitmapData d{};
      ASSERT_EQ(lock_(b, nullptr, ImageLockModeRead | ImageLockModeWrite, lockAs, &d), Ok);
      uint32_t *c = static_cast<uint32_t *>(d.Scan0);
      EXPECT_EQ(c[0], 0xFF102030u);
      EXPECT_EQ(c[1], 0xFF405060u);
      c[0] = 0x00ABCDEF;
      c[1] = 0x80402010;
      ASSERT_EQ(unlock_(b, &d), Ok);
      EXPECT_EQ(raw[0], 0xFFABCDEFu);
      // Since the pixel counts as opaque, its colour is not divided by the alpha written: 0x40
      // stays 0x40, where an ARGB bitmap under a premultiplied lock would store 0x80.
      EXPECT_EQ(raw[1], 0xFF402010u);
      qkzplatform::DisposeGdipBitmap(b);
    }
  }
}

TEST(GdiBitmap, GetObjectReportsTheGivenRowSize) {
  // A row size of 0 asks for the smallest row, rounded up to an even number of bytes: 5 pixels of
  // 24 bits take 15 bytes and get 16. A given size is kept as it is, 30 or 32 for 10 such pixels,
  // but 28 is below the 30 needed and is refused. Zero width and 8 bits are refused as well.
  struct Case {
    int width, height, bpp, widthBytes;
    LONG wantWidthBytes;  // 0: the bitmap cannot be made
  } cases[] = {
      {10, 3, 24, 30, 30}, {8, 3, 32, 32, 32}, {10, 3, 24, 32, 32}, {10, 2, 24, 0, 30}, {5, 2, 24, 0, 16},
      {3, 2, 16, 0, 6},    {7, 1, 32, 0, 28},  {10, 3, 24, 28, 0},  {0, 3, 32, 0, 0},   {4, 4, 8, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp << " rows " << c.widthBytes);
    HBITMAP h = qkzplatform::CreateBitmap(c.width, c.height, c.bpp, c.widthBytes);
    if (c.wantWidthBytes == 0) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    BITMAP bm;
    // Fills the struct with a pattern so that a field GetObjectW leaves unset cannot pass by
    // chance.
    memset(&bm, 0xCD, sizeof bm);
    ASSERT_EQ(GetObjectW(h, sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmType, 0);
    EXPECT_EQ(bm.bmWidth, c.width);
    EXPECT_EQ(bm.bmHeight, c.height);
    EXPECT_EQ(bm.bmWidthBytes, c.wantWidthBytes);
    EXPECT_EQ(bm.bmPlanes, 1);
    EXPECT_EQ(bm.bmBitsPixel, c.bpp);
    ASSERT_NE(bm.bmBits, nullptr);
    // A reader that steps rows at the size raised to a multiple of 4 stays in
    // the bits (the sanitizer build checks every byte).
    size_t rounded = (static_cast<size_t>(bm.bmWidthBytes) + 3) & ~size_t{3};
    unsigned char *bits = static_cast<unsigned char *>(bm.bmBits);
    // For 30-byte rows the rounded step is 32, so three rows touch 96 bytes where the rows
    // themselves take 90. The block must therefore be larger than bmWidthBytes * bmHeight. Each
    // byte is checked for zero and then incremented, which proves it can be written too.
    for (size_t i = 0; i < rounded * static_cast<size_t>(bm.bmHeight); ++i) EXPECT_EQ(bits[i]++, 0) << i;
    qkzplatform::DeleteBitmap(h);
  }
}

TEST(GdiBitmap, GetObjectRefusesBadHandlesAndBuffers) {
  HBITMAP h = qkzplatform::CreateBitmap(4, 4, 32, 0);
  ASSERT_NE(h, nullptr);
  BITMAP bm;
  memset(&bm, 0xCD, sizeof bm);
  // One byte short is refused outright; the struct is not filled in part.
  EXPECT_EQ(GetObjectW(h, sizeof(BITMAP) - 1, &bm), 0);
  EXPECT_EQ(bm.bmWidth, static_cast<LONG>(0xCDCDCDCD));  // untouched
  EXPECT_EQ(GetObjectW(h, 0, nullptr), static_cast<int>(sizeof(BITMAP)));  // the size it needs
  int garbage[32] = {};
  EXPECT_EQ(GetObjectW(garbage, sizeof(BITMAP), &bm), 0);
  EXPECT_EQ(GetObjectW(nullptr, sizeof(BITMAP), &bm), 0);
  qkzplatform::DeleteBitmap(h);
  EXPECT_EQ(GetObjectW(h, sizeof(BITMAP), &bm), 0);  // deleted
}

}  // namespace
