// What the POSIX platform layer offers beyond the Windows calls: the pieces a
// host and its tests need to drive the layer (capture debugger output, drive the
// clock, make GDI+ and GDI bitmaps, switch GDI+ off, refuse a lock format).
// The plug-in never includes this file.
#ifndef QKZ_PLATFORM_QKZ_PLATFORM_H
#define QKZ_PLATFORM_QKZ_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

#include "gdiplus.h"
#include "windows.h"

namespace qkzplatform {

// Debugger output: every OutputDebugStringA call is kept as one entry, in order.
std::vector<std::string> TakeDebugOutput();  // answers and forgets what was kept
void ClearDebugOutput();
// Also write each entry to standard error, followed by a line end.
void SetDebugEcho(bool toStandardError);

// Clock. By default GetTickCount follows the system's monotonic clock; once set,
// it answers the set value until advanced or released.
void SetTickCount(DWORD milliseconds);
void AdvanceTickCount(DWORD milliseconds);
// A driven clock moves on by this much after each GetTickCount answer, so time
// passes with the work that reads it (0, the default: it holds still).
void SetTickStep(DWORD milliseconds);
// Follow the system's clock again; the step goes back to 0.
void UseSystemClock();

// Dynamic libraries: while unavailable, LoadLibraryA("Gdiplus") fails.
void SetGdiplusAvailable(bool available);
// While an entry point of "Gdiplus" is unavailable, GetProcAddress does not
// find it (as in an older version of the library). All are available at start.
void SetGdiplusEntryAvailable(const char *name, bool available);
// How often LoadLibraryA was asked for "Gdiplus" since the process started.
int GdiplusLoadRequests();

// Premultiplied alpha as the layer's PARGB locks compute it: each colour
// channel times alpha / 255, rounded; and back, saturating channels above
// alpha. A fully transparent pixel keeps no colour.
uint32_t Premultiply(uint32_t argb);
uint32_t Unpremultiply(uint32_t pargb);

// GDI+ bitmaps of the layer. Pixels are kept as 32-bit ARGB (not premultiplied),
// top-down, with the given pixel format reported by GdipGetImagePixelFormat. A
// format without an alpha channel (PixelFormat32bppRGB, PixelFormat24bppRGB)
// makes the bitmap opaque: its locks show alpha 0xFF whatever the kept alpha
// bytes hold, and write back opaque pixels.
GpBitmap *CreateGdipBitmap(int width, int height, Gdiplus::PixelFormat format);
void DisposeGdipBitmap(GpBitmap *bitmap);
// Direct access for hosts and tests: row 0 first, `*stride` bytes a row.
uint32_t *GdipBitmapPixels(GpBitmap *bitmap, int *stride);
bool GdipBitmapIsLocked(GpBitmap *bitmap);
// Makes GdipBitmapLockBits answer `status` for this format and lock mode (mode 0
// means any mode). Status Ok removes the refusal. ResetGdipRefusals removes all.
void RefuseGdipLock(Gdiplus::PixelFormat format, UINT mode, Gdiplus::Status status);
void ResetGdipRefusals();

// GDI bitmaps of the layer (HBITMAP): bottom-up or top-down is the caller's
// business; the layer only keeps the bits. widthBytes 0 means the natural row
// size rounded up to 2 bytes, as GDI does for device-dependent bitmaps.
HBITMAP CreateBitmap(int width, int height, int bitsPerPixel, int widthBytes);
void DeleteBitmap(HBITMAP bitmap);

}  // namespace qkzplatform

#endif
