// The GDI+ lock of pixel access, against the POSIX layer's GDI+, which can be
// told to refuse lock formats, lack entry points or not load at all: the
// premultiplied lock first, the retries, the lock mode of each role, and a
// lock that does not cover the picture.
#include <gtest/gtest.h>

#include <cstring>

#include "PictureTestSupport.h"
#include "picture/PictureEditor.h"
#include "picture/PictureHelpers.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "TestSystem.h"
#include "qkz_platform.h"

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
  ObjectRef Translucent() {
    Start(HostKind::Desktop, kOld);
    PictureOptions options;
    options.backend = PictureBackend::GdiPlus;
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
  EXPECT_TRUE(qkzplatform::GdipBitmapIsLocked(reader.bitmap));
  GpBitmap *bitmap = reader.bitmap;
  reader.clear();
  EXPECT_FALSE(qkzplatform::GdipBitmapIsLocked(bitmap));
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
    qkzplatform::RefuseGdipLock(PixelFormat32bppPARGB, 0, c.pargb);
    if (c.argbInMode != Gdiplus::Ok)
      qkzplatform::RefuseGdipLock(PixelFormat32bppARGB, Gdiplus::ImageLockModeRead, c.argbInMode);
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
    qkzplatform::ResetGdipRefusals();
  }
}

TEST_F(GdiplusLock, WriterLocksForWriting) {
  ObjectRef picture = Translucent();
  qkzplatform::RefuseGdipLock(PixelFormat32bppPARGB, Gdiplus::ImageLockModeWrite, Gdiplus::InvalidParameter);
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
      if (other != c.mode) qkzplatform::RefuseGdipLock(PixelFormat32bppPARGB, other, Gdiplus::GenericError);
    PictureEditor editor;
    ASSERT_TRUE(editor.GetPictureEditor(picture, !c.writing, c.writing));
    EXPECT_EQ(editor.picture, picture.get());
    EXPECT_EQ(editor.layout, LayoutGDIPlusBitmap);
    EXPECT_EQ(editor.bitmapData->PixelFormat, PixelFormat32bppPARGB);
    editor.clear();
    qkzplatform::ResetGdipRefusals();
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
    GpBitmap *bitmap = nullptr;
    spy().alterDescription = [&](REALpictureDescription *d) {
      bitmap = static_cast<GpBitmap *>(d->pictureData);
      c.alter(d);
    };
    spy().hiddenMethods.insert(kDeclPictureConstructor);  // no copy to fall back on
    PictureReader reader;
    EXPECT_FALSE(reader.GetPictureReader(picture));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_FALSE(qkzplatform::GdipBitmapIsLocked(bitmap));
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
    ObjectRef picture = Translucent();
    qkzplatform::SetGdiplusEntryAvailable(c.entry, false);
    DebugLogEnabled = true;
    spy().hiddenMethods.insert(kDeclPictureConstructor);
    {
      PictureReader reader;
      EXPECT_EQ(reader.GetPictureReader(picture), c.opens);
      EXPECT_EQ(LoadGdiplusFunctions(), c.opens);
      if (c.opens) {
        EXPECT_EQ(reader.layout, LayoutGDIPlusBitmap);
      }
    }
    DebugLogEnabled = false;
    qkzplatform::SetGdiplusEntryAvailable(c.entry, true);
    EXPECT_FALSE(host->isPictureLocked(picture));
    EXPECT_EQ(spy().granted, spy().unlocks);
  }
}

TEST_F(GdiplusLock, NotLoadableFailsTheTryAndIsNotRetried) {
  ObjectRef picture = Translucent();
  qkzplatform::SetGdiplusAvailable(false);
  int requests = qkzplatform::GdiplusLoadRequests();
  PictureReader reader;
  spy().hiddenMethods.insert(kDeclPictureConstructor);  // no copy to fall back on
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_FALSE(reader.GetPictureReader(picture));
  EXPECT_EQ(qkzplatform::GdiplusLoadRequests(), requests + 1) << "the outcome is remembered";
  EXPECT_FALSE(LoadGdiplusFunctions());
  qkzplatform::SetGdiplusAvailable(true);
  EXPECT_FALSE(LoadGdiplusFunctions()) << "also after a failure";
  EXPECT_FALSE(host->isPictureLocked(picture));
}

}  // namespace
