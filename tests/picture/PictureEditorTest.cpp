// Pixel access through the replacement host: which representation each kind
// of host and picture gets, pixels written and read in place, Win32 rows, bad
// row requests, writer sizes, and that every open, failed or not, leaves no
// lock and no extra reference behind. The GDI+ lock retries, which steer the
// POSIX layer's GDI+, are in PictureEditorGdiplusTest.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <gd.h>

#include "PictureTestSupport.h"
#include "picture/PictureEditor.h"
#include "picture/PictureHelpers.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "TestSystem.h"

using namespace picturetest;
using qkzhost::HostKind;
using qkzhost::ObjectRef;
using qkzhost::PictureBackend;
using qkzhost::PictureOptions;

namespace {

const double kModern = 2021.03;
const double kOld = 2016.03;  // the newest host without Direct2D buffers

struct BackendCase {
  const char *name;
  HostKind kind;
  double version;
  PictureBackend backend;  // of the picture opened
  bool alpha;
  int win32Bits;
  bool gdPalette;
  bool lockable;
  uint32_t readLayout;   // 0: the open fails
  uint32_t writeLayout;  // 0: the open fails
  std::optional<PictureBackend> newBackend;  // of the host's new pictures (copies)
};

std::ostream &operator<<(std::ostream &out, const BackendCase &c) { return out << c.name; }

const BackendCase kBackendCases[] = {
    {"DesktopD2D", HostKind::Desktop, kModern, PictureBackend::D2D, false, 32, false, true, 17, 17, {}},
    {"DesktopD2DAlpha", HostKind::Desktop, kModern, PictureBackend::D2D, true, 32, false, true, 17, 17, {}},
    {"DesktopGdiPlusAlpha", HostKind::Desktop, kModern, PictureBackend::GdiPlus, true, 32, false, true, 16, 16, {}},
    {"DesktopWin32", HostKind::Desktop, kModern, PictureBackend::Win32, false, 32, false, true, 9, 9, {}},
    {"OldDesktopWin32", HostKind::Desktop, kOld, PictureBackend::Win32, false, 32, false, true, 9, 9, {}},
    {"OldDesktopWin32x24", HostKind::Desktop, kOld, PictureBackend::Win32, false, 24, false, true, 10, 10, {}},
    {"OldDesktopGdiPlusAlpha", HostKind::Desktop, kOld, PictureBackend::GdiPlus, true, 32, false, true, 16, 16, {}},
    // No representation fits: a reader gets a plain copy in the host's new-picture representation.
    {"OldDesktopD2DReadsCopy", HostKind::Desktop, kOld, PictureBackend::D2D, false, 32, false, true, 9, 0,
     PictureBackend::Win32},
    {"OldDesktopGdiPlusNoAlphaReadsCopy", HostKind::Desktop, kOld, PictureBackend::GdiPlus, false, 32, false, true,
     9, 0, PictureBackend::Win32},
    {"DesktopWin32x16ReadsCopy", HostKind::Desktop, kModern, PictureBackend::Win32, false, 16, false, true, 17, 0,
     {}},
    {"OldDesktopWin32x16ReadsCopy", HostKind::Desktop, kOld, PictureBackend::Win32, false, 16, false, true, 9, 0,
     PictureBackend::Win32},
    {"DesktopUnlockableReadsCopy", HostKind::Desktop, kModern, PictureBackend::D2D, false, 32, false, false, 17, 0,
     {}},
    {"DesktopLibGDReadsCopy", HostKind::Desktop, kModern, PictureBackend::LibGD, false, 32, false, true, 17, 0, {}},
    {"ConsoleLibGD", HostKind::Console, kModern, PictureBackend::LibGD, false, 32, false, true, 8, 8, {}},
    {"ConsoleLibGDAlpha", HostKind::Console, kModern, PictureBackend::LibGD, true, 32, false, true, 8, 8, {}},
    {"OldConsoleLibGD", HostKind::Console, kOld, PictureBackend::LibGD, false, 32, false, true, 8, 8, {}},
    {"WebLibGD", HostKind::Web, kModern, PictureBackend::LibGD, false, 32, false, true, 8, 8, {}},
    {"ConsolePaletteLibGD", HostKind::Console, kModern, PictureBackend::LibGD, false, 32, true, true, 0, 0, {}},
    {"ConsoleUnlockable", HostKind::Console, kModern, PictureBackend::LibGD, false, 32, false, false, 0, 0, {}},
    {"ConsoleWin32Skipped", HostKind::Console, kModern, PictureBackend::Win32, false, 32, false, true, 0, 0, {}},
};

class Backends : public HostTest, public ::testing::WithParamInterface<BackendCase> {
 protected:
  ObjectRef Open(const BackendCase &c) {
    Start(c.kind, c.version, c.newBackend);
    PictureOptions options;
    options.backend = c.backend;
    options.alpha = c.alpha;
    options.win32BitsPerPixel = c.win32Bits;
    options.gdPalette = c.gdPalette;
    options.lockable = c.lockable;
    return Picture(7, 5, options);
  }
};

TEST_P(Backends, ReaderSeesWhatTheHostHolds) {
  const BackendCase &c = GetParam();
  ObjectRef picture = Open(c);
  ASSERT_TRUE(picture);
  FillPattern(picture);
  int32_t references = host->referenceCount(picture);
  int64_t objects = host->liveObjects();
  {
    PictureReader reader;
    bool opened = reader.GetPictureReader(picture);
    ASSERT_EQ(opened, c.readLayout != 0);
    if (opened) {
      EXPECT_EQ(reader.layout, c.readLayout);
      EXPECT_EQ(reader.width, 7);
      EXPECT_EQ(reader.height, 5);
      EXPECT_EQ(reader.bytesPerPixel, c.readLayout == LayoutWin32Bitmap24 ? 4 - 1 : 4);
      for (int32_t y = 0; y < 5; y++) {
        ASSERT_NE(reader.row, nullptr);
        for (int32_t x = 0; x < 7; x++)
          ASSERT_EQ(ReadPixel(reader, reader.row, x) & 0xFFFFFF, host->pixel(picture, x, y) & 0xFFFFFF)
              << "at " << x << ", " << y;
        reader.NextRow();
      }
      EXPECT_EQ(reader.errorCount, 1);  // the call after the last row
      EXPECT_EQ(reader.row, reader.base);
      if (c.readLayout == c.writeLayout) {
        EXPECT_TRUE(host->isPictureLocked(picture));
      }
    }
    ClosePictureReader(&reader);
    EXPECT_EQ(reader.picture, nullptr);
  }
  EXPECT_FALSE(host->isPictureLocked(picture));
  EXPECT_EQ(host->referenceCount(picture), references);
  EXPECT_EQ(host->liveObjects(), objects) << "a copy was not released";
  EXPECT_EQ(spy().granted, spy().unlocks);
}

TEST_P(Backends, WriterChangesThePictureInPlace) {
  const BackendCase &c = GetParam();
  ObjectRef picture = Open(c);
  ASSERT_TRUE(picture);
  host->fill(picture, 0xFF000000);
  int32_t references = host->referenceCount(picture);
  int64_t objects = host->liveObjects();
  int64_t clears = host->pictureCacheClears(picture);
  {
    PictureWriter writer;
    bool opened = writer.GetPictureEditor(picture, false, true);
    ASSERT_EQ(opened, c.writeLayout != 0);
    if (opened) {
      EXPECT_EQ(writer.layout, c.writeLayout);
      for (int32_t y = 0; y < writer.height; y++) {
        for (int32_t x = 0; x < writer.width; x++) WritePixel(writer, writer.row, x, Pattern(x, y));
        writer.NextRow();
      }
      writer.clear();
      for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 7; x++)
          ASSERT_EQ(host->pixel(picture, x, y), Pattern(x, y) | 0xFF000000u) << "at " << x << ", " << y;
      EXPECT_GT(host->pictureCacheClears(picture), clears);
      // And a reader gets the written rows back from the same representation.
      PictureReader reader;
      ASSERT_TRUE(reader.GetPictureReader(picture));
      EXPECT_EQ(reader.layout, c.writeLayout);
      for (int32_t y = 0; y < 5; y++) {
        for (int32_t x = 0; x < 7; x++)
          ASSERT_EQ(ReadPixel(reader, reader.row, x) & 0xFFFFFF, Pattern(x, y) & 0xFFFFFF)
              << "read at " << x << ", " << y;
        reader.NextRow();
      }
    } else {
      EXPECT_EQ(host->pixel(picture, 3, 3) & 0xFFFFFF, 0u);
    }
  }
  EXPECT_FALSE(host->isPictureLocked(picture));
  EXPECT_EQ(host->referenceCount(picture), references);
  EXPECT_EQ(host->liveObjects(), objects);
  EXPECT_EQ(spy().granted, spy().unlocks);
}

