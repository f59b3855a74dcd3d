// Each representation holds the pixels given to it and hands them out in place
// through a picture description, read back here with the representation's own
// means (libgd's accessors, GDI's GetObjectW, the GDI+ flat lock); the host
// refuses every other description; the remaining picture entry points.
#include <gd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "HostPicturesFixture.h"
// windows.h first: the system's gdiplus.h relies on what it declares.
#include <windows.h>
#include <gdiplus.h>
#include "TestSystem.h"

using namespace hostpictures;
using qkzhost::HostKind;
using qkzhost::ObjectRef;
using qkzhost::PictureBackend;
using qkzhost::PictureOptions;

namespace {

// Each representation as the host keeps it, on a host that has it.
struct Representation {
  const char *name;
  HostKind kind;
  double version;
  bool alpha;
  int win32Bits;  // the depth the picture is made at
  bool gdPalette;
  PictureBackend backend;  // what the host makes of it
  uint32_t type;  // of the description
  int32_t depth;
};

std::ostream &operator<<(std::ostream &out, const Representation &r) { return out << r.name; }

const double kModern = 2021.03, kOld = 2015.0;
const Representation kRepresentations[] = {
    {"D2D", HostKind::Desktop, kModern, false, 32, false, PictureBackend::D2D, pictureD2DPBGRAPtr, 32},
    {"D2DAlpha", HostKind::Desktop, kModern, true, 32, false, PictureBackend::D2D, pictureD2DPBGRAPtr, 32},
    {"GdiPlusAlpha", HostKind::Desktop, kOld, true, 32, false, PictureBackend::GdiPlus, pictureGDIPlusBitmap, 32},
    {"Win32x32", HostKind::Desktop, kOld, false, 32, false, PictureBackend::Win32, pictureWin32Bitmap, 32},
    {"Win32x24", HostKind::Desktop, kOld, false, 24, false, PictureBackend::Win32, pictureWin32Bitmap, 24},
    {"Win32x16", HostKind::Desktop, kOld, false, 16, false, PictureBackend::Win32, pictureWin32Bitmap, 16},
    {"LibGD", HostKind::Console, kModern, false, 32, false, PictureBackend::LibGD, pictureGDImagePtr, 32},
    {"LibGDAlpha", HostKind::Web, kModern, true, 32, false, PictureBackend::LibGD, pictureGDImagePtr, 32},
    {"LibGDPalette", HostKind::Console, kModern, false, 32, true, PictureBackend::LibGD, pictureGDImagePtr, 8},
};

// What the representation's memory holds for a canonical colour: a Direct2D
// buffer with an alpha channel keeps it premultiplied.
uint32_t Stored(const Representation &r, uint32_t argb) {
  return r.backend == PictureBackend::D2D && r.alpha ? testsys::Premultiplied(argb) : argb;
}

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
    options.alpha = r.alpha;
    options.depth = r.win32Bits;
    options.gdPalette = r.gdPalette;
    return options;
  }
  ObjectRef Make(int32_t width, int32_t height) {
    Start(GetParam().kind, GetParam().version);
    ObjectRef picture = Picture(width, height, Options());
    EXPECT_EQ(host->pictureBackend(picture), GetParam().backend);
    return picture;
  }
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
      ASSERT_EQ(got, Stored(r, want)) << "at " << x << ", " << y;
      ASSERT_EQ(Stored(r, seen), got) << "the host reads what it handed out, at " << x << ", " << y;
    }
  Write(r, d, 4, 2, 0x10E080);
  Write(r, d, 0, 1, 0xC02040);
  unlock(picture);
  EXPECT_FALSE(host->isPictureLocked(picture));
  const int lost = LostBits(r);
  EXPECT_EQ(Quantized(host->pixel(picture, 4, 2), lost) & 0xFFFFFF, Quantized(0x10E080, lost));
  EXPECT_EQ(Quantized(host->pixel(picture, 0, 1), lost) & 0xFFFFFF, Quantized(0xC02040, lost));
  EXPECT_EQ(Quantized(Stored(r, host->pixel(picture, 1, 1)), lost) & 0xFFFFFF,
            Quantized(Stored(r, Pattern(1, 1, Alpha())), lost) & 0xFFFFFF)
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
        ASSERT_EQ(got, Quantized(Stored(r, want), LostBits(r))) << std::hex << want << " at " << std::dec << x << ", " << y;
      }
    unlock(picture);
  }
}

