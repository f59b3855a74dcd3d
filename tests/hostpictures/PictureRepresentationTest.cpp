// Each representation holds the pixels given to it and hands them out in place
// through a picture description, read back here with the representation's own
// means (libgd's accessors, GDI's GetObjectW, the GDI+ flat lock); the host
// refuses every other description; the remaining picture entry points.
#include <gd.h>

#include <cstring>

#include "HostPicturesFixture.h"
// windows.h first: the system's gdiplus.h relies on what it declares.
#include <windows.h>
#include <gdiplus.h>

using namespace hostpictures;
using qkzhost::HostKind;
using qkzhost::ObjectRef;
using qkzhost::PictureBackend;
using qkzhost::PictureOptions;

namespace {

struct Representation {
  const char *name;
  PictureBackend backend;
  bool alpha;
  int win32Bits;
  int win32WidthBytes;
  bool gdPalette;
  uint32_t type;  // of the description
  int32_t depth;
};

std::ostream &operator<<(std::ostream &out, const Representation &r) { return out << r.name; }

const Representation kRepresentations[] = {
    {"D2D", PictureBackend::D2D, false, 32, 0, false, pictureD2DPBGRAPtr, 32},
    {"D2DAlpha", PictureBackend::D2D, true, 32, 0, false, pictureD2DPBGRAPtr, 32},
    {"GdiPlus", PictureBackend::GdiPlus, false, 32, 0, false, pictureGDIPlusBitmap, 32},
    {"GdiPlusAlpha", PictureBackend::GdiPlus, true, 32, 0, false, pictureGDIPlusBitmap, 32},
    {"Win32x32", PictureBackend::Win32, false, 32, 0, false, pictureWin32Bitmap, 32},
    {"Win32x24", PictureBackend::Win32, false, 24, 0, false, pictureWin32Bitmap, 24},
#ifndef _WIN32
    // Rows wider than their pixels, as a layer bitmap can have them; GDI's DIB
    // sections cannot, so a Windows host never hands such a bitmap out.
    {"Win32x24Rows30", PictureBackend::Win32, false, 24, 30, false, pictureWin32Bitmap, 24},
#endif
    {"Win32x16", PictureBackend::Win32, false, 16, 0, false, pictureWin32Bitmap, 16},
    {"LibGD", PictureBackend::LibGD, false, 32, 0, false, pictureGDImagePtr, 32},
    {"LibGDAlpha", PictureBackend::LibGD, true, 32, 0, false, pictureGDImagePtr, 32},
    {"LibGDPalette", PictureBackend::LibGD, false, 32, 0, true, pictureGDImagePtr, 8},
};

const uint32_t kAllTypes[] = {pictureWin32Bitmap, pictureGDImagePtr, pictureGDIPlusBitmap, pictureD2DPBGRAPtr};

// The two flat GDI+ calls the test reads and writes bitmaps with.
typedef Gdiplus::GpStatus(WINAPI *LockBitsCall)(Gdiplus::GpBitmap *, const Gdiplus::GpRect *, UINT,
                                                Gdiplus::PixelFormat, Gdiplus::BitmapData *);
typedef Gdiplus::GpStatus(WINAPI *UnlockBitsCall)(Gdiplus::GpBitmap *, Gdiplus::BitmapData *);

// libgd's structure read and written directly, as the plug-in does, so that no
// libgd library is needed where the host lays its images out itself.
int GdPixel(gdImagePtr im, int x, int y) { return im->trueColor ? im->tpixels[y][x] : im->pixels[y][x]; }
void GdSetOpaque(gdImagePtr im, int x, int y, uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  if (im->trueColor) {
    im->tpixels[y][x] = gdTrueColorAlpha(r, g, b, gdAlphaOpaque);
    return;
  }
  int c = 0;
  while (c < im->colorsTotal && (im->open[c] || im->red[c] != r || im->green[c] != g || im->blue[c] != b ||
                                 im->alpha[c] != gdAlphaOpaque))
    ++c;
  if (c == im->colorsTotal) {
    ASSERT_LT(c, gdMaxColors) << "the palette is full";
    im->colorsTotal++;
    im->red[c] = r, im->green[c] = g, im->blue[c] = b, im->alpha[c] = gdAlphaOpaque, im->open[c] = 0;
  }
  im->pixels[y][x] = static_cast<unsigned char>(c);
}

template <class Proc>
Proc GdiplusEntry(const char *name) {
  // Entry points are found as untyped addresses and cast to their own type.
  return reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(LoadLibraryA("Gdiplus"), name)));
}

