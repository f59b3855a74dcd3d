#include "picture/PictureEditor.h"

#include <gd.h>
#include <new>
#include <string.h>

#include "picture/PictureHelpers.h"
#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"

bool IsDesktop = false;
bool IsConsole = false;

namespace {

bool ApplicationKindDetected = false;

// GDI+ entry points, loaded on the first GDI+ bitmap met.
bool GdiplusLoadTried = false;
bool GdiplusLoaded = false;
// The three flat calls, typed as the system library exports them.
typedef Gdiplus::GpStatus(WINAPI *GdipBitmapLockBitsCall)(Gdiplus::GpBitmap *bitmap, const Gdiplus::GpRect *rect,
                                                          UINT flags, Gdiplus::PixelFormat format,
                                                          Gdiplus::BitmapData *lockedData);
typedef Gdiplus::GpStatus(WINAPI *GdipBitmapUnlockBitsCall)(Gdiplus::GpBitmap *bitmap,
                                                            Gdiplus::BitmapData *lockedData);
typedef Gdiplus::GpStatus(WINAPI *GdipGetImagePixelFormatCall)(Gdiplus::GpImage *image,
                                                               Gdiplus::PixelFormat *format);
GdipBitmapLockBitsCall pGdipBitmapLockBits = nullptr;
GdipBitmapUnlockBitsCall pGdipBitmapUnlockBits = nullptr;
GdipGetImagePixelFormatCall pGdipGetImagePixelFormat = nullptr;

// Set while a Win32 bitmap of an odd depth is being replaced by a 32-bit copy,
// so that a host which hands out such a copy in the same odd depth again cannot
// send the open into endless copying. Unlike the flags above it goes up and
// down within one open, so each thread keeps its own.
thread_local int Win32CopyDepth = 0;

// GetProcAddress answers a generic function pointer; the entry's real type is
// known only to the caller.
template <class Proc>
Proc EntryAs(FARPROC entry) {
  return reinterpret_cast<Proc>(reinterpret_cast<void *>(entry));
}

// One reference on a picture for the length of an open.
class HeldForTheOpen {
 public:
  explicit HeldForTheOpen(REALpicture picture) : picture_(picture) {
    if (picture_) REALLockObject(picture_);
  }
  ~HeldForTheOpen() {
    if (picture_) REALUnlockObject(picture_);
  }
  HeldForTheOpen(const HeldForTheOpen &) = delete;
  HeldForTheOpen &operator=(const HeldForTheOpen &) = delete;

 private:
  REALpicture picture_;
};

}  // namespace

// ---------------------------------------------------------------------------

PictureEditor::PictureEditor()
    : rowBytes(0),
      width(0),
      height(0),
      bytesPerPixel(0),
      errorCount(0),
      verticalResolution(0),
      horizontalResolution(0),
      layout(0),
      row(nullptr),
      base(nullptr),
      y(0),
      picture(nullptr),
      tpixels(nullptr),
      bitmap(nullptr),
      bitmapData(nullptr),
      NeedGdipBitmapUnlock(false),
      reading(false),
      writing(false),
      NeedPictureUnlock(false) {
  memset(&description, 0, sizeof description);
}

PictureEditor::~PictureEditor() { clear(); }
PictureReader::~PictureReader() { clear(); }
PictureWriter::~PictureWriter() { clear(); }

bool PictureReader::GetPictureReader(REALpicture picture) { return GetPictureEditor(picture, true, false); }

bool PictureWriter::NewPictureWriter(int64_t width, int64_t height) {
  clear();
  if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide) {
    if (DebugLogEnabled) DebugLog64("NewPictureWriter: size out of range", width, height);
    return false;
  }
  REALpicture created = MyREALNewPicture(width, height, 32);
  if (!created) {
    if (DebugLogEnabled) DebugLog64("NewPictureWriter: no picture", width, height);
    return false;
  }
  bool opened = GetPictureEditor(created, false, true);
  REALUnlockObject(created);  // the editor now holds the only reference (or none)
  return opened;
}

