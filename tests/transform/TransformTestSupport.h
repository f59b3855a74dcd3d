// Helpers for the tests of the block operations and the marker copying: real
// JPEG files made with cjpeg or the codec, a transform run the way the
// transformation drives the library (workspace requested before the
// coefficients are read, destination set up from the source, markers copied
// and blocks rearranged after jpeg_write_coefficients), the coefficients of a
// file, and a bounded walk over a file's marker segments.
#ifndef QKZ_TESTS_TRANSFORM_SUPPORT_H
#define QKZ_TESTS_TRANSFORM_SUPPORT_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "jpeglib.h"

namespace transformtest {

using Bytes = std::vector<uint8_t>;

// The transform kinds of the transformation: 0 none, 1 horizontal mirror,
// 2 vertical mirror, 3 transpose, 4 transverse, 5 rotate 90, 6 rotate 180,
// 7 rotate 270.
enum Kind { kNone, kMirrorH, kMirrorV, kTranspose, kTransverse, kRotate90, kRotate180, kRotate270 };
const char *KindName(int kind);
bool IsTransposing(int kind);
// jpegtran's switches for the kind.
std::string JpegtranSwitches(int kind);

struct TransformSettings {
  int kind = kNone;
  int32_t copyOption = 0;
  // Overrides of what jpeg_copy_critical_parameters chose, set before
  // jpeg_write_coefficients (as the transformation clears the JFIF flag when
  // an Exif block comes first).
  std::optional<bool> writeJFIF;
  std::optional<bool> writeAdobe;
};

// Transforms `input` in memory. Answers false with the library's message in
// *error when the library failed.
bool RunTransform(const Bytes &input, const TransformSettings &settings, Bytes *output, std::string *error);

struct ComponentBlocks {
  int h = 0, v = 0;
  JDIMENSION widthInBlocks = 0, heightInBlocks = 0;
  std::vector<JCOEF> coefficients;  // row by row, 64 per block
  const JCOEF *Block(JDIMENSION row, JDIMENSION column) const {
    return coefficients.data() + (static_cast<size_t>(row) * widthInBlocks + column) * DCTSIZE2;
  }
};
struct FileBlocks {
  JDIMENSION width = 0, height = 0;
  std::vector<ComponentBlocks> components;
};
// The coefficients of every block inside each component's size in blocks.
bool ReadBlocks(const Bytes &jpeg, FileBlocks *blocks, std::string *error);

// One marker segment: its code and its data (without the length field).
struct Segment {
  int code;
  Bytes data;
};
// The segments after SOI up to the first scan. Answers false when the file
// does not hold a well-formed segment sequence up to a scan.
bool ReadSegments(const Bytes &jpeg, std::vector<Segment> *segments);

// A file made with the codec: `components` 1 (gray) or 3 (YCbCr) of a small
// pattern, with the library's JFIF marker or not, then `markers` in order.
bool EncodeWithMarkers(int width, int height, int components, bool writeJFIF, const std::vector<Segment> &markers,
                       Bytes *output, std::string *error);

using testfiles::Shell;
bool ToolsAvailable(const std::string &names);  // "cjpeg jpegtran"
// The whole-file helpers for byte vectors: what the file holds (empty when it
// cannot be read), and whether all of it was written.
Bytes SlurpBytes(const std::string &path);
bool SpitBytes(const std::string &path, const Bytes &data);

// A width x height picture of busy content (so that most coefficients of
// every block differ from zero and from each other) compressed by cjpeg with
// `cjpegSwitches` (for example "-sample 2x2,1x1,1x1"); gray when `gray`.
bool MakeJPEG(const testfiles::ScratchFolder &dir, int width, int height, bool gray, const std::string &cjpegSwitches,
              Bytes *jpeg);

}  // namespace transformtest

#endif