// How many low bits of each 8-bit channel a representation loses.
int LostBits(const Representation &r) { return r.backend == PictureBackend::Win32 && r.win32Bits == 16 ? 3 : 0; }

class Representations : public HostPictures, public ::testing::WithParamInterface<Representation> {
 protected:
  static PictureOptions Options() {
    const Representation &r = GetParam();
    PictureOptions options;
    options.backend = r.backend;
    options.alpha = r.alpha;
    options.win32BitsPerPixel = r.win32Bits;
    options.win32WidthBytes = r.win32WidthBytes;
    options.gdPalette = r.gdPalette;
    return options;
  }
  ObjectRef Make(int32_t width, int32_t height) { return Picture(width, height, Options()); }
  uint32_t Alpha() const { return GetParam().alpha ? 0x80 : 0xFF; }

  // The pixel at (x, y) of a locked description, read as its representation
  // defines it: 0xAARRGGBB (alpha 0xFF for representations without one).
  static uint32_t Read(const Representation &r, const REALpictureDescription &d, int32_t x, int32_t y) {
    switch (r.backend) {
      case PictureBackend::D2D: {
        uint32_t v;
        std::memcpy(&v, static_cast<uint8_t *>(d.pictureData) + (y * d.width + x) * 4, 4);
        return r.alpha ? v : (v | 0xFF000000u);
      }
      case PictureBackend::GdiPlus: return ReadGdiplus(d.pictureData, x, y, r.alpha);
      case PictureBackend::Win32: {
        BITMAP bm;
        EXPECT_EQ(GetObjectW(d.pictureData, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmBitsPixel, r.win32Bits);
        const uint8_t *row = static_cast<uint8_t *>(bm.bmBits) + y * ((bm.bmWidthBytes + 3) & ~3);
        if (r.win32Bits == 32) {
          uint32_t v;
          std::memcpy(&v, row + x * 4, 4);
          return v | 0xFF000000u;
        }
        if (r.win32Bits == 24) return 0xFF000000u | uint32_t(row[x * 3 + 2]) << 16 | row[x * 3 + 1] << 8 | row[x * 3];
        uint32_t w = row[x * 2] | row[x * 2 + 1] << 8;
        return 0xFF000000u | ((w >> 10) & 31) << 19 | ((w >> 5) & 31) << 11 | (w & 31) << 3;
      }
      case PictureBackend::LibGD: {
        gdImagePtr im = static_cast<gdImagePtr>(d.pictureData);
        EXPECT_EQ(gdImageTrueColor(im) != 0, !r.gdPalette);
        int c = GdPixel(im, x, y);
        uint32_t a = 255 - gdImageAlpha(im, c) * 255 / 127;  // libgd: 0 opaque, 127 transparent
        return (r.alpha ? a : 0xFFu) << 24 | uint32_t(gdImageRed(im, c)) << 16 | gdImageGreen(im, c) << 8 |
               gdImageBlue(im, c);
      }
    }
    return 0;
  }

  static uint32_t ReadGdiplus(void *bitmap, int32_t x, int32_t y, bool alpha) {
    auto lock = GdiplusEntry<LockBitsCall>("GdipBitmapLockBits");
    auto unlock = GdiplusEntry<UnlockBitsCall>("GdipBitmapUnlockBits");
    Gdiplus::BitmapData data{};
    EXPECT_EQ(lock(static_cast<Gdiplus::GpBitmap *>(bitmap), nullptr, Gdiplus::ImageLockModeRead,
                   PixelFormat32bppARGB, &data),
              Gdiplus::Ok);
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t *>(data.Scan0) + y * data.Stride + x * 4, 4);
    unlock(static_cast<Gdiplus::GpBitmap *>(bitmap), &data);
    return alpha ? v : (v | 0xFF000000u);
  }