bool PictureEditor::GetPictureEditor(REALpicture picture, bool reading, bool writing) {
  // Reopening the picture this editor holds (a writer's picture read back, for
  // one): the clear below would drop what may be its last reference.
  HeldForTheOpen held(picture && picture == this->picture ? picture : nullptr);
  clear();
  if (!picture) {
    if (DebugLogEnabled) DebugLog("GetPictureEditor: nil picture");
    return false;
  }
  this->reading = reading;
  this->writing = writing;
  errorCount = 0;
  DetectApplicationKind();

  int32_t type = PluginPictureGetType(picture);
  if (DebugLogEnabled) DebugLogInts("GetPictureEditor: picture type, writing", type, writing ? 1 : 0);
  switch (type) {
    case kPictureTypeImageSet:
    case kPictureTypeImmutableBitmap:
      if (writing) {
        if (DebugLogEnabled) DebugLog("GetPictureEditor: picture cannot be written");
        return false;
      }
      if (RealbasicVersion >= kVersionBestRepresentation) {
        typedef REALpicture (*BestRepresentationProc)(REALobject, RBInteger, RBInteger, double);
        auto best = reinterpret_cast<BestRepresentationProc>(REALLoadObjectMethod(picture, kDeclBestRepresentation));
        REALpicture chosen = best ? best(picture, PictureWidth(picture), PictureHeight(picture), 4.0) : nullptr;
        if (chosen) {
          bool opened = TryBackends(chosen, reading, false, 1);
          REALUnlockObject(chosen);  // the editor keeps its own reference
          return opened;
        }
        if (DebugLogEnabled) DebugLog("GetPictureEditor: no best representation");
      }
      break;
    case kPictureTypeVector:
      if (writing) {
        if (DebugLogEnabled) DebugLog("GetPictureEditor: vector picture cannot be written");
        return false;
      }
      break;
    default:
      break;
  }
  return TryBackends(picture, reading, writing, 1);
}

bool PictureEditor::TryBackends(REALpicture picture, bool reading, bool writing, int attempt) {
  this->reading = reading;
  this->writing = writing;
  bool alpha = PictureHasAlphaChannel(picture);
  if (DebugLogEnabled) DebugLogInts("TryBackends: alpha, attempt", alpha ? 1 : 0, attempt);

  if (RealbasicVersion > kVersionDirect2D && GetPictureEditorDrawableD2D(picture)) return true;
  // Each flag is read right before its try: the try before may have set it.
  if (!IsConsole && (alpha ? GetPictureEditorGDIPlusBitmap(picture) : GetPictureEditorWin32Bitmap(picture)))
    return true;
  if (!IsDesktop && GetPictureEditorGDImagePtr(picture)) return true;

  // A desktop picture that no representation fits may still be read through a
  // plain copy.
  if (!IsConsole && attempt == 1 && reading && !writing) {
    REALpicture copy = DuplicatePictureWithoutMaskOrAlpha(picture);
    if (copy) {
      bool opened = TryBackends(copy, reading, false, 2);
      REALUnlockObject(copy);
      return opened;
    }
  }
  if (DebugLogEnabled) DebugLogPointer("TryBackends: no representation for", picture);
  return false;
}

// The start of every try: the host must hand out the representation, of the
// type asked for and with data. The host's acceptance alone tells what kind of
// program this is.
bool PictureEditor::LockDescription(REALpicture picture, uint32_t type, bool *flag) {
  memset(&description, 0, sizeof description);
  if (!REALLockPictureDescription(picture, &description, type)) {
    if (DebugLogEnabled) DebugLogUnsigned("Picture description refused, type", type);
    return false;
  }
  *flag = true;
  if (description.pictureType != type || !description.pictureData) {
    if (DebugLogEnabled) DebugLogUnsigned("Picture description unusable, type", description.pictureType);
    unlockPictureDescription(picture);
    return false;
  }
  return true;
}

