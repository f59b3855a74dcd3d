// Pixel access through the replacement host: which representation each kind
// of host and picture gets, pixels written and read in place, the GDI+ lock
// retries, Win32 rows, bad row requests, writer sizes, and that every open,
// failed or not, leaves no lock and no extra reference behind.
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

// Each picture as a host of that kind and version keeps it.
struct BackendCase {
  const char *name;
  HostKind kind;
  double version;
  bool alpha;
  int depth;
  bool gdPalette;
  int32_t type;
  uint32_t readLayout;   // 0: the open fails
  uint32_t writeLayout;  // 0: the open fails
};

std::ostream &operator<<(std::ostream &out, const BackendCase &c) { return out << c.name; }

const int32_t kBitmap = kPictureTypeMutableBitmap, kVector = kPictureTypeVector;
const BackendCase kBackendCases[] = {
    {"DesktopD2D", HostKind::Desktop, kModern, false, 32, false, kBitmap, 17, 17},
    {"DesktopD2DAlpha", HostKind::Desktop, kModern, true, 32, false, kBitmap, 17, 17},
    {"OldDesktopWin32", HostKind::Desktop, kOld, false, 32, false, kBitmap, 9, 9},
    {"OldDesktopWin32x24", HostKind::Desktop, kOld, false, 24, false, kBitmap, 10, 10},
    {"OldDesktopGdiPlusAlpha", HostKind::Desktop, kOld, true, 32, false, kBitmap, 16, 16},
    // No representation fits: a reader gets a plain copy in the host's representation.
    {"OldDesktopWin32x16ReadsCopy", HostKind::Desktop, kOld, false, 16, false, kBitmap, 9, 0},
    {"DesktopVectorReadsCopy", HostKind::Desktop, kModern, false, 32, false, kVector, 17, 0},
    {"OldDesktopVectorReadsCopy", HostKind::Desktop, kOld, false, 32, false, kVector, 9, 0},
    {"ConsoleLibGD", HostKind::Console, kModern, false, 32, false, kBitmap, 8, 8},
    {"ConsoleLibGDAlpha", HostKind::Console, kModern, true, 32, false, kBitmap, 8, 8},
    {"OldConsoleLibGD", HostKind::Console, kOld, false, 32, false, kBitmap, 8, 8},
    {"WebLibGD", HostKind::Web, kModern, false, 32, false, kBitmap, 8, 8},
    {"ConsolePaletteLibGD", HostKind::Console, kModern, false, 32, true, kBitmap, 0, 0},
    {"ConsoleVector", HostKind::Console, kModern, false, 32, false, kVector, 0, 0},
};

