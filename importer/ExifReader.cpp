#include "importer/ExifReader.h"

#include <string.h>

#include "plugin/DebugLog.h"

namespace {

const int kDeepestDirectory = 4;
const size_t kTiffStart = 6;  // TIFF offsets count from here
const size_t kEntrySize = 12;

const uint16_t kTagExifDirectory = 0x8769;
const uint16_t kTagGpsDirectory = 0x8825;
const uint16_t kTagThumbnailOffset = 0x0201;
const uint16_t kTagThumbnailLength = 0x0202;
const uint16_t kTypeLong = 4;
const uint16_t kTypeIfd = 9;

uint16_t Read16(const unsigned char *p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t Read32(const unsigned char *p, bool bigEndian) {
  return bigEndian ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                         static_cast<uint32_t>(p[2]) << 8 | p[3]
                   : static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
                         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Whether `count` bytes from `offset` lie inside a block of `length` bytes,
// without overflow.
bool Inside(size_t offset, size_t count, size_t length) { return offset <= length && count <= length - offset; }

}  // namespace

int32_t FindExifOrientation(const unsigned char *block, size_t length) {
  if (block == nullptr || length <= 10) return -1;
  static const unsigned char kMotorolaHeader[8] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M'};
  static const unsigned char kIntelHeader[8] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
  // An Orientation entry: tag 0x0112, type 3 (SHORT), count 1.
  static const unsigned char kMotorolaEntry[8] = {0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01};
  static const unsigned char kIntelEntry[8] = {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00};
  bool bigEndian;
  const unsigned char *entry;
  if (memcmp(block, kMotorolaHeader, 8) == 0) {
    bigEndian = true;
    entry = kMotorolaEntry;
  } else if (memcmp(block, kIntelHeader, 8) == 0) {
    bigEndian = false;
    entry = kIntelEntry;
  } else {
    return -1;
  }
  // The entry's value follows its 8 bytes; both must lie inside the block.
  for (size_t p = 0; p + 10 <= length; p++)
    if (memcmp(block + p, entry, 8) == 0) return Read16(block + p + 8, bigEndian);
  return -1;
}

namespace {

// The depth limit alone does not bound the walk: a directory may hold
// thousands of sub-directory pointers, each of them back to itself, and five
// levels of that never end. So the whole walk reads at most this many
// directories; a camera file has four or five.
const int kMostDirectoriesRead = 64;

void WalkExifDir(const unsigned char *block, size_t length, size_t directory, int depth, bool bigEndian,
                 ExifThumbnailRange *result, int *directoriesLeft) {
  if (depth > kDeepestDirectory) {
    if (DebugLogEnabled) DebugLogInt("depth too big:", depth);
    return;
  }
  if (DebugLogEnabled) DebugLogU64("dirStart", directory);
  if (!Inside(directory, 2, length)) {
    if (DebugLogEnabled) DebugLog("Invalid offset");
    return;
  }
  if (*directoriesLeft <= 0) {
    if (DebugLogEnabled) DebugLog("too many directories");
    return;
  }
  --*directoriesLeft;
  const size_t entryCount = Read16(block + directory, bigEndian);
  if (DebugLogEnabled) DebugLogU64("numEntries:", entryCount);
  const size_t firstEntry = directory + 2;

  int32_t thumbnailOffset = 0, thumbnailLength = 0;
  // A count whose entries run past the end is read up to its last complete entry.
  for (size_t i = 0; i < entryCount && Inside(firstEntry + kEntrySize * i, kEntrySize, length); i++) {
    const unsigned char *entry = block + firstEntry + kEntrySize * i;
    const uint16_t tag = Read16(entry, bigEndian);
    const uint16_t type = Read16(entry + 2, bigEndian);
    const uint32_t value = Read32(entry + 8, bigEndian);
    if (type < 1 || type > 12) continue;
    if (tag == kTagExifDirectory && type == kTypeIfd) {
      const uint64_t subDirectory = uint64_t(value) + kTiffStart;
      if (subDirectory <= length) WalkExifDir(block, length, size_t(subDirectory), depth + 1, bigEndian, result, directoriesLeft);
    } else if (tag == kTagGpsDirectory) {
      continue;
    } else if (tag == kTagThumbnailOffset && type == kTypeLong) {
      thumbnailOffset = static_cast<int32_t>(value);
      if (DebugLogEnabled) DebugLogInt("ThumbnailOffset", thumbnailOffset);
    } else if (tag == kTagThumbnailLength && type == kTypeLong) {
      thumbnailLength = static_cast<int32_t>(value);
      if (DebugLogEnabled) DebugLogInt("ThumbnailSize", thumbnailLength);
    }
  }

  const uint64_t linkAt = uint64_t(firstEntry) + uint64_t(kEntrySize) * entryCount;
  if (linkAt <= length && Inside(size_t(linkAt), 4, length)) {
    const uint32_t next = Read32(block + linkAt, bigEndian);
    if (next > 0 && uint64_t(next) + kTiffStart <= length)
      WalkExifDir(block, length, size_t(next + kTiffStart), depth + 1, bigEndian, result, directoriesLeft);
  }

  // A thumbnail range that runs past the end of the block is no thumbnail: the
  // part that exists would not be a whole JPEG.
  if (result->length == 0 && thumbnailOffset > 0 && thumbnailLength > 0) {
    const uint64_t start = uint64_t(thumbnailOffset) + kTiffStart;
    if (start <= length && Inside(size_t(start), size_t(thumbnailLength), length)) {
      result->offset = size_t(start);
      result->length = size_t(thumbnailLength);
    } else if (DebugLogEnabled) {
      DebugLog("Invalid offset");
    }
  }
}

}  // namespace

void ProcessExifDir(const unsigned char *block, size_t length, size_t directory, int depth, bool bigEndian,
                    ExifThumbnailRange *result) {
  int directoriesLeft = kMostDirectoriesRead;
  WalkExifDir(block, length, directory, depth, bigEndian, result, &directoriesLeft);
}

bool GetExifThumbnail(const unsigned char *block, size_t length, ExifThumbnailRange *thumbnail) {
  if (thumbnail == nullptr) return false;
  thumbnail->offset = 0;
  thumbnail->length = 0;
  if (block == nullptr || length < 21) return false;
  bool bigEndian;
  if (block[6] == 'I' && block[7] == 'I') {
    bigEndian = false;
  } else if (block[6] == 'M' && block[7] == 'M') {
    bigEndian = true;
  } else {
    if (DebugLogEnabled) DebugLog("not EXIF?");
    return false;
  }
  if (Read16(block + 8, bigEndian) != 42) {
    if (DebugLogEnabled) DebugLog("not EXIF?");
    return false;
  }
  const uint32_t first = Read32(block + 10, bigEndian);
  // The first directory follows the 8-byte TIFF header at the earliest, and
  // must leave room for at least one entry's worth of bytes.
  if (!((first >= 8 && first <= 16) || (first >= 16 && uint64_t(first) <= uint64_t(length) - 16))) {
    if (DebugLogEnabled) DebugLog("Invalid offset");
    return false;
  }
  ProcessExifDir(block, length, size_t(first) + kTiffStart, 0, bigEndian, thumbnail);
  return thumbnail->length > 0;
}