bool PictureEditor::FinishOpen(REALpicture picture) {
  setPicture(picture);
  NeedPictureUnlock = true;
  y = 0;
  row = base;
  verticalResolution = PictureVerticalResolution(picture);
  horizontalResolution = PictureHorizontalResolution(picture);
  if (DebugLogEnabled) DebugLogUnsigned("Picture opened, layout", layout);
  if (DebugLogEnabled) DebugLog64("Picture opened, width, height, rowBytes", width, height, rowBytes);
  return true;
}

bool PictureEditor::GetPictureEditorDrawableD2D(REALpicture picture) {
  if (!LockDescription(picture, pictureD2DPBGRAPtr, &IsDesktop)) return false;
  layout = LayoutDrawableD2D;
  bytesPerPixel = 4;
  width = description.width;
  height = description.height;
  rowBytes = width * 4;
  base = description.pictureData;
  tpixels = nullptr;
  return FinishOpen(picture);
}

bool PictureEditor::GetPictureEditorGDIPlusBitmap(REALpicture picture) {
  if (!LockDescription(picture, pictureGDIPlusBitmap, &IsDesktop)) return false;
  if (!LoadGdiplusFunctions()) {
    if (DebugLogEnabled) DebugLog("GDI+ not available");
    unlockPictureDescription(picture);
    return false;
  }
  bitmapData = new (std::nothrow) Gdiplus::BitmapData();
  if (!bitmapData) {
    if (DebugLogEnabled) DebugLog("GDI+: no memory for BitmapData");
    unlockPictureDescription(picture);
    return false;
  }
  Gdiplus::GpBitmap *gpBitmap = static_cast<Gdiplus::GpBitmap *>(description.pictureData);
  UINT mode = 0;
  if (reading) mode |= Gdiplus::ImageLockModeRead;
  if (writing) mode |= Gdiplus::ImageLockModeWrite;
  if (pGdipGetImagePixelFormat && DebugLogEnabled) {
    Gdiplus::PixelFormat own = 0;
    pGdipGetImagePixelFormat(reinterpret_cast<Gdiplus::GpImage *>(gpBitmap), &own);
    DebugLogUnsigned("GDI+ bitmap pixel format", static_cast<uint32_t>(own));
  }
  // Premultiplied first; some bitmaps only lock as plain ARGB, some only read-write.
  Gdiplus::GpStatus status = pGdipBitmapLockBits(gpBitmap, nullptr, mode, PixelFormat32bppPARGB, bitmapData);
  if (status == Gdiplus::InvalidParameter)
    status = pGdipBitmapLockBits(gpBitmap, nullptr, mode, PixelFormat32bppARGB, bitmapData);
  if (status == Gdiplus::InvalidParameter)
    status = pGdipBitmapLockBits(gpBitmap, nullptr, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                                 PixelFormat32bppARGB, bitmapData);
  if (DebugLogEnabled) DebugLogInt("GdipBitmapLockBits status", static_cast<int32_t>(status));
  if (status != Gdiplus::Ok) {
    delete bitmapData;
    bitmapData = nullptr;
    unlockPictureDescription(picture);
    return false;
  }
  // Rows are addressed through the lock's record: the description's size must
  // fit inside what was locked.
  int64_t stride = static_cast<int64_t>(bitmapData->Stride);
  int64_t lockedRow = stride < 0 ? -stride : stride;
  if (!bitmapData->Scan0 || description.width > static_cast<int64_t>(bitmapData->Width) ||
      description.height > static_cast<int64_t>(bitmapData->Height) ||
      static_cast<int64_t>(description.width) * 4 > lockedRow) {
    if (DebugLogEnabled) DebugLog("GDI+ lock does not cover the picture");
    pGdipBitmapUnlockBits(gpBitmap, bitmapData);
    delete bitmapData;
    bitmapData = nullptr;
    unlockPictureDescription(picture);
    return false;
  }
  bitmap = gpBitmap;
  NeedGdipBitmapUnlock = true;
  layout = LayoutGDIPlusBitmap;
  bytesPerPixel = 4;
  width = description.width;
  height = description.height;
  rowBytes = stride;  // a bottom-up lock has a negative stride, used as it is
  base = bitmapData->Scan0;
  tpixels = nullptr;
  return FinishOpen(picture);
}