  // Stores an opaque colour at (x, y) of a locked description in place.
  static void Write(const Representation &r, const REALpictureDescription &d, int32_t x, int32_t y, uint32_t rgb) {
    switch (r.backend) {
      case PictureBackend::D2D: {
        uint32_t v = rgb | 0xFF000000u;
        std::memcpy(static_cast<uint8_t *>(d.pictureData) + (y * d.width + x) * 4, &v, 4);
        break;
      }
      case PictureBackend::GdiPlus: {
        auto lock = GdiplusEntry<LockBitsCall>("GdipBitmapLockBits");
        auto unlock = GdiplusEntry<UnlockBitsCall>("GdipBitmapUnlockBits");
        Gdiplus::BitmapData data{};
        auto *bitmap = static_cast<Gdiplus::GpBitmap *>(d.pictureData);
        Gdiplus::GpRect one{x, y, 1, 1};
        ASSERT_EQ(lock(bitmap, &one, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data), Gdiplus::Ok);
        uint32_t v = rgb | 0xFF000000u;
        std::memcpy(data.Scan0, &v, 4);
        unlock(bitmap, &data);
        break;
      }
      case PictureBackend::Win32: {
        BITMAP bm;
        ASSERT_NE(GetObjectW(d.pictureData, sizeof bm, &bm), 0);
        uint8_t *p = static_cast<uint8_t *>(bm.bmBits) + y * ((bm.bmWidthBytes + 3) & ~3) + x * (r.win32Bits / 8);
        if (r.win32Bits == 16) {
          uint32_t w = ((rgb >> 19) & 31) << 10 | ((rgb >> 11) & 31) << 5 | ((rgb >> 3) & 31);
          p[0] = w & 0xFF;
          p[1] = w >> 8;
        } else {
          p[0] = rgb & 0xFF;
          p[1] = (rgb >> 8) & 0xFF;
          p[2] = (rgb >> 16) & 0xFF;
          if (r.win32Bits == 32) p[3] = 0xFF;
        }
        break;
      }
      case PictureBackend::LibGD: {
        gdImagePtr im = static_cast<gdImagePtr>(d.pictureData);
        GdSetOpaque(im, x, y, rgb);
        break;
      }
    }
  }
};

uint32_t Quantized(uint32_t argb, int lost) {
  uint32_t keep = (0xFFu << lost) & 0xFF;
  return (argb & 0xFF000000u) | (argb & (keep << 16 | keep << 8 | keep));
}

TEST_P(Representations, DescriptionHandsOutThePixelsInPlace) {
  const Representation &r = GetParam();
  ObjectRef picture = Make(5, 3);
  FillPattern(picture, Alpha());
  auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  auto unlock = Entry<unlockPictureDescriptionProc>("unlockPictureDescription");
  REALpictureDescription d{};
  ASSERT_TRUE(lock(picture, &d, r.type));
  EXPECT_TRUE(host->isPictureLocked(picture));
  EXPECT_EQ(d.pictureType, r.type);
  ASSERT_NE(d.pictureData, nullptr);
  EXPECT_EQ(d.width, 5);
  EXPECT_EQ(d.height, 3);
  EXPECT_EQ(d.depth, r.depth);
  for (int32_t y = 0; y < 3; y++)
    for (int32_t x = 0; x < 5; x++) {
      uint32_t got = Read(r, d, x, y), want = Quantized(Pattern(x, y, Alpha()), LostBits(r));
      uint32_t seen = Quantized(host->pixel(picture, x, y), LostBits(r));
      if (r.backend == PictureBackend::LibGD && r.alpha) {
        // libgd keeps 7 bits of alpha.
        EXPECT_NEAR(int(got >> 24), int(want >> 24), 2) << x << ", " << y;
        EXPECT_NEAR(int(seen >> 24), int(want >> 24), 2) << x << ", " << y;
        got &= 0xFFFFFF, want &= 0xFFFFFF, seen &= 0xFFFFFF;
      }
      ASSERT_EQ(got, want) << "at " << x << ", " << y;
      ASSERT_EQ(seen, got) << "the host reads what it handed out, at " << x << ", " << y;
    }
  Write(r, d, 4, 2, 0x10E080);
  Write(r, d, 0, 1, 0xC02040);
  unlock(picture);
  EXPECT_FALSE(host->isPictureLocked(picture));
  const int lost = LostBits(r);
  EXPECT_EQ(Quantized(host->pixel(picture, 4, 2), lost) & 0xFFFFFF, Quantized(0x10E080, lost));
  EXPECT_EQ(Quantized(host->pixel(picture, 0, 1), lost) & 0xFFFFFF, Quantized(0xC02040, lost));
  EXPECT_EQ(Quantized(host->pixel(picture, 1, 1), lost) & 0xFFFFFF, Quantized(Pattern(1, 1), lost) & 0xFFFFFF)
      << "neighbours untouched";
}

