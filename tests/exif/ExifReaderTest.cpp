// The orientation search and the thumbnail walk of the EXIF reader. Camera-like
// blocks are written by exiftool (which also says what they hold); blocks with
// faults are built here, each one shaped to show one rule. Every block is kept
// in a buffer of exactly its length, so the sanitizer build sees a read past it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "importer/ExifReader.h"
#include "plugin/DebugLog.h"
#include "TestSystem.h"

namespace {

using Bytes = std::vector<unsigned char>;

using testfiles::Shell;
using testfiles::Slurp;

// The payload of the first APP1 segment that starts with "Exif\0\0", found by
// walking the segments after SOI up to the first scan.
Bytes ExifPayload(const std::string &jpeg) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return {};
  size_t p = 2;
  while (p + 4 <= jpeg.size() && byte(p) == 0xFF && byte(p + 1) != 0xDA) {
    const size_t length = size_t(byte(p + 2)) << 8 | byte(p + 3);
    if (length < 2 || p + 2 + length > jpeg.size()) return {};
    if (byte(p + 1) == 0xE1 && length >= 8 && jpeg.compare(p + 4, 6, std::string("Exif\0\0", 6)) == 0)
      return Bytes(jpeg.begin() + p + 4, jpeg.begin() + p + 2 + length);
    p += 2 + length;
  }
  return {};
}

class ExifFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.made());
    dir_ = scratch_.path();
    if (!Shell("command -v cjpeg && command -v exiftool")) GTEST_SKIP() << "cjpeg or exiftool missing";
    // A 64 x 48 picture and a 16 x 12 one to embed as its thumbnail.
    std::string picture = "P6 64 48 255\n", small = "P6 16 12 255\n";
    for (int i = 0; i < 64 * 48 * 3; i++) picture += static_cast<char>(i * 7);
    for (int i = 0; i < 16 * 12 * 3; i++) small += static_cast<char>(200 - i);
    Write("picture.ppm", picture);
    Write("thumb.ppm", small);
    ASSERT_TRUE(Shell("cd " + dir_ + " && cjpeg picture.ppm > picture.jpg && cjpeg thumb.ppm > thumb.jpg"));
  }
  void Write(const std::string &name, const std::string &data) { ASSERT_TRUE(testfiles::Spit(scratch_.file(name), data)); }
  // The EXIF block of picture.jpg after exiftool wrote `arguments` into a copy.
  Bytes Tagged(const std::string &name, const std::string &arguments) {
    EXPECT_TRUE(Shell("cd " + dir_ + " && exiftool -q " + arguments + " -o " + name + " picture.jpg"));
    return ExifPayload(Slurp(dir_ + "/" + name));
  }
  testfiles::ScratchFolder scratch_{"qkz-exif"};
  std::string dir_;
};

TEST_F(ExifFiles, OrientationAndThumbnailOfBothByteOrders) {
  struct Case {
    const char *order;
    int orientation;
  };
  const std::string thumbnail = Slurp(dir_ + "/thumb.jpg");
  for (const Case &c : {Case{"II", 6}, Case{"MM", 3}, Case{"II", 1}, Case{"MM", 8}}) {
    SCOPED_TRACE(std::string(c.order) + " " + std::to_string(c.orientation));
    const std::string name = std::string(c.order) + std::to_string(c.orientation) + ".jpg";
    const Bytes block = Tagged(name, std::string("-ExifByteOrder=") + c.order + " -Orientation#=" +
                                         std::to_string(c.orientation) + " '-ThumbnailImage<=thumb.jpg'");
    ASSERT_GT(block.size(), 10u);
    EXPECT_EQ(FindExifOrientation(block.data(), block.size()), c.orientation);

    ExifThumbnailRange found{};
    ASSERT_TRUE(GetExifThumbnail(block.data(), block.size(), &found));
    const std::string ours(reinterpret_cast<const char *>(block.data()) + found.offset, found.length);
    EXPECT_EQ(ours, thumbnail) << "not the thumbnail that was embedded";
    // exiftool reads the same bytes out of the file.
    EXPECT_TRUE(Shell("cd " + dir_ + " && exiftool -b -ThumbnailImage " + name + " > extracted.jpg"));
    EXPECT_EQ(ours, Slurp(dir_ + "/extracted.jpg"));
  }
}