bool PictureEditor::GetPictureEditorGDImagePtr(REALpicture picture) {
  if (!LockDescription(picture, pictureGDImagePtr, &IsConsole)) return false;
  gdImagePtr image = static_cast<gdImagePtr>(description.pictureData);
  if (image->pixels || !image->tpixels || !image->trueColor || image->sx < 1 || image->sy < 1) {
    if (DebugLogEnabled) DebugLog("libgd image is not truecolor");
    unlockPictureDescription(picture);
    return false;
  }
  layout = LayoutGDImage;
  bytesPerPixel = 4;
  // The row table has the image's own height; never index it beyond that.
  width = description.width < image->sx ? description.width : image->sx;
  height = description.height < image->sy ? description.height : image->sy;
  rowBytes = width * 4;
  tpixels = image->tpixels;
  base = tpixels[0];
  return FinishOpen(picture);
}

bool PictureEditor::GetPictureEditorWin32Bitmap(REALpicture picture) {
  if (!LockDescription(picture, pictureWin32Bitmap, &IsDesktop)) return false;
  BITMAP bm;
  memset(&bm, 0, sizeof bm);
  if (GetObjectW(static_cast<HANDLE>(description.pictureData), sizeof bm, &bm) == 0) {
    if (DebugLogEnabled) DebugLog("GetObjectW failed");
    unlockPictureDescription(picture);
    return false;
  }
  if (DebugLogEnabled) DebugLogInts("Win32 bitmap bits per pixel, widthBytes", bm.bmBitsPixel, bm.bmWidthBytes);
  if (bm.bmBitsPixel == 32 || bm.bmBitsPixel == 24) {
    layout = bm.bmBitsPixel == 32 ? LayoutWin32Bitmap32 : LayoutWin32Bitmap24;
    bytesPerPixel = bm.bmBitsPixel == 32 ? 4 : 3;
    width = bm.bmWidth;
    height = bm.bmHeight;
    // GDI reports 16-bit aligned rows; the bits themselves are 32-bit aligned.
    rowBytes = (static_cast<int64_t>(bm.bmWidthBytes) + 3) & ~static_cast<int64_t>(3);
    base = bm.bmBits;
    tpixels = nullptr;
    if (!base || rowBytes < width * bytesPerPixel) {
      if (DebugLogEnabled) DebugLog("Win32 bitmap without usable bits");
      unlockPictureDescription(picture);
      return false;
    }
    return FinishOpen(picture);
  }

  // Other depths: read a 32-bit copy instead. Writing to a copy would be lost.
  if (writing || Win32CopyDepth > 0) {
    if (DebugLogEnabled) DebugLog("Win32 bitmap depth not usable");
    unlockPictureDescription(picture);
    return false;
  }
  REALpicture copy = DuplicatePictureWithoutMaskOrAlpha(picture, description.width, description.height);
  bool opened = false;
  if (copy) {
    Win32CopyDepth++;
    opened = GetPictureEditor(copy, reading, false);
    Win32CopyDepth--;
    REALUnlockObject(copy);
  }
  unlockPictureDescription(picture);
  return opened;
}

// ---------------------------------------------------------------------------

void PictureEditor::CountRowError(const char *label, int64_t requested) {
  errorCount++;
  if (errorCount <= kLoggedRowErrors && DebugLogEnabled) DebugLog64(label, requested, height);
}