// A new picture starts blank and a fill reaches every pixel of every row, read
// through the description (the rows of a Win32 bitmap with a row size of its
// own included).
TEST_P(Representations, FillReachesEveryPixel) {
  const Representation &r = GetParam();
  ObjectRef picture = Make(5, 3);
  auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  auto unlock = Entry<unlockPictureDescriptionProc>("unlockPictureDescription");
  const uint32_t colour = Alpha() << 24 | 0xC02040u;
  for (uint32_t want : {r.alpha ? 0x00000000u : 0xFFFFFFFFu, colour}) {
    if (want == colour) host->fill(picture, colour);
    REALpictureDescription d{};
    ASSERT_TRUE(lock(picture, &d, r.type));
    for (int32_t y = 0; y < 3; y++)
      for (int32_t x = 0; x < 5; x++) {
        uint32_t got = Read(r, d, x, y);
        if (r.backend == PictureBackend::LibGD && r.alpha) {
          EXPECT_NEAR(int(got >> 24), int(want >> 24), 2) << x << ", " << y;  // libgd keeps 7 bits of alpha
          got = (got & 0xFFFFFF) | (want & 0xFF000000u);
        }
        if (want >> 24 == 0) got &= 0xFF000000u;  // a transparent pixel's colour is not seen
        ASSERT_EQ(got, Quantized(want, LostBits(r))) << std::hex << want << " at " << std::dec << x << ", " << y;
      }
    unlock(picture);
  }
}

TEST_P(Representations, EveryOtherDescriptionIsRefused) {
  const Representation &r = GetParam();
  ObjectRef picture = Make(4, 4);
  auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  for (uint32_t type : kAllTypes) {
    if (type == r.type) continue;
    REALpictureDescription d{};
    EXPECT_FALSE(lock(picture, &d, type)) << "type " << type;
    EXPECT_EQ(d.pictureData, nullptr);
  }
  REALpictureDescription none{};
  EXPECT_FALSE(lock(picture, &none, 3)) << "a type no representation has";
  EXPECT_FALSE(host->isPictureLocked(picture));

  PictureOptions unlockable = Options();
  unlockable.lockable = false;
  ObjectRef refusing = Picture(4, 4, unlockable);
  REALpictureDescription d{};
  EXPECT_FALSE(lock(refusing, &d, r.type));
  EXPECT_FALSE(host->isPictureLocked(refusing));
}

INSTANTIATE_TEST_SUITE_P(Host, Representations, ::testing::ValuesIn(kRepresentations),
                         [](const ::testing::TestParamInfo<Representation> &info) { return info.param.name; });

// ---------------------------------------------------------------------------

