// The GDI+ types of the flat interface that the plug-in loads at run time from
// "Gdiplus" (LoadLibraryA/GetProcAddress). The functions themselves are reached
// only through GetProcAddress, so only their types are declared here.
#ifndef QKZ_PLATFORM_GDIPLUS_H
#define QKZ_PLATFORM_GDIPLUS_H

#include "windows.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
};

typedef INT PixelFormat;

enum ImageLockMode {
  ImageLockModeRead = 0x0001,
  ImageLockModeWrite = 0x0002,
  ImageLockModeUserInputBuf = 0x0004,
};

class Rect {
 public:
  INT X, Y, Width, Height;
};

class BitmapData {
 public:
  UINT Width;
  UINT Height;
  INT Stride;
  Gdiplus::PixelFormat PixelFormat;  // qualified: the member takes the type's name
  void *Scan0;
  UINT_PTR Reserved;
};

// The flat interface's handle and result types live in the namespace, as
// in the system's header.
typedef Status GpStatus;
struct GpImage;
struct GpBitmap;
typedef Rect GpRect;

}  // namespace Gdiplus

// Pixel formats are plain macros, as in the system's header, so that code
// names them the same way on every platform.
#define PixelFormat24bppRGB ((INT)0x00021808)
#define PixelFormat32bppRGB ((INT)0x00022009)
#define PixelFormat32bppARGB ((INT)0x0026200A)
#define PixelFormat32bppPARGB ((INT)0x000E200B)

// Short names for this layer's own code and its tests.
typedef Gdiplus::GpStatus GpStatus;
typedef Gdiplus::GpImage GpImage;
typedef Gdiplus::GpBitmap GpBitmap;
typedef Gdiplus::GpRect GpRect;

typedef GpStatus(WINAPI *GdipBitmapLockBitsProc)(GpBitmap *bitmap, const GpRect *rect, UINT flags,
                                                 Gdiplus::PixelFormat format, Gdiplus::BitmapData *lockedData);
typedef GpStatus(WINAPI *GdipBitmapUnlockBitsProc)(GpBitmap *bitmap, Gdiplus::BitmapData *lockedData);
typedef GpStatus(WINAPI *GdipGetImagePixelFormatProc)(GpImage *image, Gdiplus::PixelFormat *format);

#endif