class Backends : public HostTest, public ::testing::WithParamInterface<BackendCase> {
 protected:
  ObjectRef Open(const BackendCase &c) {
    Start(c.kind, c.version);
    PictureOptions options;
    options.alpha = c.alpha;
    options.depth = c.depth;
    options.gdPalette = c.gdPalette;
    options.type = c.type;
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
  uint32_t layout;
};
std::ostream &operator<<(std::ostream &out, const WriterCase &c) { return out << c.name; }

const WriterCase kWriterCases[] = {
    {"Desktop", HostKind::Desktop, kModern, 17},
    {"OldDesktopWin32", HostKind::Desktop, kOld, 9},
    {"HostWithoutVersion", HostKind::Desktop, 0, 9},
    {"Console", HostKind::Console, kModern, 8},
    {"Web", HostKind::Web, kModern, 8},
};

class Writers : public HostTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(Writers, RenderedPictureHoldsTheRows) {
  const WriterCase &c = GetParam();
  Start(c.kind, c.version);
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
  // An image set refuses to be written before anything is locked; counted as
  // a bitmap, it has its representations tried (and refused: a set has no
  // pixels of its own).
  PictureWriter writer;
  EXPECT_FALSE(writer.GetPictureEditor(picture, false, true));
  EXPECT_GT(spy().locks, 0);
  EXPECT_EQ(spy().granted, 0);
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
  } cases[] = {{2016.0, kPictureTypeImageSet}, {kModern, kPictureTypeImageSet}, {kModern, kPictureTypeImmutableBitmap}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    int32_t type = c.type;
    Start(HostKind::Desktop, c.version);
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

TEST_F(Editor, ImageSetWithoutBestRepresentationIsReadThroughACopy) {
  // A host without the method leaves the set itself to the representation
  // tries, which it refuses: the reader gets a plain copy of what it shows.
  for (double version : {2016.0, kModern}) {
    SCOPED_TRACE(version);
    Start(HostKind::Desktop, version);
    spy().hiddenMethods.insert(kDeclBestRepresentation);
    PictureOptions options;
    options.type = kPictureTypeImageSet;
    ObjectRef picture = Picture(6, 3, options);
    host->fill(picture, 0xFF123456);
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(picture));
    EXPECT_TRUE(spy().asked(kDeclBestRepresentation));
    EXPECT_NE(reader.picture, picture.get());
    EXPECT_EQ(reader.layout, version > kOld ? LayoutDrawableD2D : LayoutWin32Bitmap32);
    EXPECT_EQ(ReadPixel(reader, reader.row, 5) & 0xFFFFFF, 0x123456u);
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
    ObjectRef picture = Picture(3, 3, options);
    spy().refuseLocks = true;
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
  palette.gdPalette = true;
  ObjectRef picture = Picture(3, 3, palette);
  PictureReader reader;
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_TRUE(IsConsole) << "the host handed out a libgd image";
  EXPECT_FALSE(IsDesktop);
  // Now known as a console program: a Win32 bitmap is no longer tried, and no
  // copy is made of a picture the host cannot describe.
  PictureOptions vector;
  vector.type = kPictureTypeVector;
  ObjectRef bitmap = Picture(3, 3, vector);
  int64_t objects = host->liveObjects();
  spy().locks = spy().unlocks = 0;
  EXPECT_FALSE(reader.GetPictureReader(bitmap));
  EXPECT_EQ(host->liveObjects(), objects);
  EXPECT_EQ(spy().locks, 2) << "Direct2D and libgd only";
  EXPECT_FALSE(host->isPictureLocked(bitmap));
}

TEST_F(Editor, WithoutApplicationClassesEveryRepresentationIsTried) {
  Start(HostKind::Console, kOld);
  spy().hideApplicationClasses = true;
  ObjectRef picture = Picture(3, 3, {});
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  EXPECT_EQ(reader.layout, LayoutGDImage);
  EXPECT_TRUE(IsConsole);
}

// ---------------------------------------------------------------------------
// Translucent pictures.

// A translucent picture reads premultiplied wherever the host keeps it on
// Windows: a Direct2D buffer holds it so, and a GDI+ bitmap is locked as PARGB
// first. Half-transparent C0 60 40 reads as 60 30 20 from both.
TEST_F(Editor, TranslucentPicturesReadPremultipliedFromDirect2DAndGdiPlus) {
  const struct {
    double version;
    uint32_t layout;
  } cases[] = {{kModern, LayoutDrawableD2D}, {kOld, LayoutGDIPlusBitmap}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.version);
    Start(HostKind::Desktop, c.version);
    PictureOptions options;
    options.alpha = true;
    ObjectRef picture = Picture(3, 2, options);
    host->fill(picture, 0x80C06040);
    host->setPixel(picture, 2, 1, 0xFF102030);
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(picture));
    EXPECT_EQ(reader.layout, c.layout);
    EXPECT_EQ(ReadPixel(reader, reader.row, 0), 0x80603020u);
    reader.NextRow();
    EXPECT_EQ(ReadPixel(reader, reader.row, 2), 0xFF102030u) << "opaque pixels are as they are";
  }
}

// ---------------------------------------------------------------------------
// Win32 rows.

TEST_F(Editor, Win32RowBytesRaisedToMultipleOfFour) {
  // GetObject reports a DIB section's row size rounded to 2 bytes (30 for ten
  // 24-bit pixels), while its rows lie 4-byte aligned.
  const struct {
    int bits;
    int32_t width;
    int widthBytes;  // what GetObjectW reports
    int64_t rowBytes;
  } cases[] = {{24, 10, 30, 32}, {24, 12, 36, 36}, {24, 11, 34, 36}, {32, 10, 40, 40}, {32, 8, 32, 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width);
    Start(HostKind::Desktop, kOld);
    PictureOptions options;
    options.depth = c.bits;
    ObjectRef picture = Picture(c.width, 3, options);
    FillPattern(picture);
    PictureReader reader;
    ASSERT_TRUE(reader.GetPictureReader(picture));
    BITMAP bm;
    ASSERT_EQ(GetObjectW(reader.description.pictureData, sizeof bm, &bm), static_cast<int>(sizeof bm));
    // Wine's GetObjectW reports the rows' 4-byte size, where Windows (and the
    // POSIX layer after it) report the size rounded to 2 bytes; the reader
    // must find the same rows from either.
    EXPECT_EQ(bm.bmWidthBytes, testsys::RunningUnderWine() ? static_cast<int>(c.rowBytes) : c.widthBytes);
    EXPECT_EQ(reader.rowBytes, c.rowBytes);
    for (int32_t y = 0; y < 3; y++) {
      for (int32_t x = 0; x < c.width; x++)
        ASSERT_EQ(ReadPixel(reader, reader.row, x) & 0xFFFFFF, host->pixel(picture, x, y) & 0xFFFFFF) << x << "," << y;
      reader.NextRow();
    }
  }
}

TEST_F(Editor, Win32SixteenBitsReadsACopyAndReleasesIt) {
  Start(HostKind::Desktop, kOld);
  PictureOptions options;
  options.depth = 16;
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
  options.type = kPictureTypeVector;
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
  Start(HostKind::Desktop, kOld);
  PictureOptions options;
  options.depth = 16;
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
  for (HostKind kind : {HostKind::Desktop, HostKind::Console}) {  // Direct2D rows, libgd rows
    SCOPED_TRACE(static_cast<int>(kind));
    Start(kind, kModern);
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
