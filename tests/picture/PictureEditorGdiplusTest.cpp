// The GDI+ lock of pixel access, against a GDI+ of the test's own that forwards
// to the system's and can be told to refuse lock formats, lack entry points
// or not load at all (GdiplusDouble.h): the premultiplied lock first, the
// retries, the lock mode of each role, and a lock that does not cover the
// picture.
#include <gtest/gtest.h>

#include <cstring>

#include "GdiplusDouble.h"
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

const double kOld = 2016.03;  // the newest host without Direct2D buffers

// ---------------------------------------------------------------------------
// GDI+.

class GdiplusLock : public HostTest {
 protected:
  void SetUp() override { gdiplusdouble::Reset(); }
  void TearDown() override {
    gdiplusdouble::Reset();
    HostTest::TearDown();
  }
  // A fresh host with a translucent GDI+ picture; the plug-in's GDI+ entry
  // points are loaded from the double as it is set up now.
  ObjectRef Translucent() {
    Start(HostKind::Desktop, kOld);
    LoadGdiplusFunctions(gdiplusdouble::Source());
    PictureOptions options;
    options.alpha = true;
    ObjectRef picture = Picture(4, 2, options);
    host->fill(picture, 0x80C06040);  // half transparent
    return picture;
  }
};

TEST_F(GdiplusLock, PremultipliedLockFirst) {
  ObjectRef picture = Translucent();
  PictureReader reader;
  ASSERT_TRUE(reader.GetPictureReader(picture));
  EXPECT_EQ(reader.layout, LayoutGDIPlusBitmap);
  ASSERT_NE(reader.bitmapData, nullptr);
  EXPECT_EQ(reader.bitmapData->PixelFormat, PixelFormat32bppPARGB);
  EXPECT_EQ(reader.rowBytes, reader.bitmapData->Stride);
  uint32_t p = ReadPixel(reader, reader.row, 0);
  EXPECT_EQ(p >> 24, 0x80u);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 0xC0 * 0x80 / 0xFF, 1) << "premultiplied red";
  EXPECT_TRUE(gdiplusdouble::IsLocked(reader.bitmap));
  Gdiplus::GpBitmap *bitmap = reader.bitmap;
  reader.clear();
  EXPECT_FALSE(gdiplusdouble::IsLocked(bitmap));
  EXPECT_EQ(reader.bitmapData, nullptr);
  EXPECT_FALSE(host->isPictureLocked(picture));
}

struct RetryCase {
  const char *name;
  Gdiplus::Status pargb;        // answer to the premultiplied lock in the open's mode
  Gdiplus::Status argbInMode;   // answer to ARGB in the open's mode (read)
  bool opens;
  Gdiplus::PixelFormat format;  // of the lock that succeeded
};

TEST_F(GdiplusLock, LockRetriesOnlyOnInvalidParameter) {
  const RetryCase cases[] = {
      {"ArgbAfterRefusedPargb", Gdiplus::InvalidParameter, Gdiplus::Ok, true, PixelFormat32bppARGB},
      {"ReadWriteAfterRefusedArgb", Gdiplus::InvalidParameter, Gdiplus::InvalidParameter, true,
       PixelFormat32bppARGB},
      {"OtherStatusFailsAtOnce", Gdiplus::GenericError, Gdiplus::Ok, false, 0},
      {"OtherStatusOnSecondTry", Gdiplus::InvalidParameter, Gdiplus::OutOfMemory, false, 0},
  };
  for (const RetryCase &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef picture = Translucent();
    int32_t references = host->referenceCount(picture);
    gdiplusdouble::Refuse(PixelFormat32bppPARGB, 0, c.pargb);
    if (c.argbInMode != Gdiplus::Ok)
      gdiplusdouble::Refuse(PixelFormat32bppARGB, Gdiplus::ImageLockModeRead, c.argbInMode);
    PictureReader reader;
    // A reader whose GDI+ lock fails still gets a plain copy: count on the picture itself.
    spy().hiddenMethods.insert(kDeclPictureConstructor);
    bool opened = reader.GetPictureReader(picture);
    if (c.opens) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(reader.picture, picture.get());
      EXPECT_EQ(reader.layout, LayoutGDIPlusBitmap);
      EXPECT_EQ(reader.bitmapData->PixelFormat, c.format);
      uint32_t p = ReadPixel(reader, reader.row, 0);
      EXPECT_EQ(p, 0x80C06040u) << "not premultiplied";
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(reader.bitmapData, nullptr);
    }
    reader.clear();
    EXPECT_FALSE(host->isPictureLocked(picture));
    EXPECT_EQ(host->referenceCount(picture), references);
    gdiplusdouble::Reset();
  }
}

