// Row-by-row access to the pixels of a host picture, in place, in whichever
// representation the host hands out: a Direct2D pixel buffer, a GDI+ bitmap or
// a Win32 bitmap in desktop programs, a truecolor libgd image in console and
// web programs.
//
// Use: open with PictureReader::GetPictureReader or PictureWriter::NewPictureWriter;
// then for each of the `height` rows, from row 0 on, use the `width` pixels at
// `row` (laid out as `layout` says) and call NextRow; then close a writer with
// RenderPictureWriter and a reader with clear. The destructor clears again.
// Failures answer false or nil and leave the editor closed: nothing locked, no
// reference held.
#ifndef QKZ_PICTURE_PICTURE_EDITOR_H
#define QKZ_PICTURE_PICTURE_EDITOR_H

#include <stdint.h>

#include "PluginInterface.h"
// windows.h first: the system's gdiplus.h relies on what it declares.
#include <windows.h>
#include <gdiplus.h>

// Row layouts (`layout`). 32-bit pixels are 0xAARRGGBB values, little-endian in
// memory (blue, green, red, alpha). Writers store alpha 0xFF, except on libgd
// images, where 0 is opaque.
enum : uint32_t {
  LayoutGDImage = 8,         // libgd truecolor image, rows through its tpixels table
  LayoutWin32Bitmap32 = 9,   // Win32 bitmap, 32 bits per pixel
  LayoutWin32Bitmap24 = 10,  // Win32 bitmap, three bytes a pixel: blue, green, red
  LayoutGDIPlusBitmap = 16,  // GDI+ bitmap locked as 32 bits (premultiplied when the host allows)
  LayoutDrawableD2D = 17,    // Direct2D pixel buffer
};

// Bad row requests after the last open are all counted; only this many are logged.
const int64_t kLoggedRowErrors = 9;

class PictureEditor {
 public:
  PictureEditor();
  virtual ~PictureEditor();
  PictureEditor(const PictureEditor &) = delete;
  PictureEditor &operator=(const PictureEditor &) = delete;

  int64_t rowBytes;  // from one row's start to the next; may be negative
  int64_t width, height;
  int64_t bytesPerPixel;  // 4, or 3 for LayoutWin32Bitmap24
  int64_t errorCount;     // bad row requests since the last open
  int64_t verticalResolution, horizontalResolution;  // read at open
  uint32_t layout;        // meaningful only while open
  void *row;              // the current row
  REALpictureDescription description;
  void *base;  // row 0
  int64_t y;   // index of the current row
  REALpicture picture;  // held with one reference while set
  int **tpixels;        // the libgd image's row table (LayoutGDImage only)
  Gdiplus::GpBitmap *bitmap;  // set while GDI+ bits are locked
  Gdiplus::BitmapData *bitmapData;  // owned
  bool NeedGdipBitmapUnlock;
  bool reading, writing;
  bool NeedPictureUnlock;

  bool GetPictureEditor(REALpicture picture, bool reading, bool writing);
  bool TryBackends(REALpicture picture, bool reading, bool writing, int attempt);
  bool GetPictureEditorDrawableD2D(REALpicture picture);
  bool GetPictureEditorGDIPlusBitmap(REALpicture picture);
  bool GetPictureEditorGDImagePtr(REALpicture picture);
  bool GetPictureEditorWin32Bitmap(REALpicture picture);

  void *NextRow();          // the new `row`; past the last row: row 0, counted
  void *GetRow(int64_t y);  // address of row y; outside the picture: row 0, counted
  void setPicture(REALpicture picture);
  // The written picture with a reference for the caller, or nil; closes the editor.
  REALpicture RenderPictureWriter();
  void clear();

 private:
  bool LockDescription(REALpicture picture, uint32_t type, bool *flag);
  bool FinishOpen(REALpicture picture);
  void CountRowError(const char *label, int64_t y);
};

class PictureReader : public PictureEditor {
 public:
  ~PictureReader() override;
  bool GetPictureReader(REALpicture picture);
};

// The largest picture side a writer makes.
enum : int64_t { kMaxPictureSide = 32767 };

class PictureWriter : public PictureEditor {
 public:
  ~PictureWriter() override;
  // A new picture of width x height (each 1 to 32767), open for writing; the
  // editor holds the only reference to it until RenderPictureWriter.
  bool NewPictureWriter(int64_t width, int64_t height);
};

// Closing by the names the importer and exporter use.
inline void ClosePictureReader(PictureEditor *reader) {
  if (reader) reader->clear();
}
inline void FreePictureWriter(PictureEditor *writer) {
  if (writer) writer->clear();
}

// Process-wide: which kind of program the host runs. Only ever set to true.
extern bool IsDesktop;
extern bool IsConsole;
void DetectApplicationKind();

// Where the GDI+ entry points come from: the system's library loader, unless
// the caller of the first load passes another.
struct GdiplusSource {
  HMODULE(WINAPI *load)(LPCSTR name);
  FARPROC(WINAPI *find)(HMODULE module, LPCSTR name);
};
// Loads the GDI+ entry points once per process; later calls answer the outcome
// of the first (whatever source they pass).
bool LoadGdiplusFunctions(const GdiplusSource &source = {&LoadLibraryA, &GetProcAddress});

// Puts the process-wide state of this file back as at load: the kind of host
// and the GDI+ entry points are learnt again. Each start of the library
// begins with it, as a new start may come from another kind of host.
void ForgetPictureAccess();

#endif
