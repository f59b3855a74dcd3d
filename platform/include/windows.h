// The Windows types and calls the plug-in uses, for POSIX systems. On Windows
// the system's own headers and libraries take this file's place, so the plug-in
// code is written once against these names.
//
// Widths follow Windows, not the host compiler: DWORD and LONG are 32 bits on
// every platform (long is 64 bits here), and WCHAR is a 16-bit UTF-16 unit.
#ifndef QKZ_PLATFORM_WINDOWS_H
#define QKZ_PLATFORM_WINDOWS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define WINAPI

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
typedef char16_t WCHAR;
typedef char CHAR;
typedef const char *LPCSTR;
typedef const WCHAR *LPCWSTR;
typedef WCHAR *LPWSTR;
typedef void *LPVOID;
typedef void *HANDLE;
typedef void *HGLOBAL;
typedef void *HGDIOBJ;
typedef struct HINSTANCE__ *HMODULE;
typedef struct HBITMAP__ *HBITMAP;
typedef intptr_t (*FARPROC)(void);
typedef int errno_t;
typedef uint64_t DWORDLONG;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// GlobalAlloc flags.
#define GMEM_FIXED 0x0000u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// GDI's description of a bitmap, as GetObjectW fills it.
typedef struct tagBITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
} BITMAP;

extern "C" {

// Debugger output. Each call is one message; no line end is added.
void WINAPI OutputDebugStringA(LPCSTR text);

// Milliseconds since the system started, wrapping at 2^32.
DWORD WINAPI GetTickCount(void);

// Heap blocks; GMEM_ZEROINIT fills them with zeros. GlobalFree answers NULL on
// success.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL WINAPI GlobalFree(HGLOBAL block);

// The machine's memory. dwLength must be set to the record's size before the
// call; the call fills the rest. Answers 0 on failure.
typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;
BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

// Dynamic libraries. Only the system libraries the plug-in asks for by name are
// known ("Gdiplus").
HMODULE WINAPI LoadLibraryA(LPCSTR name);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);

// GDI objects: fills a BITMAP for an HBITMAP; answers the bytes written, 0 on failure.
int WINAPI GetObjectW(HANDLE object, int bufferSize, LPVOID buffer);

// The C runtime's secure wide-character open. Grants no write sharing: while a
// file is open, opening it for writing fails with EACCES and does not truncate
// it, and while it is open for writing no open succeeds. Modes "rb" and "wb" and
// the other stdio modes. "\\?\" before a path names the same file. Failures
// answer, and leave in errno, the runtime's codes: EINVAL for bad arguments,
// ENOENT for a name that leads nowhere, EACCES for a folder or a shared file.
errno_t _wfopen_s(FILE **stream, const WCHAR *path, const WCHAR *mode);

// setvbuf as the C runtime does it: given no buffer, full or line buffering
// gets a buffer of the size asked for (2 to INT_MAX bytes), which fclose
// frees. The POSIX runtime would keep its own small buffer and ignore the
// size, so calls by the runtime's name come here.
int qkz_setvbuf(FILE *stream, char *buffer, int mode, size_t size);
#define setvbuf(stream, buffer, mode, size) qkz_setvbuf(stream, buffer, mode, size)
}

#endif