TEST_F(ExifFiles, ABlockWithoutThumbnailOrOrientationAnswersNone) {
  const Bytes block = Tagged("plain.jpg", "-ExifByteOrder=MM -Artist=Someone");
  ASSERT_GT(block.size(), 10u);
  EXPECT_EQ(FindExifOrientation(block.data(), block.size()), -1);
  ExifThumbnailRange found{};
  EXPECT_FALSE(GetExifThumbnail(block.data(), block.size(), &found));
  EXPECT_EQ(found.length, 0u);
}

// ---------------------------------------------------------------------------
// Blocks built by hand, little-endian unless said otherwise.

struct Builder {
  Bytes b;
  bool big = false;
  void u16(uint32_t v) {
    if (big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  void u32(uint32_t v) {
    if (big) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  void entry(uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
  // "Exif\0\0", the byte-order mark, 42 and the first directory's offset.
  void header(uint32_t firstDirectory) {
    const char *mark = big ? "MM" : "II";
    b.insert(b.end(), {'E', 'x', 'i', 'f', 0, 0, uint8_t(mark[0]), uint8_t(mark[1])});
    u16(42);
    u32(firstDirectory);
  }
  size_t tiff() const { return b.size() - 6; }  // the TIFF offset of the next byte
};

// An IFD0 with one entry linking to an IFD1 that names `length` bytes at the
// end of the block as the thumbnail; the thumbnail's bytes are 0xFF 0xD8 ...
Bytes CameraLikeBlock(bool big, uint32_t thumbnailType, uint32_t declaredLength, size_t storedLength) {
  Builder w;
  w.big = big;
  w.header(8);
  w.u16(1);
  w.entry(0x0112, 3, 1, big ? 6u << 16 : 6u);  // Orientation 6, a SHORT in the value's first bytes
  const size_t ifd1 = w.tiff() + 4;
  w.u32(uint32_t(ifd1));
  w.u16(2);
  const size_t thumbnailAt = w.tiff() + 2 * 12 + 4;
  w.entry(0x0201, thumbnailType, 1, uint32_t(thumbnailAt));
  w.entry(0x0202, thumbnailType, 1, declaredLength);
  w.u32(0);
  for (size_t i = 0; i < storedLength; i++) w.b.push_back(i == 0 ? 0xFF : i == 1 ? 0xD8 : uint8_t(i));
  return w.b;
}

int32_t Orientation(const Bytes &b) { return FindExifOrientation(b.empty() ? nullptr : b.data(), b.size()); }

ExifThumbnailRange Thumbnail(const Bytes &b) {
  ExifThumbnailRange found{99, 99};
  bool ok = GetExifThumbnail(b.empty() ? nullptr : b.data(), b.size(), &found);
  EXPECT_EQ(ok, found.length > 0);
  return found;
}

TEST(ExifBlocks, HandBuiltCameraBlockInBothOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    const Bytes block = CameraLikeBlock(big, 4, 40, 40);
    EXPECT_EQ(Orientation(block), 6);
    const ExifThumbnailRange t = Thumbnail(block);
    ASSERT_EQ(t.length, 40u);
    EXPECT_EQ(t.offset + t.length, block.size());
    EXPECT_EQ(block[t.offset], 0xFF);
    EXPECT_EQ(block[t.offset + 1], 0xD8);
  }
}

TEST(ExifBlocks, WhatIsNoOrientation) {
  Bytes longType;  // Orientation written as a LONG
  {
    Builder w;
    w.header(8);
    w.u16(1);
    w.entry(0x0112, 4, 1, 6);
    w.u32(0);
    longType = w.b;
  }
  Bytes otherMark = CameraLikeBlock(false, 4, 40, 40);
  otherMark[6] = otherMark[7] = 'X';
  Bytes noExifWord = CameraLikeBlock(false, 4, 40, 40);
  noExifWord[0] = 'e';
  const Bytes tenBytes = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  // The pattern at the very end, with no room for its value.
  Bytes cutValue = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  cutValue.insert(cutValue.end(), {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06});
  for (const Bytes *b : std::vector<const Bytes *>{&longType, &otherMark, &noExifWord, &tenBytes, &cutValue}) EXPECT_EQ(Orientation(*b), -1);
  EXPECT_EQ(Orientation({}), -1);
  EXPECT_EQ(Thumbnail(otherMark).length, 0u);
  EXPECT_EQ(Thumbnail(tenBytes).length, 0u);
  // The value's two bytes just fit.
  cutValue.push_back(0);
  EXPECT_EQ(Orientation(cutValue), 6);
}

TEST(ExifBlocks, ThumbnailsThatAreNotWhole) {
  // Entries of another type than LONG, a length that runs past the block, a
  // length that is negative as a signed number, and an offset of 0 are no
  // thumbnail; each block is exactly as long as what it holds.
  EXPECT_EQ(Thumbnail(CameraLikeBlock(false, 3, 40, 40)).length, 0u);
  EXPECT_EQ(Thumbnail(CameraLikeBlock(false, 4, 41, 40)).length, 0u);
  EXPECT_EQ(Thumbnail(CameraLikeBlock(true, 4, 0xFFFFFFF0u, 40)).length, 0u);
  EXPECT_EQ(Thumbnail(CameraLikeBlock(false, 4, 0, 40)).length, 0u);
  // A block cut anywhere is read without a step outside it.
  const Bytes whole = CameraLikeBlock(false, 4, 40, 40);
  for (size_t n = 0; n < whole.size(); n++) {
    Bytes cut(whole.begin(), whole.begin() + n);
    EXPECT_EQ(Thumbnail(cut).length, 0u) << n;
    Orientation(cut);
  }
}

TEST(ExifBlocks, AFirstDirectoryInsideTheHeaderIsRefused) {
  // Offset 4 points into the TIFF header: read from there, the offset field
  // itself would be the entry count (4) and the bytes after it would name a
  // thumbnail.
  Builder w;
  w.header(4);
  w.u16(1);  // entry 0: tag 0 (the offset field's high half), type 1, ignored
  w.u32(1);
  w.u32(0);
  const uint32_t data = uint32_t(w.tiff() + 3 * 12 + 4);
  w.entry(0x0201, 4, 1, data);
  w.entry(0x0202, 4, 1, 4);
  w.entry(0, 0, 0, 0);
  w.u32(0);
  for (int i = 0; i < 4; i++) w.b.push_back(0xD8);
  EXPECT_EQ(Thumbnail(w.b).length, 0u);
}

TEST(ExifBlocks, FirstDirectoryOffsets) {
  struct Case {
    uint32_t first;
    bool found;
  };
  // Offsets 8 to 16 are taken; beyond 16 only while 16 bytes remain after it.
  for (const Case &c : {Case{4, false}, Case{7, false}, Case{8, true}, Case{16, true}, Case{20, true},
                        Case{0xFFFFFFF0u, false}}) {
    SCOPED_TRACE(c.first);
    Builder w;
    w.header(c.first);
    while (w.tiff() < c.first && w.b.size() < 64) w.b.push_back(0);
    if (w.tiff() == c.first) {
      w.u16(2);
      const uint32_t at = uint32_t(w.tiff() + 2 * 12 + 4);
      w.entry(0x0201, 4, 1, at);
      w.entry(0x0202, 4, 1, 8);
      w.u32(0);
      for (int i = 0; i < 8; i++) w.b.push_back(0xD8);
    }
    EXPECT_EQ(Thumbnail(w.b).length > 0, c.found);
  }
}

// A chain of directories each linking to the next, the thumbnail entries only
// in the last one: found when the chain is five directories long (depths 0 to
// 4), not when it is six.
Bytes Chain(int directories, bool throughSubDirectory) {
  Builder w;
  w.header(8);
  for (int d = 0; d < directories; d++) {
    const bool last = d == directories - 1;
    const size_t thisSize = 2 + 12 * (last ? 2 : throughSubDirectory ? 1 : 0) + 4;
    const uint32_t next = uint32_t(w.tiff() + thisSize);
    if (last) {
      w.u16(2);
      w.entry(0x0201, 4, 1, uint32_t(w.tiff() + 2 * 12 + 4 - 2));
      w.entry(0x0202, 4, 1, 6);
      w.u32(0);
    } else if (throughSubDirectory) {
      w.u16(1);
      w.entry(0x8769, 9, 1, next);
      w.u32(0);
    } else {
      w.u16(0);
      w.u32(next);
    }
  }
  for (int i = 0; i < 6; i++) w.b.push_back(0xD8);
  return w.b;
}

TEST(ExifBlocks, AtMostFiveDirectoryLevelsAreRead) {
  for (bool sub : {false, true}) {
    SCOPED_TRACE(sub ? "sub-directory pointers" : "next links");
    EXPECT_EQ(Thumbnail(Chain(5, sub)).length, 6u);
    EXPECT_EQ(Thumbnail(Chain(6, sub)).length, 0u);
  }
}

TEST(ExifBlocks, ALaterDirectorysThumbnailIsFoundFirst) {
  // IFD0 names 4 bytes and links to IFD1, which names 6: the walk goes down
  // the link before it takes IFD0's own entries.
  Builder w;
  w.header(8);
  w.u16(2);
  const uint32_t ifd1 = uint32_t(w.tiff() + 2 * 12 + 4);
  const uint32_t data = ifd1 + 2 + 2 * 12 + 4;
  w.entry(0x0201, 4, 1, data);
  w.entry(0x0202, 4, 1, 4);
  w.u32(ifd1);
  w.u16(2);
  w.entry(0x0201, 4, 1, data + 4);
  w.entry(0x0202, 4, 1, 6);
  w.u32(0);
  for (int i = 0; i < 10; i++) w.b.push_back(uint8_t(i));
  const ExifThumbnailRange t = Thumbnail(w.b);
  EXPECT_EQ(t.length, 6u);
  EXPECT_EQ(t.offset, size_t(data + 4 + 6));
}

TEST(ExifBlocks, GpsPointersAndUnknownTypesAreNotFollowed) {
  // A GPS pointer and an entry of type 13 both point at a directory that would
  // name a thumbnail; neither is followed.
  struct Pointer {
    uint32_t tag, type;
  };
  // The sub-directory pointer is followed only as type 9 (IFD).
  for (const Pointer &pointer : {Pointer{0x8825u, 9}, Pointer{0x8769u, 13}, Pointer{0x8769u, 4}}) {
    const uint32_t tag = pointer.tag;
    Builder w;
    w.header(8);
    w.u16(1);
    const uint32_t target = uint32_t(w.tiff() + 12 + 4);
    w.entry(tag, pointer.type, 1, target);
    w.u32(0);
    w.u16(2);
    w.entry(0x0201, 4, 1, target + 2 + 24 + 4);
    w.entry(0x0202, 4, 1, 4);
    w.u32(0);
    for (int i = 0; i < 4; i++) w.b.push_back(0xD8);
    EXPECT_EQ(Thumbnail(w.b).length, 0u) << std::hex << tag << " type " << pointer.type;
  }
}

TEST(ExifBlocks, TheWalkLogsWhatItReads) {
  testsys::ClearDebugOutput();
  DebugLogEnabled = true;
  Thumbnail(Chain(6, false));
  DebugLogEnabled = false;
  const std::vector<std::string> lines = testsys::TakeDebugOutput();
  bool deep = false, start = false;
  for (const std::string &line : lines) {
    deep = deep || line == "QKZ Debug: depth too big: 5";
    start = start || line == "QKZ Debug: dirStart 14";
  }
  EXPECT_TRUE(deep);
  EXPECT_TRUE(start);
  testsys::ClearDebugOutput();
}

}  // namespace
