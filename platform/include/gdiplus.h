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
const PixelFormat PixelFormat24bppRGB = 0x00021808;
const PixelFormat PixelFormat32bppRGB = 0x00022009;
const PixelFormat PixelFormat32bppARGB = 0x0026200A;
const PixelFormat PixelFormat32bppPARGB = 0x000E200B;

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

}  // namespace Gdiplus

typedef Gdiplus::Status GpStatus;
typedef struct GpImage GpImage;
typedef struct GpBitmap GpBitmap;
typedef Gdiplus::Rect GpRect;

typedef GpStatus(WINAPI *GdipBitmapLockBitsProc)(GpBitmap *bitmap, const GpRect *rect, UINT flags,
                                                 Gdiplus::PixelFormat format, Gdiplus::BitmapData *lockedData);
typedef GpStatus(WINAPI *GdipBitmapUnlockBitsProc)(GpBitmap *bitmap, Gdiplus::BitmapData *lockedData);
typedef GpStatus(WINAPI *GdipGetImagePixelFormatProc)(GpImage *image, Gdiplus::PixelFormat *format);

#endif