// A Direct2D picture large enough to be asked for in huge pages starts blank
// in every byte all the same: opaque white, or transparent black.
TEST_F(HostPictures, LargeDirect2DPictureStartsBlank) {
  Start(HostKind::Desktop, kModern);
  auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  auto unlock = Entry<unlockPictureDescriptionProc>("unlockPictureDescription");
  constexpr int32_t kW = 2048, kH = 1200;  // 9.4 MiB
  for (bool alpha : {false, true}) {
    PictureOptions options;
    options.alpha = alpha;
    ObjectRef picture = Picture(kW, kH, options);
    REALpictureDescription d{};
    ASSERT_TRUE(lock(picture, &d, pictureD2DPBGRAPtr));
    const uint8_t *bytes = static_cast<const uint8_t *>(d.pictureData);
    const uint8_t blank = alpha ? 0x00 : 0xFF;
    size_t differing = 0;
    for (size_t i = 0; i < size_t{kW} * kH * 4; ++i) differing += bytes[i] != blank;
    EXPECT_EQ(differing, 0u) << (alpha ? "transparent" : "white");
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

  // Nor has a vector picture, or an image set, pixels of its own to describe.
  for (int32_t type : {kPictureTypeVector, kPictureTypeImageSet}) {
    if (type == kPictureTypeImageSet && r.version < 2016.0) continue;
    PictureOptions options = Options();
    options.type = type;
    ObjectRef refusing = Picture(4, 4, options);
    REALpictureDescription d{};
    EXPECT_FALSE(lock(refusing, &d, r.type)) << "type " << type;
    EXPECT_FALSE(host->isPictureLocked(refusing));
  }
}

// The row-wise access gives and takes exactly what the checked per-pixel
// calls give and take, in every representation: a row written with writeRow
// reads back pixel for pixel as setPixel of the same values would leave it,
// and readRow and readRowRGB read what pixel() reads. Rows outside the
// picture are refused.
TEST_P(Representations, RowsAgreeWithPixels) {
  // Wide enough for the vectorised loops and their tails.
  constexpr int32_t kW = 67, kH = 3;
  ObjectRef byRows = Make(kW, kH);
  ObjectRef byPixels = Picture(kW, kH, Options());  // on the same host
  uint32_t argb[kW];
  uint8_t rgb[kW * 3];
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) argb[x] = Pattern(x, y, y == 1 ? 0x40 : 0xFF);
    host->writeRow(byRows, y, argb);
    for (int32_t x = 0; x < kW; ++x) host->setPixel(byPixels, x, y, argb[x]);
  }
  for (int32_t y = 0; y < kH; ++y) {
    host->readRow(byRows, y, argb);
    host->readRowRGB(byRows, y, rgb);
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t want = host->pixel(byPixels, x, y);
      ASSERT_EQ(argb[x], want) << x << ", " << y;
      ASSERT_EQ(host->pixel(byRows, x, y), want) << x << ", " << y;
      ASSERT_EQ(uint32_t(rgb[3 * x]) << 16 | uint32_t(rgb[3 * x + 1]) << 8 | rgb[3 * x + 2], want & 0xFFFFFF);
    }
  }
  // RGB rows are written opaque.
  for (int32_t x = 0; x < kW; ++x) {
    rgb[3 * x] = static_cast<uint8_t>(40 * x);
    rgb[3 * x + 1] = static_cast<uint8_t>(255 - 30 * x);
    rgb[3 * x + 2] = static_cast<uint8_t>(x * x);
    host->setPixel(byPixels, x, 2, 0xFF000000u | uint32_t(rgb[3 * x]) << 16 | uint32_t(rgb[3 * x + 1]) << 8 | rgb[3 * x + 2]);
  }
  host->writeRowRGB(byRows, 2, rgb);
  for (int32_t x = 0; x < kW; ++x) EXPECT_EQ(host->pixel(byRows, x, 2), host->pixel(byPixels, x, 2)) << x;

  EXPECT_THROW(host->readRow(byRows, kH, argb), qkzhost::HostError);
  EXPECT_THROW(host->writeRowRGB(byRows, -1, rgb), qkzhost::HostError);
  ObjectRef block = host->newMemoryBlock(16);
  EXPECT_THROW(host->readRowRGB(block, 0, rgb), qkzhost::HostError) << "not a picture";
}

