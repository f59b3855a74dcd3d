// FolderItems and paths to stdio streams.
#include "files/FileAccess.h"

#include <errno.h>
#include <string.h>

#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"
#include "plugin/MemoryBlock.h"
#include "plugin/Text.h"

const WCHAR LongPathPrefix[5] = {u'\\', u'\\', u'?', u'\\', 0};

namespace {

enum { kPrefixUnits = 4, kModeUnits = 4 };

// A zero-filled copy of the text's UTF-16 units with room for at least four
// zero units after them (2n + 8 bytes), or null.
//
// A zero unit inside the text gives no path: the runtime's open would take the
// name as ending there and read, or create and truncate, another file than the
// one the program named. So does a text whose conversion to UTF-16 stopped
// early (an illegal UTF-8 sequence) or dropped a unit (a byte-order mark): the
// units left name another file.
WCHAR *CopyUTF16(rbText &text) {
  const WCHAR *units = text.UTF16();
  int64_t count = text.UTF16Length();
  if (units == nullptr || count < 0) return nullptr;
  if (!text.UTF16IsWhole()) {
    if (DebugLogEnabled) DebugLog("Path does not convert to UTF-16 whole.");
    return nullptr;
  }
  for (int64_t i = 0; i < count; ++i) {
    if (units[i] == 0) {
      if (DebugLogEnabled) DebugLog("Path contains a zero character.");
      return nullptr;
    }
  }
  WCHAR *copy = static_cast<WCHAR *>(PluginAlloc(count * 2 + 8));
  if (copy == nullptr) return nullptr;
  if (count > 0) memcpy(copy, units, static_cast<size_t>(count) * 2);
  return copy;
}

size_t UnitCount(const WCHAR *path) {
  size_t n = 0;
  while (path[n] != 0) ++n;
  return n;
}

bool HasLongPathPrefix(const WCHAR *path) {
  // The path buffer always has four zero units after the text, so reading
  // four units stays inside it even for shorter paths.
  for (int i = 0; i < kPrefixUnits; ++i)
    if (path[i] != LongPathPrefix[i]) return false;
  return true;
}

// The narrow mode widened unit by unit into a zero-terminated buffer.
void WidenMode(const char *mode, WCHAR (&wide)[kModeUnits]) {
  for (int i = 0; i < kModeUnits; ++i) wide[i] = 0;
  if (mode == nullptr) return;
  for (int i = 0; i < kModeUnits - 1 && mode[i] != 0; ++i)
    wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(mode[i]));
}

// One open of the path with the C runtime's secure wide open; the stream, or
// null. Its return code and errno go to the debug log under the given labels.
FILE *OpenWide(const WCHAR *path, const WCHAR *mode, const char *pathLabel, const char *resultLabel) {
  FILE *stream = nullptr;
  errno = 0;
  errno_t result = _wfopen_s(&stream, path, mode);
  const int error = errno;
  if (result != 0) stream = nullptr;
  if (DebugLogEnabled) DebugLogWide(pathLabel, path);
  if (DebugLogEnabled) DebugLogInts(resultLabel, result, error);
  return stream;
}

FILE *OpenLocation(FileLocation &location, int64_t bufferSize, const char *mode) {
  WCHAR wideMode[kModeUnits];
  WidenMode(mode, wideMode);

  FILE *stream = nullptr;
  const WCHAR *path = location.UnixFilePathUTF16();
  if (path != nullptr) {
    const size_t n = UnitCount(path);
    if (n > LongPathThreshold && !HasLongPathPrefix(path)) {
      WCHAR *prefixed = static_cast<WCHAR *>(PluginAlloc(static_cast<int64_t>((n + 8) * 2)));
      if (prefixed != nullptr) {
        memcpy(prefixed, LongPathPrefix, kPrefixUnits * 2);
        memcpy(prefixed + kPrefixUnits, path, n * 2);
        stream = OpenWide(prefixed, wideMode, "Open with long path prefix:", "_wfopen_s with long path prefix");
        PluginFree(prefixed);
      }
    }
    if (stream == nullptr) stream = OpenWide(path, wideMode, "Open path:", "_wfopen_s");
  }

  if (stream != nullptr) {
    const int64_t size = bufferSize != 0 ? bufferSize : DefaultFileBufferSize;
    // The runtime allocates the buffer itself; a refusal leaves its default
    // buffering, which still works.
    if (size > 0) setvbuf(stream, nullptr, _IOFBF, static_cast<size_t>(size));
  }
  return stream;
}

}  // namespace

// ---------------------------------------------------------------------------

FileLocation::FileLocation(REALfolderItem folderItem) : folderItem_(folderItem), path_(nullptr), pathUTF16_(nullptr) {
  REALLockObject(folderItem_);
}

FileLocation::FileLocation(REALstring path) : folderItem_(nullptr), path_(path), pathUTF16_(nullptr) {
  REALLockString(path_);
}

FileLocation::~FileLocation() {
  REALUnlockObject(folderItem_);
  REALUnlockString(path_);
  PluginFree(pathUTF16_);
}

const WCHAR *FileLocation::UnixFilePathUTF16() {
  if (pathUTF16_ != nullptr) return pathUTF16_;
  if (folderItem_ != nullptr) {
    REALstring nativePath = nullptr;
    if (!REALGetPropValueString(folderItem_, "NativePath", &nativePath)) {
      if (DebugLogEnabled) DebugLog("Failed to read NativePath property.");
      return nullptr;
    }
    if (nativePath == nullptr) return nullptr;
    {
      rbText text(nativePath);
      pathUTF16_ = CopyUTF16(text);
    }
    REALUnlockString(nativePath);
  } else if (path_ != nullptr) {
    rbText text(path_);
    pathUTF16_ = CopyUTF16(text);
  }
  return pathUTF16_;
}

FILE *OpenFolderItemFile(REALfolderItem folderItem, int64_t bufferSize, const char *mode) {
  if (folderItem == nullptr) {
    if (DebugLogEnabled) DebugLog("folderitem is nil");
    return nullptr;
  }
  FileLocation location(folderItem);
  return OpenLocation(location, bufferSize, mode);
}

FILE *OpenPathFile(REALstring path, int64_t bufferSize, const char *mode) {
  if (path == nullptr) {
    if (DebugLogEnabled) DebugLog("Path is nil");
    return nullptr;
  }
  FileLocation location(path);
  return OpenLocation(location, bufferSize, mode);
}

FILE *OpenFolderItemForReading(REALfolderItem folderItem, int64_t bufferSize) {
  return OpenFolderItemFile(folderItem, bufferSize, "rb");
}
FILE *OpenFolderItemForWriting(REALfolderItem folderItem, int64_t bufferSize) {
  return OpenFolderItemFile(folderItem, bufferSize, "wb");
}
FILE *OpenPathForReading(REALstring path, int64_t bufferSize) { return OpenPathFile(path, bufferSize, "rb"); }
FILE *OpenPathForWriting(REALstring path, int64_t bufferSize) { return OpenPathFile(path, bufferSize, "wb"); }
