// Marker copying through a real transform: which markers of the source reach
// the written file, in which order and with which bytes, judged by walking
// the written file's segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransformTestSupport.h"
#include "transform/MarkerCopying.h"

using namespace transformtest;

namespace {

Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A small TIFF structure behind the Exif header.
Bytes ExifData() {
  const std::string tiff("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
  return Text(tiff);
}

// JFIF 1.01, dots per inch, 300 x 300, no thumbnail.
Bytes JFIFData() { return Text(std::string("JFIF\0\x01\x01\x01\x01\x2c\x01\x2c\0\0", 14)); }

// "Adobe", version 100, flags 0 0, transform 1 (YCbCr).
Bytes AdobeData() { return Text(std::string("Adobe\0\x64\0\0\0\0\x01", 12)); }

Bytes LargeData() {
  Bytes data(65533);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 31 + 7);
  return data;
}

bool IsMarkerToCopy(int code) { return code == 0xFE || (code >= 0xE0 && code <= 0xEF); }

// What a written file must hold: either a source marker by its bytes, or the
// library's own JFIF or Adobe marker by its code and signature.
struct Expected {
  int code;
  Bytes data;       // exact bytes; empty when only the signature is checked
  std::string sig;  // signature of a marker the library wrote itself
};
Expected Source(const Segment &s) { return Expected{s.code, s.data, ""}; }
Expected OwnJFIF() { return Expected{0xE0, {}, std::string("JFIF\0", 5)}; }
Expected OwnAdobe() { return Expected{0xEE, {}, "Adobe"}; }

class MarkerCopying : public ::testing::Test {
 protected:
  Bytes Encode(bool writeJFIF, const std::vector<Segment> &markers) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(EncodeWithMarkers(24, 16, 3, writeJFIF, markers, &out, &error)) << error;
    return out;
  }

  // Transforms `source` (kind none) and compares the written APPn and COM
  // markers with `expected`; all of them must precede the frame header.
  void Check(const Bytes &source, const TransformSettings &settings, const std::vector<Expected> &expected) {
    Bytes out;
    std::string error;
    ASSERT_TRUE(RunTransform(source, settings, &out, &error)) << error;
    std::vector<Segment> segments;
    ASSERT_TRUE(ReadSegments(out, &segments));
    std::vector<Segment> copied;
    bool frameSeen = false;
    for (const Segment &s : segments) {
      if (IsMarkerToCopy(s.code)) {
        EXPECT_FALSE(frameSeen) << "marker 0x" << std::hex << s.code << " after the frame header";
        copied.push_back(s);
      } else if (s.code == 0xC0 || s.code == 0xC2 || s.code == 0xDB || s.code == 0xC4) {
        frameSeen = true;
      }
    }
    ASSERT_EQ(copied.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
      SCOPED_TRACE("marker " + std::to_string(i));
      EXPECT_EQ(copied[i].code, expected[i].code);
      if (expected[i].sig.empty()) {
        EXPECT_EQ(copied[i].data, expected[i].data);
      } else {
        ASSERT_GE(copied[i].data.size(), expected[i].sig.size());
        EXPECT_EQ(std::string(copied[i].data.begin(), copied[i].data.begin() + expected[i].sig.size()),
                  expected[i].sig);
      }
    }
    // The result is a file the codec reads back whole.
    FileBlocks blocks;
    EXPECT_TRUE(ReadBlocks(out, &blocks, &error)) << error;
  }
};

// One source with the library's JFIF marker followed by comments and
// application markers of every kind the rules tell apart.
TEST_F(MarkerCopying, OptionsAndOwnMarkerSkips) {
  const Segment first{0xFE, Text("first comment")};
  const Segment exif{0xE1, ExifData()};
  const Segment shortJFIF{0xE0, Text("JFIF")};  // four bytes: not a JFIF marker
  const Segment adobe{0xEE, AdobeData()};
  const Segment vendor{0xEF, Text("vendor data")};
  const Segment large{0xE2, LargeData()};
  const Segment last{0xFE, Text("last comment")};
  const Bytes source = Encode(true, {first, exif, shortJFIF, adobe, vendor, large, last});
  std::vector<Segment> sourceSegments;
  ASSERT_TRUE(ReadSegments(source, &sourceSegments));
  ASSERT_FALSE(sourceSegments.empty());
  const Segment sourceJFIF = sourceSegments[0];  // the one the library wrote
  ASSERT_EQ(sourceJFIF.code, 0xE0);

  struct Case {
    int32_t option;
    bool ownJFIF, ownAdobe;
    std::vector<Expected> expected;
  };
  const std::vector<Expected> comments = {OwnJFIF(), Source(first), Source(last)};
  const std::vector<Case> cases = {
      {kCopyNone, true, false, {OwnJFIF()}},
      {kCopyComments, true, false, comments},
      {5, true, false, comments},
      {-1, true, false, comments},
      // All: the source's JFIF is skipped while the library writes its own,
      // the four-byte "JFIF" APP0 and the Adobe marker are copied.
      {kCopyAll,
       true,
       false,
       {OwnJFIF(), Source(first), Source(exif), Source(shortJFIF), Source(adobe), Source(vendor), Source(large),
        Source(last)}},
      // The library writes an Adobe marker too: the source's is skipped.
      {kCopyAll,
       true,
       true,
       {OwnJFIF(), OwnAdobe(), Source(first), Source(exif), Source(shortJFIF), Source(vendor), Source(large),
        Source(last)}},
      // No JFIF marker of the library's own: the source's JFIF is copied.
      {kCopyAll,
       false,
       false,
       {Source(sourceJFIF), Source(first), Source(exif), Source(shortJFIF),
        Source(adobe), Source(vendor), Source(large), Source(last)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option) + (c.ownJFIF ? " own JFIF" : "") +
                 (c.ownAdobe ? " own Adobe" : ""));
    TransformSettings settings;
    settings.copyOption = c.option;
    settings.writeJFIF = c.ownJFIF;
    settings.writeAdobe = c.ownAdobe;
    Check(source, settings, c.expected);
  }
}

// Exif first, then a JFIF APP0: the transformation writes no JFIF marker of
// its own, so the source's JFIF is copied in its place after the Exif block.
TEST_F(MarkerCopying, ExifFirstKeepsTheSourceJFIF) {
  const Segment exif{0xE1, ExifData()};
  const Segment jfif{0xE0, JFIFData()};
  const Segment comment{0xFE, Text("note")};
  const Bytes source = Encode(false, {exif, jfif, comment});
  TransformSettings settings;
  settings.copyOption = kCopyAll;
  settings.writeJFIF = false;
  Check(source, settings, {Source(exif), Source(jfif), Source(comment)});
}

// A source without any kept kind of marker gives nothing to copy.
TEST_F(MarkerCopying, NothingToCopy) {
  const Bytes source = Encode(false, {});
  TransformSettings settings;
  settings.copyOption = kCopyAll;
  settings.writeJFIF = false;
  Check(source, settings, {});
}

}  // namespace