INSTANTIATE_TEST_SUITE_P(Picture, Backends, ::testing::ValuesIn(kBackendCases),
                         [](const ::testing::TestParamInfo<BackendCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// New pictures made by the writer, on each kind of host.

struct WriterCase {
  const char *name;
  HostKind kind;
  double version;
  std::optional<PictureBackend> newBackend;
  uint32_t layout;
};
std::ostream &operator<<(std::ostream &out, const WriterCase &c) { return out << c.name; }

const WriterCase kWriterCases[] = {
    {"Desktop", HostKind::Desktop, kModern, {}, 17},
    {"OldDesktopWin32", HostKind::Desktop, kOld, PictureBackend::Win32, 9},
    {"DesktopWin32", HostKind::Desktop, kModern, PictureBackend::Win32, 9},
    {"Console", HostKind::Console, kModern, {}, 8},
    {"Web", HostKind::Web, kModern, {}, 8},
};

class Writers : public HostTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(Writers, RenderedPictureHoldsTheRows) {
  const WriterCase &c = GetParam();
  Start(c.kind, c.version, c.newBackend);
  int64_t objects = host->liveObjects();
  PictureWriter writer;
  ASSERT_TRUE(writer.NewPictureWriter(9, 4));
  EXPECT_EQ(writer.layout, c.layout);
  EXPECT_EQ(writer.width, 9);
  EXPECT_EQ(writer.height, 4);
  EXPECT_EQ(host->referenceCount(writer.picture), 1) << "the writer holds the only reference";
  for (int32_t y = 0; y < 4; y++) {
    for (int32_t x = 0; x < 9; x++) WritePixel(writer, writer.row, x, Pattern(x, y));
    writer.NextRow();
  }
  writer.horizontalResolution = 300;
  writer.verticalResolution = 150;
  ObjectRef picture = ObjectRef::adopt(writer.RenderPictureWriter());
  ASSERT_TRUE(picture);
  EXPECT_EQ(writer.picture, nullptr);
  EXPECT_FALSE(host->isPictureLocked(picture));
  EXPECT_EQ(host->referenceCount(picture), 1);
  EXPECT_GE(host->pictureCacheClears(picture), 1);
  EXPECT_EQ(host->get<RBInteger>(picture, "HorizontalResolution"), 300);
  EXPECT_EQ(host->get<RBInteger>(picture, "VerticalResolution"), 150);
  for (int32_t y = 0; y < 4; y++)
    for (int32_t x = 0; x < 9; x++) ASSERT_EQ(host->pixel(picture, x, y), Pattern(x, y)) << x << ", " << y;
  {
    // And a reader gets the same rows back.
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(picture));
    EXPECT_EQ(reader.layout, c.layout);
    for (int32_t y = 0; y < 4; y++) {
      for (int32_t x = 0; x < 9; x++)
        ASSERT_EQ(ReadPixel(reader, reader.row, x) & 0xFFFFFF, Pattern(x, y) & 0xFFFFFF) << x << ", " << y;
      reader.NextRow();
    }
  }
  EXPECT_EQ(writer.RenderPictureWriter(), nullptr) << "a second render has nothing to give";
  picture = ObjectRef();
  EXPECT_EQ(host->liveObjects(), objects);
}

INSTANTIATE_TEST_SUITE_P(Picture, Writers, ::testing::ValuesIn(kWriterCases),
                         [](const ::testing::TestParamInfo<WriterCase> &info) { return info.param.name; });

class Editor : public HostTest {};

TEST_F(Editor, WriterSizesOutsideOneTo32767CreateNothing) {
  Start(HostKind::Desktop, kModern);
  int64_t objects = host->liveObjects();
  const int64_t bad[][2] = {{32768, 1}, {1, 32768}, {0, 5}, {5, 0}, {-1, 5}, {int64_t(1) << 32, 1}};
  for (const auto &size : bad) {
    PictureWriter writer;
    EXPECT_FALSE(writer.NewPictureWriter(size[0], size[1])) << size[0] << " x " << size[1];
    EXPECT_EQ(writer.picture, nullptr);
    EXPECT_EQ(host->liveObjects(), objects);
  }
  EXPECT_EQ(spy().newPictures, 0);
  const int64_t good[][2] = {{32767, 1}, {1, 32767}, {1, 1}};
  for (const auto &size : good) {
    PictureWriter writer;
    ASSERT_TRUE(writer.NewPictureWriter(size[0], size[1])) << size[0] << " x " << size[1];
    EXPECT_EQ(writer.width, size[0]);
    EXPECT_EQ(writer.height, size[1]);
  }
  EXPECT_EQ(host->liveObjects(), objects) << "a cleared writer drops its picture";
}

TEST_F(Editor, HostWithoutPicturesFailsTheWriter) {
  Start(HostKind::Desktop, kModern);
  host->setEntryPointMissing("newPicture", true);
  PictureWriter writer;
  EXPECT_FALSE(writer.NewPictureWriter(4, 4));
  EXPECT_EQ(writer.picture, nullptr);
}

TEST_F(Editor, PictureKindsThatCannotBeWritten) {
  for (int32_t type : {kPictureTypeImageSet, kPictureTypeVector, kPictureTypeImmutableBitmap}) {
    Start(HostKind::Desktop, kModern);
    PictureOptions options;
    options.type = type;
    ObjectRef picture = Picture(6, 6, options);
    int32_t references = host->referenceCount(picture);
    PictureWriter writer;
    EXPECT_FALSE(writer.GetPictureEditor(picture, false, true)) << "type " << type;
    EXPECT_EQ(spy().locks, 0) << "type " << type;
    EXPECT_EQ(host->referenceCount(picture), references);
  }
}

TEST_F(Editor, HostWithoutPictureTypesCountsAsMutableBitmap) {
  Start(HostKind::Desktop, kModern);
  Lack("PluginPictureGetType");
  PictureOptions options;
  options.type = kPictureTypeImageSet;
  ObjectRef picture = Picture(6, 6, options);
  PictureWriter writer;
  ASSERT_TRUE(writer.GetPictureEditor(picture, false, true));
  EXPECT_EQ(writer.picture, picture.get());
  EXPECT_FALSE(spy().asked(kDeclBestRepresentation));
}

TEST_F(Editor, VectorPictureIsReadWithoutBestRepresentation) {
  Start(HostKind::Desktop, kModern);
  PictureOptions options;
  options.type = kPictureTypeVector;
  ObjectRef picture = Picture(6, 3, options);
  FillPattern(picture);
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  EXPECT_FALSE(spy().asked(kDeclBestRepresentation));
  EXPECT_EQ(ReadPixel(reader, reader.row, 5) & 0xFFFFFF, host->pixel(picture, 5, 0) & 0xFFFFFF);
}

TEST_F(Editor, ImageSetIsReadThroughItsBestRepresentation) {
  // From 2016.0 on, the first version that has the method (a host of its
  // time keeps new pictures as Win32 bitmaps).
  const struct {
    double version;
    int32_t type;
    std::optional<PictureBackend> newBackend;
  } cases[] = {{2016.0, kPictureTypeImageSet, PictureBackend::Win32},
               {kModern, kPictureTypeImageSet, {}},
               {kModern, kPictureTypeImmutableBitmap, {}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    int32_t type = c.type;
    Start(HostKind::Desktop, c.version, c.newBackend);
    PictureOptions options;
    options.type = type;
    ObjectRef picture = Picture(6, 3, options);
    host->fill(picture, 0xFF123456);
    int32_t references = host->referenceCount(picture);
    int64_t objects = host->liveObjects();
    {
      PictureReader reader;
      ASSERT_TRUE(reader.GetPictureReader(picture)) << "type " << type;
      ASSERT_EQ(spy().bestRepresentationCalls.size(), 1u);
      EXPECT_EQ(spy().bestRepresentationCalls[0].width, 6) << "the picture's Width";
      EXPECT_EQ(spy().bestRepresentationCalls[0].height, 3) << "the picture's Height";
      EXPECT_EQ(spy().bestRepresentationCalls[0].scale, 4.0);
      EXPECT_NE(reader.picture, picture.get()) << "the representation is opened, not the set";
      EXPECT_EQ(host->referenceCount(reader.picture), 1) << "only the reader holds the representation";
      EXPECT_EQ(ReadPixel(reader, reader.row, 0) & 0xFFFFFF, 0x123456u);
    }
    EXPECT_EQ(host->referenceCount(picture), references);
    EXPECT_EQ(host->liveObjects(), objects);
  }
}

TEST_F(Editor, ImageSetWithoutBestRepresentationIsOpenedItself) {
  // Before 2016.0 the method is not asked for; later, a host without it lets
  // the set itself be opened.
  for (double version : {2015.04, kModern}) {
    SCOPED_TRACE(version);
    Start(HostKind::Desktop, version);
    bool modern = version >= 2016.0;
    if (modern) spy().hiddenMethods.insert(kDeclBestRepresentation);
    PictureOptions options;
    options.type = kPictureTypeImageSet;
    options.backend = PictureBackend::Win32;
    ObjectRef picture = Picture(6, 3, options);
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(picture));
    EXPECT_EQ(spy().asked(kDeclBestRepresentation), modern);
    EXPECT_EQ(reader.picture, picture.get());
    EXPECT_EQ(reader.layout, LayoutWin32Bitmap32);
  }
}

TEST_F(Editor, NilPictureFails) {
  Start(HostKind::Desktop, kModern);
  PictureReader reader;
  EXPECT_FALSE(reader.GetPictureReader(nullptr));
  EXPECT_EQ(spy().locks, 0);
}

TEST_F(Editor, UnusableDescriptionIsGivenBackAndFails) {
  // The host accepts the lock but hands out no data, or another representation
  // than the one asked for: the try gives the description back, and with no
  // other representation and no copy to fall back on the open fails.
  const struct {
    const char *name;
    std::function<void(REALpictureDescription *)> alter;
  } cases[] = {
      {"NullDataHandle", [](REALpictureDescription *d) { d->pictureData = nullptr; }},
      {"OtherType", [](REALpictureDescription *d) { d->pictureType = pictureWin32Bitmap; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start(HostKind::Console, kModern);
    ObjectRef picture = Picture(4, 3, {});
    int32_t references = host->referenceCount(picture);
    spy().alterDescription = c.alter;
    PictureWriter writer;
    EXPECT_FALSE(writer.GetPictureEditor(picture, false, true));
    EXPECT_EQ(spy().granted, 1) << "only the libgd image was handed out";
    EXPECT_EQ(spy().unlocks, 1);
    EXPECT_FALSE(host->isPictureLocked(picture));
    EXPECT_EQ(host->referenceCount(picture), references);
    EXPECT_EQ(writer.picture, nullptr);
    EXPECT_TRUE(IsConsole) << "the accepted lock still tells the kind of program";
  }
}

TEST_F(Editor, RepresentationsAreTriedInOrder) {
  // A picture the host hands out in no representation, opened for writing (so
  // that no copy is tried): the requests show the order and which are skipped.
  const uint32_t D2D = pictureD2DPBGRAPtr, GDIPlus = pictureGDIPlusBitmap, Win32 = pictureWin32Bitmap,
                 GD = pictureGDImagePtr;
  const struct {
    const char *name;
    HostKind kind;
    bool knownKind;  // the host shows its application classes
    double version;
    bool alpha;
    std::vector<uint32_t> requests;
  } cases[] = {
      {"Desktop", HostKind::Desktop, true, kModern, false, {D2D, Win32}},
      {"DesktopAlpha", HostKind::Desktop, true, kModern, true, {D2D, GDIPlus}},
      {"OldDesktop", HostKind::Desktop, true, kOld, false, {Win32}},
      {"OldDesktopAlpha", HostKind::Desktop, true, kOld, true, {GDIPlus}},
      {"Console", HostKind::Console, true, kModern, false, {D2D, GD}},
      {"ConsoleAlpha", HostKind::Console, true, kModern, true, {D2D, GD}},
      {"OldWeb", HostKind::Web, true, kOld, true, {GD}},
      {"UnknownKind", HostKind::Desktop, false, kModern, false, {D2D, Win32, GD}},
      {"UnknownKindAlpha", HostKind::Console, false, kOld, true, {GDIPlus, GD}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.kind, c.version);
    spy().hideApplicationClasses = !c.knownKind;
    PictureOptions options;
    options.alpha = c.alpha;
    options.lockable = false;
    ObjectRef picture = Picture(3, 3, options);
    PictureWriter writer;
    EXPECT_FALSE(writer.GetPictureEditor(picture, false, true));
    EXPECT_EQ(spy().requestedTypes, c.requests);
    EXPECT_EQ(spy().granted, 0);
  }
}

TEST_F(Editor, ApplicationKindDecidesTheTries) {
  // A desktop host never has a libgd image tried, a console host never a Win32 bitmap.
  Start(HostKind::Desktop, kModern);
  {
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(Picture(2, 2, {})));
    EXPECT_TRUE(IsDesktop);
    EXPECT_FALSE(IsConsole);
  }
  Start(HostKind::Web, kModern);
  {
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(Picture(2, 2, {})));
    EXPECT_TRUE(IsConsole);
    EXPECT_FALSE(IsDesktop);
  }
}

TEST_F(Editor, AcceptedDescriptionSetsTheKindEvenWhenTheTryFails) {
  Start(HostKind::Console, kModern);
  spy().hideApplicationClasses = true;
  PictureOptions palette;
  palette.backend = PictureBackend::LibGD;
  palette.gdPalette = true;
  ObjectRef picture = Picture(3, 3, palette);
  PictureReader reader;
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_TRUE(IsConsole) << "the host handed out a libgd image";
  EXPECT_FALSE(IsDesktop);
  // Now known as a console program: a Win32 bitmap is no longer tried, and no copy is made.
  PictureOptions win32;
  win32.backend = PictureBackend::Win32;
  ObjectRef bitmap = Picture(3, 3, win32);
  int64_t objects = host->liveObjects();
  spy().locks = spy().unlocks = 0;
  EXPECT_FALSE(reader.GetPictureReader(bitmap));
  EXPECT_EQ(host->liveObjects(), objects);
  EXPECT_EQ(spy().locks, 2) << "Direct2D and libgd only";
  EXPECT_FALSE(host->isPictureLocked(bitmap));
}

TEST_F(Editor, WithoutApplicationClassesEveryRepresentationIsTried) {
  Start(HostKind::Desktop, kOld, PictureBackend::Win32);
  spy().hideApplicationClasses = true;
  PictureOptions options;
  options.backend = PictureBackend::LibGD;
  ObjectRef picture = Picture(3, 3, options);
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  EXPECT_EQ(reader.layout, LayoutGDImage);
  EXPECT_TRUE(IsConsole);
}

// ---------------------------------------------------------------------------
// Win32 rows.

TEST_F(Editor, Win32RowBytesRaisedToMultipleOfFour) {
  const struct {
    int bits;
    int widthBytes;
    int64_t rowBytes;
  } cases[] = {
    {24, 30, 32}, {24, 32, 32}, {24, 0, 32}, {32, 0, 40},
#ifndef _WIN32
    // Rows wider than their pixels: a layer bitmap can have them, a DIB section
    // cannot.
    {24, 36, 36},
#endif
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, widthBytes " << c.widthBytes);
    Start(HostKind::Desktop, kOld);
    PictureOptions options;
    options.backend = PictureBackend::Win32;
    options.win32BitsPerPixel = c.bits;
    options.win32WidthBytes = c.widthBytes;
    ObjectRef picture = Picture(10, 3, options);
    FillPattern(picture);
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(picture));
    EXPECT_EQ(reader.rowBytes, c.rowBytes);
    for (int32_t y = 0; y < 3; y++) {
      for (int32_t x = 0; x < 10; x++)
        ASSERT_EQ(ReadPixel(reader, reader.row, x) & 0xFFFFFF, host->pixel(picture, x, y) & 0xFFFFFF) << x << "," << y;
      reader.NextRow();
    }
  }
}

