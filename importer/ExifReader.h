// Facts read out of a captured EXIF block (an APP1 payload beginning with
// "Exif", 0, 0 and a TIFF structure): the orientation, found by its byte
// pattern, and the embedded thumbnail, found by walking the TIFF directories.
// Every read stays inside the block, whatever its offsets and counts say.
#ifndef QKZ_IMPORTER_EXIF_READER_H
#define QKZ_IMPORTER_EXIF_READER_H

#include <stddef.h>
#include <stdint.h>

// Where a thumbnail lies in the block: `length` bytes from `offset`. A length
// of 0 means none was found.
struct ExifThumbnailRange {
  size_t offset;
  size_t length;
};

// The orientation value (0 to 65535) of the first Orientation entry (SHORT,
// count 1) anywhere in the block, in the block's byte order; -1 when the block
// is 10 bytes or shorter, has no "Exif" header with a byte-order mark, or holds
// no such entry.
int32_t FindExifOrientation(const unsigned char *block, size_t length);

// The thumbnail that the directories name (JPEGInterchangeFormat and its
// length, both LONG), searched from the first directory; false when the block
// has no valid TIFF header or names no complete thumbnail inside it.
bool GetExifThumbnail(const unsigned char *block, size_t length, ExifThumbnailRange *thumbnail);

// Walks the directory at block offset `directory` and what it links to, at
// most to depth 4; puts a thumbnail into `result` if it finds one while
// `result` is still empty. The deeper and later directories are walked before
// this one's own thumbnail entries are taken, so the first one found there wins.
void ProcessExifDir(const unsigned char *block, size_t length, size_t directory, int depth, bool bigEndian,
                    ExifThumbnailRange *result);

#endif
