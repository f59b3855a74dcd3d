// Opening what the program hands over, a FolderItem or a path in a host
// string, as a fully buffered C stdio stream for the JPEG library's stdio
// source and destination managers. The stream belongs to the caller, which
// closes it with fclose; null means the file could not be opened.
//
// Paths go to the C runtime's wide-character open as UTF-16. Paths longer than
// the classic limit get the long-path prefix first; files are opened without
// write sharing, so a file open for reading here cannot be opened for writing.
#ifndef QKZ_FILES_FILE_ACCESS_H
#define QKZ_FILES_FILE_ACCESS_H

#include <stdint.h>
#include <stdio.h>

#include "PluginInterface.h"
#include <windows.h>

// The stdio buffer size when the caller passes 0.
enum : int64_t { DefaultFileBufferSize = 1048576 };
// Longer paths (in UTF-16 units, not counting the terminator) are long paths.
enum : size_t { LongPathThreshold = 260 };
// "\\?\" in UTF-16, zero-terminated.
extern const WCHAR LongPathPrefix[5];

// Holds what one open operation works on: exactly one of a FolderItem or a path
// string (each locked while held), and the UTF-16 path computed from it.
class FileLocation {
 public:
  explicit FileLocation(REALfolderItem folderItem);
  explicit FileLocation(REALstring path);
  ~FileLocation();
  FileLocation(const FileLocation &) = delete;
  FileLocation &operator=(const FileLocation &) = delete;

  // The zero-terminated UTF-16 path, or null when none can be had (no
  // NativePath, a name with a zero character inside it, or one that does not
  // convert to UTF-16 whole). Computed on
  // the first call (from the FolderItem's NativePath if one is held, else from
  // the path string) and kept.
  const WCHAR *UnixFilePathUTF16();

 private:
  REALfolderItem folderItem_;
  REALstring path_;
  WCHAR *pathUTF16_;
};

// bufferSize: 0 for DefaultFileBufferSize, negative to keep the runtime's own
// buffering. mode: a narrow stdio mode of at most three characters ("rb", "wb").
FILE *OpenFolderItemFile(REALfolderItem folderItem, int64_t bufferSize, const char *mode);
FILE *OpenPathFile(REALstring path, int64_t bufferSize, const char *mode);

FILE *OpenFolderItemForReading(REALfolderItem folderItem, int64_t bufferSize);  // "rb"
FILE *OpenFolderItemForWriting(REALfolderItem folderItem, int64_t bufferSize);  // "wb"
FILE *OpenPathForReading(REALstring path, int64_t bufferSize);                  // "rb"
FILE *OpenPathForWriting(REALstring path, int64_t bufferSize);                  // "wb"

#endif