TEST_F(Editor, Win32SixteenBitsReadsACopyAndReleasesIt) {
  Start(HostKind::Desktop, kOld, PictureBackend::Win32);
  PictureOptions options;
  options.backend = PictureBackend::Win32;
  options.win32BitsPerPixel = 16;
  options.horizontalResolution = 200;
  options.verticalResolution = 100;
  ObjectRef picture = Picture(5, 4, options);
  FillPattern(picture);
  int64_t objects = host->liveObjects();
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  EXPECT_NE(reader.picture, picture.get());
  EXPECT_EQ(reader.layout, LayoutWin32Bitmap32);
  EXPECT_EQ(host->referenceCount(reader.picture), 1);
  EXPECT_FALSE(host->isPictureLocked(picture)) << "the 16-bit picture is unlocked once copied";
  EXPECT_EQ(reader.horizontalResolution, 200);
  EXPECT_EQ(reader.verticalResolution, 100);
  EXPECT_EQ(host->liveObjects(), objects + 1);
  reader.clear();
  EXPECT_EQ(host->liveObjects(), objects);
}

TEST_F(Editor, ReaderFailsWhenItsCopyCannotBeDrawn) {
  // A picture read through a copy: if the host cannot draw it into the copy,
  // the reader fails instead of handing out blank rows.
  Start(HostKind::Desktop, kModern);
  PictureOptions options;
  options.lockable = false;
  ObjectRef picture = Picture(4, 3, options);
  FillPattern(picture);
  int64_t objects = host->liveObjects();
  spy().hiddenMethods = {kDeclDrawPictureDouble, kDeclDrawPictureInteger};
  PictureReader reader;
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_EQ(spy().newPictures, 1) << "a copy was made";
  EXPECT_EQ(reader.picture, nullptr);
  EXPECT_EQ(host->liveObjects(), objects);
  EXPECT_EQ(spy().granted, spy().unlocks);
}

