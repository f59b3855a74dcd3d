// setvbuf with the C runtime's buffer sizes, for POSIX.
//
// Given no buffer, the C runtime allocates one of the size the caller asks
// for. The GNU C library ignores the size then and keeps a buffer of a few
// kilobytes, so the layer allocates the buffer itself, installs it, and hands
// it to the stream: the library marks a caller's buffer so that fclose leaves
// it alone, and clearing that mark makes fclose free it like its own.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include "windows.h"

#undef setvbuf

namespace {

#if defined(__GLIBC__)
// The stream flag of the GNU C library for "the buffer is the caller's".
const int kCallersBuffer = 0x0001;
#endif

}  // namespace

extern "C" int qkz_setvbuf(FILE *stream, char *buffer, int mode, size_t size) {
  if (stream == nullptr || (mode != _IOFBF && mode != _IOLBF && mode != _IONBF)) {
    errno = EINVAL;
    return -1;
  }
  if (mode == _IONBF) return setvbuf(stream, nullptr, _IONBF, 0);
  if (size < 2 || size > static_cast<size_t>(INT_MAX)) {
    errno = EINVAL;
    return -1;
  }
  if (buffer != nullptr) return setvbuf(stream, buffer, mode, size);
#if defined(__GLIBC__)
  char *own = static_cast<char *>(malloc(size));
  if (own == nullptr) return setvbuf(stream, nullptr, mode, size);
  if (setvbuf(stream, own, mode, size) != 0) {
    free(own);
    return -1;
  }
  stream->_flags &= ~kCallersBuffer;
  return 0;
#else
  // No way to give the stream a buffer it frees itself: its own size stays.
  return setvbuf(stream, nullptr, mode, size);
#endif
}