TEST_F(GdiplusLock, WriterLocksForWriting) {
  ObjectRef picture = Translucent();
  gdiplusdouble::Refuse(PixelFormat32bppPARGB, Gdiplus::ImageLockModeWrite, Gdiplus::InvalidParameter);
  PictureWriter writer;
  ASSERT_TRUE(writer.GetPictureEditor(picture, false, true));
  EXPECT_EQ(writer.bitmapData->PixelFormat, PixelFormat32bppARGB) << "write-only lock refused as PARGB";
  uint32_t opaque = 0xFF102030;
  std::memcpy(writer.row, &opaque, 4);
  writer.clear();
  EXPECT_EQ(host->pixel(picture, 0, 0), opaque);
  EXPECT_EQ(host->pixel(picture, 1, 0), 0x80C06040u);
}

TEST_F(GdiplusLock, LockModeFollowsTheRole) {
  // A reader locks for reading only and a writer for writing only: refusals in
  // the other modes do not reach them.
  const struct {
    const char *name;
    bool writing;
    UINT mode;
  } cases[] = {{"Reader", false, Gdiplus::ImageLockModeRead}, {"Writer", true, Gdiplus::ImageLockModeWrite}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef picture = Translucent();
    for (UINT other : {1u, 2u, 3u})
      if (other != c.mode) gdiplusdouble::Refuse(PixelFormat32bppPARGB, other, Gdiplus::GenericError);
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditor(picture, !c.writing, c.writing));
    EXPECT_EQ(editor.picture, picture.get());
    EXPECT_EQ(editor.layout, LayoutGDIPlusBitmap);
    EXPECT_EQ(editor.bitmapData->PixelFormat, PixelFormat32bppPARGB);
    editor.clear();
    gdiplusdouble::Reset();
  }
}

TEST_F(GdiplusLock, DescriptionLargerThanTheLockedBitsFails) {
  // Rows are addressed from the lock; a description that claims more than the
  // bitmap holds must not send a reader past its bits.
  const struct {
    const char *name;
    std::function<void(REALpictureDescription *)> alter;
  } cases[] = {
      {"OneRowMore", [](REALpictureDescription *d) { d->height += 1; }},
      {"OneColumnMore", [](REALpictureDescription *d) { d->width += 1; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef picture = Translucent();
    Gdiplus::GpBitmap *bitmap = nullptr;
    spy().alterDescription = [&](REALpictureDescription *d) {
      bitmap = static_cast<Gdiplus::GpBitmap *>(d->pictureData);
      c.alter(d);
    };
    spy().hiddenMethods.insert(kDeclPictureConstructor);  // no copy to fall back on
    PictureReader reader;
    EXPECT_FALSE(reader.GetPictureReader(picture));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_FALSE(gdiplusdouble::IsLocked(bitmap));
    EXPECT_EQ(reader.bitmapData, nullptr);
    EXPECT_FALSE(host->isPictureLocked(picture));
    EXPECT_EQ(spy().granted, spy().unlocks);
  }
}

TEST_F(GdiplusLock, LockAndUnlockEntriesMustBeFound) {
  // The pixel-format query serves the debug log only, so logging is on here:
  // without that entry the bitmap still opens.
  const struct {
    const char *entry;
    bool opens;
  } cases[] = {{"GdipBitmapLockBits", false}, {"GdipBitmapUnlockBits", false}, {"GdipGetImagePixelFormat", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entry);
    gdiplusdouble::SetEntryMissing(c.entry, true);
    ObjectRef picture = Translucent();
    DebugLogEnabled = true;
    spy().hiddenMethods.insert(kDeclPictureConstructor);
    {
      PictureReader reader;
      EXPECT_EQ(reader.GetPictureReader(picture), c.opens);
      EXPECT_EQ(LoadGdiplusFunctions(gdiplusdouble::Source()), c.opens);
      if (c.opens) {
        EXPECT_EQ(reader.layout, LayoutGDIPlusBitmap);
      }
    }
    DebugLogEnabled = false;
    gdiplusdouble::SetEntryMissing(c.entry, false);
    EXPECT_FALSE(host->isPictureLocked(picture));
    EXPECT_EQ(spy().granted, spy().unlocks);
  }
}

TEST_F(GdiplusLock, NotLoadableFailsTheTryAndIsNotRetried) {
  gdiplusdouble::SetLoadable(false);
  const int requests = gdiplusdouble::LoadRequests();
  ObjectRef picture = Translucent();
  PictureReader reader;
  spy().hiddenMethods.insert(kDeclPictureConstructor);  // no copy to fall back on
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_EQ(gdiplusdouble::LoadRequests(), requests + 1) << "the outcome is remembered";
  EXPECT_FALSE(LoadGdiplusFunctions(gdiplusdouble::Source()));
  gdiplusdouble::SetLoadable(true);
  EXPECT_FALSE(LoadGdiplusFunctions(gdiplusdouble::Source())) << "also after a failure";
  EXPECT_FALSE(host->isPictureLocked(picture));
}

}  // namespace