TEST_F(Editor, OddDepthCopyInTheSameDepthDoesNotLoop) {
  // A host whose new pictures are 16-bit Win32 bitmaps again cannot send the
  // open into endless copying.
  Start(HostKind::Desktop, kOld, PictureBackend::Win32);
  PictureOptions options;
  options.backend = PictureBackend::Win32;
  options.win32BitsPerPixel = 16;
  ObjectRef picture = Picture(5, 4, options);
  int64_t objects = host->liveObjects();
  spy().newPictureHook = [this, options](int32_t width, int32_t height, int32_t) {
    return host->newPicture(width, height, options).release();
  };
  PictureReader reader;
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_GT(spy().newPictures, 1);
  EXPECT_EQ(host->liveObjects(), objects);
  EXPECT_EQ(spy().granted, spy().unlocks);
}

// ---------------------------------------------------------------------------
// Bad row requests.

TEST_F(Editor, RowsOutsideThePictureGiveRowZeroAndAreCounted) {
  for (PictureBackend backend : {PictureBackend::D2D, PictureBackend::LibGD}) {
    SCOPED_TRACE(BackendName(backend));
    Start(backend == PictureBackend::LibGD ? HostKind::Console : HostKind::Desktop, kModern);
    ObjectRef picture = Picture(3, 4, {});
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(picture));
    void *row0 = reader.base;
    EXPECT_EQ(reader.GetRow(4), row0);
    EXPECT_EQ(reader.GetRow(1000000), row0);
    EXPECT_EQ(reader.GetRow(-1), row0);
    EXPECT_EQ(reader.GetRow(INT64_MIN), row0);
    EXPECT_EQ(reader.GetRow(INT64_MAX), row0);
    EXPECT_EQ(reader.errorCount, 5);
    EXPECT_NE(reader.GetRow(2), row0);
    EXPECT_EQ(reader.errorCount, 5);
    // NextRow after an out-of-range row stays inside too.
    reader.GetRow(INT64_MAX - 1);
    EXPECT_EQ(reader.NextRow(), row0);
    EXPECT_EQ(reader.NextRow(), row0) << "no overflow back into the picture";
    EXPECT_EQ(reader.y, INT64_MAX);
    ASSERT_TRUE(reader.GetPictureReader(picture));
    EXPECT_EQ(reader.errorCount, 0) << "a new open starts counting again";
  }
}