// Locks nest. An unlock without a lock is a caller that lost count: it is
// noted, and not carried over to the next lock. So is a picture that goes
// away while its description is out, since its pixels go with it.
TEST_F(HostPictures, LocksNestAndUnbalancedOnesAreNoted) {
  ObjectRef picture = Picture(2, 2);
  auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  auto unlock = Entry<unlockPictureDescriptionProc>("unlockPictureDescription");
  REALpictureDescription a{}, b{};
  ASSERT_TRUE(lock(picture, &a, pictureD2DPBGRAPtr));
  ASSERT_TRUE(lock(picture, &b, pictureD2DPBGRAPtr));
  EXPECT_EQ(a.pictureData, b.pictureData) << "the pixels do not move";
  unlock(picture);
  EXPECT_TRUE(host->isPictureLocked(picture));
  unlock(picture);
  EXPECT_FALSE(host->isPictureLocked(picture));
  EXPECT_TRUE(host->misuses().empty());
  unlock(picture);
  ASSERT_EQ(host->misuses().size(), 1u);
  EXPECT_NE(host->misuses()[0].find("not locked"), std::string::npos) << host->misuses()[0];
  ASSERT_TRUE(lock(picture, &a, pictureD2DPBGRAPtr));
  EXPECT_TRUE(host->isPictureLocked(picture)) << "an unlock too many does not carry over";
  unlock(picture);

  ASSERT_TRUE(lock(picture, &a, pictureD2DPBGRAPtr));
  picture = ObjectRef();
  ASSERT_EQ(host->misuses().size(), 2u);
  EXPECT_NE(host->misuses()[1].find("went away"), std::string::npos) << host->misuses()[1];
  expectedMisuses = 2;
}

TEST_F(HostPictures, EntryPointsRefuseWhatIsNoPicture) {
  ObjectRef block = host->newMemoryBlock(64);
  ObjectRef gone = Picture(2, 2);
  REALobject stale = gone.get();
  gone = ObjectRef();
  auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  auto unlock = Entry<unlockPictureDescriptionProc>("unlockPictureDescription");
  auto type = Entry<PluginPictureGetTypeProc>("PluginPictureGetType");
  auto mask = Entry<REALGetPictureMaskProc>("REALGetPictureMask");
  auto clear = Entry<REALPictureClearCacheProc>("REALPictureClearCache");
  for (REALobject notAPicture : {static_cast<REALobject>(nullptr), block.get(), stale}) {
    SCOPED_TRACE(notAPicture == stale ? "destroyed" : notAPicture ? "a MemoryBlock" : "nil");
    const size_t misuses = host->misuses().size();
    REALpictureDescription d{};
    for (uint32_t t : kAllTypes) EXPECT_FALSE(lock(notAPicture, &d, t));
    unlock(notAPicture);
    clear(notAPicture);
    EXPECT_EQ(type(notAPicture), -1);
    EXPECT_EQ(mask(notAPicture, true), nullptr);
    // Nil and objects of other classes are refused quietly; an object that is
    // gone is a fault of the caller, noted for each of the eight calls.
    EXPECT_EQ(host->misuses().size() - misuses, notAPicture == stale ? 8u : 0u);
  }
  expectedMisuses = 8;
  ObjectRef picture = Picture(2, 2);
  EXPECT_FALSE(lock(picture, nullptr, pictureD2DPBGRAPtr)) << "no record to fill";
  EXPECT_FALSE(host->isPictureLocked(picture));
}

TEST_F(HostPictures, PictureTypeAndCacheClears) {
  auto type = Entry<PluginPictureGetTypeProc>("PluginPictureGetType");
  auto clear = Entry<REALPictureClearCacheProc>("REALPictureClearCache");
  for (int32_t t : {kPictureTypeImageSet, kPictureTypeVector, kPictureTypeMutableBitmap, kPictureTypeImmutableBitmap}) {
    PictureOptions options;
    options.type = t;
    ObjectRef picture = Picture(3, 3, options);
    EXPECT_EQ(type(picture), t);
    EXPECT_EQ(host->pictureCacheClears(picture), 0);
    clear(picture);
    clear(picture);
    EXPECT_EQ(host->pictureCacheClears(picture), 2);
  }
  PictureOptions bad;
  bad.type = 4;
  EXPECT_THROW(host->newPicture(3, 3, bad), qkzhost::HostError);
}