// A picture made from its rows holds what the same rows written into a blank
// picture hold, in memory as the plug-in sees it too: where the host skips
// the white fill, every byte is still written. The rows are asked for once
// each, in order, and a row source that fails leaves no picture behind.
TEST_P(Representations, PictureMadeFromRowsHoldsThem) {
  const Representation &r = GetParam();
  constexpr int32_t kW = 9, kH = 4;
  auto rowOf = [](int32_t y, uint8_t *rgb) {
    for (int32_t x = 0; x < kW; ++x) {
      const uint32_t c = Pattern(x, y, 0xFF);
      rgb[3 * x] = static_cast<uint8_t>(c >> 16);
      rgb[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      rgb[3 * x + 2] = static_cast<uint8_t>(c);
    }
  };
  ObjectRef written = Make(kW, kH);
  uint8_t rgb[kW * 3];
  for (int32_t y = 0; y < kH; ++y) {
    rowOf(y, rgb);
    host->writeRowRGB(written, y, rgb);
  }
  std::vector<int32_t> asked;
  ObjectRef made = host->newPicture(kW, kH, Options(), [&](int32_t y, uint8_t *out) {
    asked.push_back(y);
    rowOf(y, out);
  });
  ASSERT_TRUE(made);
  EXPECT_EQ(asked, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(host->pictureBackend(made), r.backend);
  auto lock = Entry<REALLockPictureDescriptionProc>("REALLockPictureDescription");
  auto unlock = Entry<unlockPictureDescriptionProc>("unlockPictureDescription");
  REALpictureDescription want{}, got{};
  ASSERT_TRUE(lock(written, &want, r.type));
  ASSERT_TRUE(lock(made, &got, r.type));
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      ASSERT_EQ(host->pixel(made, x, y), host->pixel(written, x, y)) << x << ", " << y;
      ASSERT_EQ(Read(r, got, x, y), Read(r, want, x, y)) << x << ", " << y;
    }
  if (r.backend == PictureBackend::D2D) {
    EXPECT_EQ(std::memcmp(got.pictureData, want.pictureData, kW * kH * 4), 0) << "every byte, the fourth included";
  }
  unlock(made);
  unlock(written);

  const int64_t objects = host->liveObjects();
  EXPECT_THROW(host->newPicture(kW, kH, Options(),
                                [](int32_t y, uint8_t *) {
                                  if (y == 2) throw std::runtime_error("the file ends");
                                }),
               std::runtime_error);
  EXPECT_EQ(host->liveObjects(), objects);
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
  double version;
  int32_t depth;
  uint32_t type;      // of the description the new picture hands out
  int32_t bits;       // its depth
};

TEST_F(HostPictures, NewPictureFollowsTheHost) {
  const NewPictureCase cases[] = {
      {"Desktop", HostKind::Desktop, 2021.03, 32, pictureD2DPBGRAPtr, 32},
      {"FirstDesktopWithDirect2D", HostKind::Desktop, 2016.04, 32, pictureD2DPBGRAPtr, 32},
      {"Console", HostKind::Console, 2021.03, 32, pictureGDImagePtr, 32},
      {"Web", HostKind::Web, 2021.03, 32, pictureGDImagePtr, 32},
      {"OldConsole", HostKind::Console, 2010.0, 24, pictureGDImagePtr, 32},
      {"Win32x32", HostKind::Desktop, 2016.03, 32, pictureWin32Bitmap, 32},
      {"Win32x24", HostKind::Desktop, 2015.0, 24, pictureWin32Bitmap, 24},
      {"Win32x16", HostKind::Desktop, 2015.0, 16, pictureWin32Bitmap, 16},
      {"Win32Depth8", HostKind::Desktop, 2015.0, 8, pictureWin32Bitmap, 32},
      {"NoVersion", HostKind::Desktop, 0, 32, pictureWin32Bitmap, 32},
      {"Direct2DHasOneDepth", HostKind::Desktop, 2021.03, 24, pictureD2DPBGRAPtr, 32},
  };
  for (const NewPictureCase &c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.kind, c.version);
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

// A program's picture options are held to the same model: what no host of
// that kind and version has is an error, not a picture the plug-in would
// never meet.
TEST_F(HostPictures, OptionsNoRealHostHasAreRefused) {
  struct Case {
    const char *name;
    HostKind kind;
    double version;
    bool alpha;
    int depth;
    bool gdPalette;
    int32_t type;
    bool made;
  };
  const int32_t kBitmap = kPictureTypeMutableBitmap;
  const Case cases[] = {
      {"AlphaFrom2011.04", HostKind::Desktop, 2011.04, true, 32, false, kBitmap, true},
      {"NoAlphaBefore2011.04", HostKind::Desktop, 2011.03, true, 32, false, kBitmap, false},
      {"NoAlphaOnAnOldConsole", HostKind::Console, 2010.0, true, 32, false, kBitmap, false},
      {"Win32x24", HostKind::Desktop, 2015.0, false, 24, false, kBitmap, true},
      {"NoDepth24OnDirect2D", HostKind::Desktop, 2021.03, false, 24, false, kBitmap, false},
      {"NoDepth16WithAlpha", HostKind::Desktop, 2015.0, true, 16, false, kBitmap, false},
      {"NoDepth24OnLibGD", HostKind::Web, 2021.03, false, 24, false, kBitmap, false},
      {"NoDepth8", HostKind::Desktop, 2015.0, false, 8, false, kBitmap, false},
      {"PaletteOnConsole", HostKind::Console, 2021.03, false, 32, true, kBitmap, true},
      {"NoPaletteOnDesktop", HostKind::Desktop, 2015.0, false, 32, true, kBitmap, false},
      {"ImageSetFrom2016.0", HostKind::Desktop, 2016.0, false, 32, false, kPictureTypeImageSet, true},
      {"NoImageSetBefore2016.0", HostKind::Desktop, 2015.04, false, 32, false, kPictureTypeImageSet, false},
      {"NoImmutableBitmapBefore2016.0", HostKind::Console, 2015.04, false, 32, false, kPictureTypeImmutableBitmap,
       false},
      {"VectorAnyTime", HostKind::Desktop, 2010.0, false, 32, false, kPictureTypeVector, true},
      {"NoTypeFour", HostKind::Desktop, 2021.03, false, 32, false, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.kind, c.version);
    PictureOptions options;
    options.alpha = c.alpha;
    options.depth = c.depth;
    options.gdPalette = c.gdPalette;
    options.type = c.type;
    if (c.made)
      EXPECT_TRUE(host->newPicture(2, 2, options));
    else
      EXPECT_THROW(host->newPicture(2, 2, options), qkzhost::HostError);
  }
  EXPECT_THROW(host->newPicture(0, 2), qkzhost::HostError);
  ObjectRef picture = Picture(3, 2);
  EXPECT_THROW(host->pixel(picture, 3, 0), qkzhost::HostError);
  EXPECT_THROW(host->setPixel(picture, 0, -1, 0), qkzhost::HostError);
  ObjectRef block = host->newMemoryBlock(4);
  EXPECT_THROW(host->pictureWidth(block), qkzhost::HostError);
  // Its pictures keep their representation, so the host keeps its kind and version while it has any.
  EXPECT_THROW(host->setVersion(2015.0), qkzhost::HostError);
  EXPECT_THROW(host->setKind(HostKind::Console), qkzhost::HostError);
  picture = ObjectRef();
  host->setVersion(2015.0);
  EXPECT_EQ(host->pictureBackend(Picture(1, 1)), PictureBackend::Win32);
}

}  // namespace