TEST_F(Editor, LibGDRowsStayInsideTheImage) {
  // The host hands out an image smaller than the picture claims, with a row
  // missing from its table: rows come only from the table's own entries.
  Start(HostKind::Console, kModern);
  ObjectRef picture = Picture(5, 5, {});
  int row0[3] = {0x112233, 0x445566, 0x778899};
  int *rows[2] = {row0, nullptr};
  gdImage image;
  std::memset(&image, 0, sizeof image);
  image.sx = 3;
  image.sy = 2;
  image.trueColor = 1;
  image.tpixels = rows;
  spy().alterDescription = [&image](REALpictureDescription *d) { d->pictureData = &image; };
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  EXPECT_EQ(reader.layout, LayoutGDImage);
  EXPECT_EQ(reader.width, 3);
  EXPECT_EQ(reader.height, 2);
  EXPECT_EQ(reader.row, row0);
  EXPECT_EQ(reader.NextRow(), nullptr) << "a missing row is null";
  EXPECT_EQ(reader.errorCount, 1);
  EXPECT_EQ(reader.NextRow(), row0) << "past the table's end";
  EXPECT_EQ(reader.GetRow(4), row0);
  EXPECT_EQ(reader.errorCount, 3);
  reader.clear();
  EXPECT_FALSE(host->isPictureLocked(picture));
}

