// A GDI+ of the test's own, handed to the plug-in through LoadGdiplusFunctions'
// source: it forwards to the system's GDI+ (the POSIX layer's, or Windows'),
// and can be told to refuse lock formats, lack entry points or not load at
// all, which the system's cannot. It counts what it is asked for and which
// bitmaps it has locked.
#ifndef QKZ_TESTS_PICTURE_GDIPLUS_DOUBLE_H
#define QKZ_TESTS_PICTURE_GDIPLUS_DOUBLE_H

#include "picture/PictureEditor.h"

namespace gdiplusdouble {

// Every entry present, loadable, no refusal, nothing locked, no request.
void Reset();
// GdipBitmapLockBits answers `status` for this format in this lock mode (0:
// any mode) without asking the system; Ok removes the refusal.
void Refuse(Gdiplus::PixelFormat format, UINT mode, Gdiplus::Status status);
void SetEntryMissing(const char *name, bool missing);
void SetLoadable(bool loadable);
int LoadRequests();
// Whether a lock the double passed on for this bitmap is still held.
bool IsLocked(Gdiplus::GpBitmap *bitmap);

// The source to load the plug-in's GDI+ entry points from.
GdiplusSource Source();

}  // namespace gdiplusdouble

#endif