void *PictureEditor::GetRow(int64_t requested) {
  y = requested;
  if (!base && DebugLogEnabled) DebugLog("GetRow: no pixels");
  if (requested >= height || requested < 0) {
    CountRowError("GetRow: row outside the picture (row, height)", requested);
    return base;
  }
  if (layout == LayoutGDImage) {
    void *entry = tpixels ? tpixels[requested] : nullptr;
    if (!entry) CountRowError("GetRow: libgd row missing (row, height)", requested);
    return entry;
  }
  return static_cast<uint8_t *>(base) + requested * rowBytes;
}

void *PictureEditor::NextRow() {
  // A caller that ran far past the end stays there (and keeps being counted)
  // rather than overflowing back to a row inside.
  row = GetRow(y < INT64_MAX ? y + 1 : y);
  return row;
}

void PictureEditor::setPicture(REALpicture newPicture) {
  if (newPicture) REALLockObject(newPicture);
  if (picture) REALUnlockObject(picture);
  picture = newPicture;
}

REALpicture PictureEditor::RenderPictureWriter() {
  REALpicture result = nullptr;
  if (picture) {
    REALLockObject(picture);
    REALPictureClearCache(picture);
    result = picture;
  }
  if (horizontalResolution > 0 && verticalResolution > 0) {
    SetPictureVerticalResolution(result, verticalResolution);
    SetPictureHorizontalResolution(result, horizontalResolution);
  }
  clear();
  if (DebugLogEnabled) DebugLogPointer("RenderPictureWriter:", result);
  return result;
}

void PictureEditor::clear() {
  errorCount = 0;
  if (NeedGdipBitmapUnlock && pGdipBitmapUnlockBits) pGdipBitmapUnlockBits(bitmap, bitmapData);
  bitmap = nullptr;
  NeedGdipBitmapUnlock = false;
  delete bitmapData;
  bitmapData = nullptr;
  if (NeedPictureUnlock) {
    if (picture) unlockPictureDescription(picture);
    NeedPictureUnlock = false;
  }
  if (writing && picture) REALPictureClearCache(picture);
  if (picture) {
    REALUnlockObject(picture);
    picture = nullptr;
  }
  // The row table belongs to an image that may go away with the picture.
  tpixels = nullptr;
}

// ---------------------------------------------------------------------------

bool LoadGdiplusFunctions(const GdiplusSource &source) {
  if (GdiplusLoadTried) return GdiplusLoaded;
  GdiplusLoadTried = true;
  HMODULE module = source.load ? source.load("Gdiplus") : nullptr;
  if (module && source.find) {
    pGdipBitmapLockBits = EntryAs<GdipBitmapLockBitsCall>(source.find(module, "GdipBitmapLockBits"));
    pGdipBitmapUnlockBits = EntryAs<GdipBitmapUnlockBitsCall>(source.find(module, "GdipBitmapUnlockBits"));
    pGdipGetImagePixelFormat =
        EntryAs<GdipGetImagePixelFormatCall>(source.find(module, "GdipGetImagePixelFormat"));
  }
  GdiplusLoaded = pGdipBitmapLockBits && pGdipBitmapUnlockBits;
  if (DebugLogEnabled) DebugLogInt("LoadGdiplusFunctions:", GdiplusLoaded ? 1 : 0);
  return GdiplusLoaded;
}

void DetectApplicationKind() {
  if (ApplicationKindDetected) return;
  ApplicationKindDetected = true;
  if (pluginObjectType("Application")) {
    IsDesktop = true;
  } else if (pluginObjectType("WebApplication") || pluginObjectType("ConsoleApplication")) {
    IsConsole = true;
  }
  if (DebugLogEnabled) DebugLogInts("DetectApplicationKind: desktop, console", IsDesktop ? 1 : 0, IsConsole ? 1 : 0);
}

void ForgetPictureAccess() {
  IsDesktop = false;
  IsConsole = false;
  ApplicationKindDetected = false;
  GdiplusLoadTried = false;
  GdiplusLoaded = false;
  pGdipBitmapLockBits = nullptr;
  pGdipBitmapUnlockBits = nullptr;
  pGdipGetImagePixelFormat = nullptr;
  Win32CopyDepth = 0;
}