TEST_F(Editor, OnlyNineBadRowsAreLogged) {
  Start(HostKind::Desktop, kModern);
  ObjectRef picture = Picture(3, 4, {});
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  DebugLogEnabled = true;
  testsys::ClearDebugOutput();
  for (int i = 0; i < 11; i++) reader.GetRow(4 + i);
  EXPECT_EQ(reader.errorCount, 11);
  std::vector<std::string> lines = DebugLines("GetRow: row outside the picture");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "QKZ Debug: GetRow: row outside the picture (row, height) 4, 4");
  EXPECT_EQ(lines[8], "QKZ Debug: GetRow: row outside the picture (row, height) 12, 4");
  DebugLogEnabled = false;
  reader.GetRow(99);
  EXPECT_EQ(reader.errorCount, 12);
  EXPECT_TRUE(DebugLines("GetRow").empty()) << "nothing is written while logging is off";
}

TEST_F(Editor, ClearingTwiceAndDestroyingOpenEditors) {
  Start(HostKind::Desktop, kOld);
  PictureOptions options;
  options.backend = PictureBackend::GdiPlus;
  options.alpha = true;
  ObjectRef picture = Picture(3, 3, options);
  int32_t references = host->referenceCount(picture);
  {
    PictureEditor *editor = new PictureReader;
    ASSERT_TRUE(static_cast<PictureReader *>(editor)->GetPictureReader(picture));
    EXPECT_EQ(host->referenceCount(picture), references + 1);
    delete editor;  // through the base: the role's destructor runs
  }
  EXPECT_FALSE(host->isPictureLocked(picture));
  EXPECT_EQ(host->referenceCount(picture), references);
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  ASSERT_TRUE(reader.GetPictureReader(picture)) << "opening again clears first";
  EXPECT_EQ(host->referenceCount(picture), references + 1);
  reader.clear();
  reader.clear();
  EXPECT_EQ(host->referenceCount(picture), references);
  EXPECT_EQ(spy().granted, spy().unlocks);
}