struct NewPictureCase {
  const char *name;
  HostKind kind;
  std::optional<PictureBackend> configured;
  int32_t depth;
  uint32_t type;      // of the description the new picture hands out
  int32_t bits;       // its depth
};

TEST_F(HostPictures, NewPictureFollowsTheHost) {
  const NewPictureCase cases[] = {
      {"Desktop", HostKind::Desktop, {}, 32, pictureD2DPBGRAPtr, 32},
      {"Console", HostKind::Console, {}, 32, pictureGDImagePtr, 32},
      {"Web", HostKind::Web, {}, 32, pictureGDImagePtr, 32},
      {"GdiPlus", HostKind::Desktop, PictureBackend::GdiPlus, 32, pictureGDIPlusBitmap, 32},
      {"Win32x32", HostKind::Desktop, PictureBackend::Win32, 32, pictureWin32Bitmap, 32},
      {"Win32x24", HostKind::Desktop, PictureBackend::Win32, 24, pictureWin32Bitmap, 24},
      {"Win32x16", HostKind::Desktop, PictureBackend::Win32, 16, pictureWin32Bitmap, 16},
      {"Win32Depth8", HostKind::Desktop, PictureBackend::Win32, 8, pictureWin32Bitmap, 32},
  };
  for (const NewPictureCase &c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.kind, 2021.03, c.configured);
    auto newPicture = Entry<newPictureProc>("newPicture");
    auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
    auto unlock = Entry<unlockPictureDescriptionProc>("unlockPictureDescription");
    ObjectRef picture = ObjectRef::adopt(newPicture(6, 4, c.depth));
    ASSERT_TRUE(picture);
    EXPECT_EQ(host->referenceCount(picture), 1);
    EXPECT_EQ(host->className(picture), "Picture");
    EXPECT_EQ(host->pictureWidth(picture), 6);
    EXPECT_EQ(host->pictureHeight(picture), 4);
    EXPECT_FALSE(host->get<bool>(picture, "HasAlphaChannel"));
    EXPECT_EQ(host->pixel(picture, 5, 3), 0xFFFFFFFFu) << "a new picture is white";
    REALpictureDescription d{};
    ASSERT_TRUE(lock(picture, &d, c.type));
    EXPECT_EQ(d.depth, c.bits);
    if (c.type == pictureGDImagePtr) {
      EXPECT_TRUE(gdImageTrueColor(static_cast<gdImagePtr>(d.pictureData)));
    }
    unlock(picture);
    int64_t objects = host->liveObjects();
    for (auto size : {std::pair<int32_t, int32_t>{0, 4}, {4, 0}, {-3, 4}, {1 << 30, 1 << 30}})
      EXPECT_EQ(newPicture(size.first, size.second, 32), nullptr) << size.first << " x " << size.second;
    EXPECT_EQ(host->liveObjects(), objects);
  }
}

TEST_F(HostPictures, ProgramMisuseOfPicturesIsAnError) {
  PictureOptions win32Alpha;
  win32Alpha.backend = PictureBackend::Win32;
  win32Alpha.alpha = true;
  EXPECT_THROW(host->newPicture(2, 2, win32Alpha), qkzhost::HostError);
  PictureOptions win32x8;
  win32x8.backend = PictureBackend::Win32;
  win32x8.win32BitsPerPixel = 8;
  EXPECT_THROW(host->newPicture(2, 2, win32x8), qkzhost::HostError);
  EXPECT_THROW(host->newPicture(0, 2), qkzhost::HostError);
  ObjectRef picture = Picture(3, 2);
  EXPECT_THROW(host->pixel(picture, 3, 0), qkzhost::HostError);
  EXPECT_THROW(host->setPixel(picture, 0, -1, 0), qkzhost::HostError);
  ObjectRef block = host->newMemoryBlock(4);
  EXPECT_THROW(host->pictureWidth(block), qkzhost::HostError);
}

}  // namespace