TEST_F(Editor, ReopeningItsOwnPictureKeepsItAlive) {
  // A writer whose picture is opened again by the same editor, now to read it:
  // the editor holds the only reference, and the clear at the start of the
  // open must not destroy the picture it is about to open.
  Start(HostKind::Desktop, kModern);
  int64_t objects = host->liveObjects();
  {
    PictureWriter writer;
    ASSERT_TRUE(writer.NewPictureWriter(4, 2));
    for (int32_t y = 0; y < 2; y++) {
      for (int32_t x = 0; x < 4; x++) WritePixel(writer, writer.row, x, Pattern(x, y));
      writer.NextRow();
    }
    REALpicture own = writer.picture;
    ASSERT_TRUE(writer.GetPictureEditor(own, true, false));
    EXPECT_EQ(writer.picture, own);
    EXPECT_EQ(host->referenceCount(own), 1) << "still the editor's only";
    EXPECT_EQ(ReadPixel(writer, writer.GetRow(1), 3) & 0xFFFFFF, Pattern(3, 1) & 0xFFFFFF);
  }
  EXPECT_EQ(host->liveObjects(), objects);
}

TEST_F(Editor, SetPictureKeepsOneReference) {
  Start(HostKind::Desktop, kModern);
  ObjectRef a = Picture(2, 2, {});
  ObjectRef b = Picture(2, 2, {});
  PictureEditor editor;
  editor.setPicture(a);
  EXPECT_EQ(host->referenceCount(a), 2);
  editor.setPicture(a);
  EXPECT_EQ(host->referenceCount(a), 2);
  editor.setPicture(b);
  EXPECT_EQ(host->referenceCount(a), 1);
  EXPECT_EQ(host->referenceCount(b), 2);
  editor.setPicture(nullptr);
  EXPECT_EQ(host->referenceCount(b), 1);
}

}  // namespace
