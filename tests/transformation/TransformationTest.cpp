// JPEGTransformationQKZ through the real plug-in, loaded into the replacement
// host and driven as a program drives it. Every transform is judged by
// jpegtran: the same options on the same file must decode (djpeg) to the same
// pixels. Markers and the Exif image size are judged by exiftool.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "PluginHostTest.h"
#include "TestFiles.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

const char *const kTransformation = "JPEGTransformationQKZ";

using testfiles::Exists;
using testfiles::Output;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;


// Goes straight into the flags of Prepare, which sets each listed property to true. Without trim
// the list is empty, so the Trim property is left at its default and not set to false.
std::vector<const char *> TrimFlag(bool trim) {
  return trim ? std::vector<const char *>{"Trim"} : std::vector<const char *>{};
}

// The marker segments after SOI up to the first scan: code and data.
struct Segment {
  int code;
  std::string data;
};
// Walks from offset 2, past SOI, and returns what it collected when the sequence ends or stops
// holding, so a damaged file gives a shorter list and no failure. Callers that index the result
// check first that it is not empty. The SOS segment, if reached, is the last element.
std::vector<Segment> Segments(const std::string &jpeg) {
  std::vector<Segment> segments;
  const auto *b = reinterpret_cast<const unsigned char *>(jpeg.data());
  size_t p = 2;
  while (p + 4 <= jpeg.size() && b[p] == 0xFF) {
    const int code = b[p + 1];
    // The length is big-endian and counts its own two bytes but not the marker. An APP0 at offset
    // 2 with length 16 has its 14 data bytes at offset 6, and the next marker is at 2 + 2 + 16 =
    // 20.
    const size_t length = static_cast<size_t>(b[p + 2]) << 8 | b[p + 3];
    // A length below 2 would make length - 2 wrap around in size_t, and one that runs past the end
    // would give a cut segment. Either ends the walk.
    if (length < 2 || p + 2 + length > jpeg.size()) break;
    segments.push_back({code, jpeg.substr(p + 4, length - 2)});
    // Entropy-coded data follows the SOS header, and it has no length fields to walk by.
    if (code == 0xDA) break;
    p += 2 + length;
  }
  return segments;
}

bool HasSegment(const std::vector<Segment> &segments, int code) {
  return std::any_of(segments.begin(), segments.end(), [&](const Segment &s) { return s.code == code; });
}

// Ties one property of the plug-in to the jpegtran switches that must give the same pixels. The
// property is passed to the host as a name, so its spelling here has to be the one the plug-in
// declares.
struct Kind {
  const char *property;  // nullptr: no transform
  const char *jpegtran;
  bool transposing;
};
// The order matters: the grayscale test picks rows 0, 5 and 1 by index, which are no transform,
// Rotate90 and MirrorHorizonal.
const Kind kKinds[] = {
    {nullptr, "", false},
    {"MirrorHorizonal", "-flip horizontal", false},
    {"MirrorVertical", "-flip vertical", false},
    {"Transpose", "-transpose", true},
    {"Transverse", "-transverse", true},
    {"Rotate90", "-rotate 90", true},
    {"Rotate180", "-rotate 180", false},
    {"Rotate270", "-rotate 270", true},
};
// The property names of kKinds without its first row, for the tests that look at the properties
// alone. A kind added to one table belongs in the other as well.
const char *const kKindProperties[] = {"MirrorHorizonal", "MirrorVertical", "Transpose", "Transverse",
                                       "Rotate90",        "Rotate180",      "Rotate270"};

class Transformation : public PluginHostTest {
 protected:
  // GTEST_SKIP returns from SetUp, so without the tools neither the host is started nor the test
  // body run.
  void SetUp() override {
    if (!Shell("command -v cjpeg && command -v djpeg && command -v jpegtran && command -v exiftool"))
      GTEST_SKIP() << "cjpeg, djpeg, jpegtran or exiftool missing";
    ASSERT_TRUE(scratch_.made());
    StartHost();
  }

  std::string Path(const std::string &name) const { return scratch_.file(name); }

  // A busy colour (P6) or gray (P5) picture, so that every block has many
  // distinct coefficients, encoded by cjpeg with `options`.
  std::string MakeJpeg(const std::string &name, int width, int height, bool gray, const std::string &options = "") {
    std::string pnm =
        std::string(gray ? "P5" : "P6") + " " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    const int channels = gray ? 1 : 3;
    // The seed depends on the size alone, so a picture is the same in every run and for every file
    // of that size. For 100 x 60 it is 2024 + 760 = 2784.
    uint32_t state = 2024u + static_cast<uint32_t>(width * 7 + height);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++)
        for (int c = 0; c < channels; c++) {
          // The unsigned arithmetic wraps modulo 2^32, which is well defined. The noise is taken
          // from bits 16 to 21, because the lowest bits of such a generator repeat after a few
          // steps.
          state = state * 1103515245u + 12345u;
          // A slope plus noise of 0 to 63, with the channels 70 apart, wrapped into a byte. For x
          // = 10, y = 2, c = 1 the slope gives 50 + 6 + 70 = 126, so the sample lies between 126
          // and 189.
          pnm += static_cast<char>((x * 5 + y * 3 + c * 70 + ((state >> 16) & 0x3F)) & 0xFF);
        }
    EXPECT_TRUE(Spit(Path(name + ".pnm"), pnm)) << name;
    // The function returns a value, so the fatal ASSERT macros cannot be used here. After a
    // failure the path is still returned, and the caller goes on with a file that may be missing
    // or incomplete. Without a -sample switch cjpeg samples colour as 2x2, which the tests with
    // 16-pixel iMCUs count on.
    EXPECT_TRUE(Shell("cjpeg -quality 92 " + options + " '" + Path(name + ".pnm") + "' > '" + Path(name) + "'"));
    return Path(name);
  }

  // djpeg's decode of the file as PNM bytes ("" when djpeg fails).
  std::string Decode(const std::string &file) { return Output("djpeg -pnm -dct int '" + file + "'"); }

  // The size in the PNM header djpeg writes.
  static std::pair<int, int> PnmSize(const std::string &pnm) {
    int w = 0, h = 0;
    // The digit after P is matched but not stored, so sscanf returns 2 when both sizes were read,
    // for P5 as for P6. The empty string of a failed decode ends as 0 x 0, which no expected size
    // of a successful transform equals.
    if (sscanf(pnm.c_str(), "P%*d %d %d", &w, &h) != 2) return {0, 0};
    return {w, h};
  }

  ObjectRef NewTransformation() {
    ObjectRef t = host->newObject(kTransformation);
    EXPECT_TRUE(t) << "no JPEGTransformationQKZ";
    return t;
  }

  // A transformation of `in` into `out`, with the kind property (if any) and
  // the flags set to true.
  ObjectRef Prepare(const std::string &in, const std::string &out, const char *kind,
                    const std::vector<const char *> &flags = {}) {
    ObjectRef t = NewTransformation();
    host->set(t, "InputFile", host->newFolderItem(in));
    host->set(t, "OutputFile", host->newFolderItem(out));
    // A new transformation starts with CopyOption 1. Zero matches the "-copy none" of the jpegtran
    // references; the marker tests set their own value after Prepare.
    host->set<RBInteger>(t, "CopyOption", 0);
    if (kind) host->set<bool>(t, kind, true);
    for (const char *flag : flags) host->set<bool>(t, flag, true);
    return t;
  }

  testfiles::ScratchFolder scratch_{"qkz-transformation"};
};

TEST_F(Transformation, ANewTransformationHasItsDefaults) {
  ObjectRef t = NewTransformation();
  EXPECT_EQ(host->get<RBInteger>(t, "CopyOption"), 1);
  EXPECT_EQ(host->get<RBInteger>(t, "DebugLevel"), 0);
  // This holds only while JPEGMEM is not in the environment, since the starting value is taken
  // from it.
  EXPECT_EQ(host->get<RBInteger>(t, "MaxMemoryToUse"), 0);
  EXPECT_EQ(host->get<RBInteger>(t, "ErrorCode"), 0);
  for (const char *flag : {"OptimizeCoding", "Grayscale", "Progressive", "Trim"})
    EXPECT_FALSE(host->get<bool>(t, flag)) << flag;
  for (const char *kind : kKindProperties) EXPECT_FALSE(host->get<bool>(t, kind)) << kind;
  EXPECT_FALSE(host->get<ObjectRef>(t, "InputFile"));
  EXPECT_FALSE(host->get<ObjectRef>(t, "OutputFile"));
  EXPECT_FALSE(host->get<StringRef>(t, "ErrorMessage"));
  EXPECT_FALSE(host->get<StringRef>(t, "WarningMessage"));
}

TEST_F(Transformation, TheKindPropertiesShareOneChoice) {
  ObjectRef t = NewTransformation();
  for (const char *kind : kKindProperties) {
    SCOPED_TRACE(kind);
    host->set<bool>(t, kind, true);
    // Checks all seven after each set: the new kind reads true and the one chosen just before
    // reads false again, without having been cleared by the test.
    for (const char *other : kKindProperties) EXPECT_EQ(host->get<bool>(t, other), other == kind) << other;
  }
  host->set<bool>(t, "Rotate90", true);
  // MirrorVertical is not the selected kind here, and setting it to false still clears Rotate90.
  // False means "no kind", not "not this kind".
  host->set<bool>(t, "MirrorVertical", false);
  for (const char *kind : kKindProperties) EXPECT_FALSE(host->get<bool>(t, kind)) << "false selects none: " << kind;
  host->set<bool>(t, "Rotate90", true);
  host->set<bool>(t, "Rotate180", true);
  EXPECT_FALSE(host->get<bool>(t, "Rotate90"));
  EXPECT_TRUE(host->get<bool>(t, "Rotate180"));
  // The flags stand apart from the kind.
  host->set<bool>(t, "Trim", true);
  host->set<bool>(t, "Grayscale", true);
  EXPECT_TRUE(host->get<bool>(t, "Rotate180"));
  EXPECT_TRUE(host->get<bool>(t, "Trim"));
}

TEST_F(Transformation, IntegerPropertiesKeepTheLow32Bits) {
  ObjectRef t = NewTransformation();
  for (const char *property : {"CopyOption", "DebugLevel", "MaxMemoryToUse"}) {
    SCOPED_TRACE(property);
    // 2^32 + 7 has 7 in its low 32 bits. The shift is done in RBInteger because an int has no bit
    // 32.
    host->set<RBInteger>(t, property, (RBInteger{1} << 32) + 7);
    EXPECT_EQ(host->get<RBInteger>(t, property), 7);
    // The low 32 bits are all ones, and they are read back as a signed number: -1, not 4294967295.
    host->set<RBInteger>(t, property, 0xFFFFFFFF);
    EXPECT_EQ(host->get<RBInteger>(t, property), -1);
    host->set<RBInteger>(t, property, 0);
  }
  host->set<bool>(t, "OptimizeCoding", true);
  EXPECT_TRUE(host->get<bool>(t, "OptimizeCoding"));
}

// Every kind, with and without trim, on sizes with partial iMCUs in both
// directions and on several samplings: the same pixels as jpegtran's.
TEST_F(Transformation, EveryKindDecodesLikeJpegtran) {
  struct Source {
    const char *name;
    int width, height;
    bool gray;
    const char *options;
  };
  // All but the last leave a partial iMCU on both axes. 100 x 60 with 16-pixel iMCUs is 6 whole
  // ones and 4 pixels by 3 whole ones and 12 pixels; 53 x 37 with 16 x 8 iMCUs leaves 5 pixels
  // each way. The partial edge is where a transform with trim and one without differ.
  const Source sources[] = {
      {"s420.jpg", 100, 60, false, ""},            // 2x2 luminance: 16-pixel iMCUs
      {"s422.jpg", 53, 37, false, "-sample 2x1"},  // different iMCU width and height
      {"s444.jpg", 45, 21, false, "-sample 1x1"},
      {"gray.jpg", 20, 13, true, ""},
      {"whole.jpg", 64, 48, false, ""},  // whole iMCUs only
  };
  for (const Source &s : sources) {
    const std::string in = MakeJpeg(s.name, s.width, s.height, s.gray, s.options);
    for (const Kind &kind : kKinds) {
      for (bool trim : {false, true}) {
        SCOPED_TRACE(std::string(s.name) + " " + (kind.property ? kind.property : "none") + (trim ? " trim" : ""));
        const std::string out = Path("out.jpg"), reference = Path("reference.jpg");
        ObjectRef t = Prepare(in, out, kind.property, TrimFlag(trim));
        ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
        EXPECT_EQ(host->get<RBInteger>(t, "ErrorCode"), 0);
        EXPECT_FALSE(host->get<StringRef>(t, "ErrorMessage"));
        // The reference is made from the same input file and not from the pixels, so whatever
        // cjpeg lost is lost on both sides and the comparison can be exact.
        ASSERT_TRUE(Shell(std::string("jpegtran -copy none ") + (trim ? "-trim " : "") + kind.jpegtran + " -outfile '" +
                          reference + "' '" + in + "'"));
        const std::string ours = Decode(out), theirs = Decode(reference);
        // Decode gives an empty string on failure, so two failed decodes would compare equal
        // below. A reference that is not empty rules that out.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(PnmSize(ours), PnmSize(theirs));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole pictures of
        // binary data.
        EXPECT_TRUE(ours == theirs) << "the decoded pixels differ from jpegtran's";
      }
    }
  }
}

TEST_F(Transformation, TrimmingGivesTheSizesOfWholeIMCUs) {
  const std::string wide = MakeJpeg("trim.jpg", 100, 60, false);  // 16-pixel iMCUs
  const std::string narrow = MakeJpeg("narrow.jpg", 10, 40, false);
  struct Case {
    const std::string *file;
    const char *kind;
    bool trim;
    int width, height;
  };
  // Only an axis that is mirrored is trimmed. Rotate90 mirrors what becomes the output's width,
  // the source height of 60, which goes down to 3 * 16 = 48 while 100 stays. Rotate180 mirrors
  // both axes: 96 x 48. Transpose mirrors none, so trim changes nothing. A width of 10 holds no
  // whole iMCU, and trimming it would leave no picture.
  const Case cases[] = {
      {&wide, "Rotate90", true, 48, 100},   {&wide, "Rotate90", false, 60, 100}, {&wide, "Rotate180", true, 96, 48},
      {&wide, "Transpose", true, 60, 100},  {&wide, "Transpose", false, 60, 100},
      {&narrow, "MirrorHorizonal", true, 10, 40},  // smaller than one iMCU: kept
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.trim ? " trim" : ""));
    ObjectRef t = Prepare(*c.file, Path("trimmed.jpg"), c.kind, TrimFlag(c.trim));
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(PnmSize(Decode(Path("trimmed.jpg"))), std::make_pair(c.width, c.height));
  }
}

TEST_F(Transformation, GrayscaleKeepsTheLuminanceAndRefusesWhatItCannotReduce) {
  const std::string colour = MakeJpeg("colour.jpg", 50, 34, false);
  const std::string full = MakeJpeg("full.jpg", 50, 34, false, "-sample 1x1");
  const std::string gray22 = MakeJpeg("gray22.jpg", 30, 20, true, "-sample 2x2");
  for (const std::string *in : {&colour, &full, &gray22}) {
    // No transform, one that exchanges the axes and one that does not, each combined with the
    // reduction to a single component.
    for (const Kind &kind : {kKinds[0], kKinds[5], kKinds[1]}) {
      SCOPED_TRACE(*in + " " + (kind.property ? kind.property : "none"));
      ObjectRef t = Prepare(*in, Path("gray-out.jpg"), kind.property, {"Grayscale"});
      ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
      ASSERT_TRUE(Shell(std::string("jpegtran -copy none -grayscale ") + kind.jpegtran + " -outfile '" +
                        Path("gray-ref.jpg") + "' '" + *in + "'"));
      const std::string ours = Decode(Path("gray-out.jpg"));
      // With -pnm djpeg writes P5 for a one-component file and P6 for colour, so the first two
      // bytes tell whether the chroma is gone.
      EXPECT_EQ(ours.substr(0, 2), "P5") << "one component";
      EXPECT_TRUE(ours == Decode(Path("gray-ref.jpg")));
      // One component, 1x1 sampling, in the file's frame header.
      EXPECT_EQ(Output("exiftool -s3 -ColorComponents -YCbCrSubSampling '" + Path("gray-out.jpg") + "'"), "1\n");
    }
  }

  // RGB has no luminance to keep; a subsampled luminance cannot stand alone.
  const std::string rgb = MakeJpeg("rgb.jpg", 16, 16, false, "-rgb");
  // The first component is the luminance. At 1x1 beside chroma of 2x2 it has half the samples in
  // each direction, 16 x 16 for this 32 x 32 picture.
  const std::string thin = MakeJpeg("thin.jpg", 32, 32, false, "-sample 1x1,2x2,2x2");
  for (const std::string *in : {&rgb, &thin}) {
    SCOPED_TRACE(*in);
    ObjectRef t = Prepare(*in, Path("refused.jpg"), nullptr, {"Grayscale"});
    std::vector<std::pair<std::string, RBInteger>> errors;
    // The handler copies the text into a std::string of its own, so the checks after the call do
    // not depend on the string that came with the event.
    host->on<void(REALobject, REALstring, RBInteger)>(t, "Error", [&](REALobject, REALstring message, RBInteger code) {
      errors.emplace_back(StringRef::retain(message).bytes(), code);
    });
    EXPECT_FALSE(host->call<bool>(t, "Transform as boolean"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, "Unsupported color conversion request");
    // The two codes differ on purpose of the check: the event carries 28 for this message, while
    // the ErrorCode property only says -1 for a failed Transform.
    EXPECT_EQ(errors[0].second, 28);
    EXPECT_EQ(host->get<StringRef>(t, "ErrorMessage").bytes(), "Unsupported color conversion request");
    EXPECT_EQ(host->get<RBInteger>(t, "ErrorCode"), -1);
  }
}

TEST_F(Transformation, ProgressiveAndOptimizedOutput) {
  const std::string in = MakeJpeg("coding.jpg", 80, 56, false);
  // No kind is set in the loop, so the decode of the source itself is the reference for every way
  // of coding it.
  const std::string expected = Decode(in);
  struct Case {
    std::vector<const char *> flags;
    const char *name;
  };
  for (const Case &c : {Case{{}, "plain.jpg"}, Case{{"Progressive"}, "progressive.jpg"},
                        Case{{"OptimizeCoding"}, "optimized.jpg"},
                        Case{{"Progressive", "OptimizeCoding"}, "both.jpg"}}) {
    SCOPED_TRACE(c.name);
    ObjectRef t = Prepare(in, Path(c.name), nullptr, c.flags);
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_TRUE(Decode(Path(c.name)) == expected) << "the coefficients are unchanged";
    // The std::string on the right makes std::find compare the text. Two const char pointers would
    // be compared by address.
    const bool progressive = std::find(c.flags.begin(), c.flags.end(), std::string("Progressive")) != c.flags.end();
    const std::vector<Segment> segments = Segments(Slurp(Path(c.name)));
    // 0xC2 is the frame header of a progressive file and 0xC0 that of a baseline one. The frame
    // header comes before the first scan, so Segments reaches it. Checking both codes also shows
    // that no second frame header was written.
    EXPECT_EQ(HasSegment(segments, 0xC2), progressive);
    EXPECT_EQ(HasSegment(segments, 0xC0), !progressive);
  }
  // Tables made for the image code it in fewer bytes than the standard ones.
  EXPECT_LT(Slurp(Path("optimized.jpg")).size(), Slurp(Path("plain.jpg")).size());
  // And a progressive source becomes sequential unless asked otherwise.
  ObjectRef t = Prepare(Path("progressive.jpg"), Path("sequential.jpg"), "Rotate180");
  // The input is the progressive file the loop above wrote, so this part depends on that case
  // having run.
  ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
  EXPECT_TRUE(HasSegment(Segments(Slurp(Path("sequential.jpg"))), 0xC0));
  ASSERT_TRUE(Shell("jpegtran -copy none -rotate 180 -outfile '" + Path("seq-ref.jpg") + "' '" +
                    Path("progressive.jpg") + "'"));
  EXPECT_TRUE(Decode(Path("sequential.jpg")) == Decode(Path("seq-ref.jpg")));
}

TEST_F(Transformation, CopyOptionsKeepOrDropMarkers) {
  const std::string in = MakeJpeg("markers.jpg", 40, 24, false);
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -Comment='kept comment' -XMP:Title=hello -Exif:Artist=someone '" +
                    in + "'"));
  struct Case {
    RBInteger option;
    bool comment, appn;
  };
  // Options 5 and -1 are outside 0 to 2 and are expected to act like 1: comments are kept, and the
  // Exif and XMP blocks are dropped.
  for (const Case &c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}, Case{5, true, false},
                        Case{-1, true, false}}) {
    SCOPED_TRACE(c.option);
    const std::string out = Path("copied.jpg");
    ObjectRef t = Prepare(in, out, "MirrorVertical");
    // Has to come after Prepare, which sets CopyOption to 0.
    host->set<RBInteger>(t, "CopyOption", c.option);
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(Output("exiftool -s3 -Comment '" + out + "'"), c.comment ? "kept comment\n" : "");
    EXPECT_EQ(Output("exiftool -s3 -XMP:Title '" + out + "'"), c.appn ? "hello\n" : "");
    EXPECT_EQ(Output("exiftool -s3 -Exif:Artist '" + out + "'"), c.appn ? "someone\n" : "");
    // The library's own JFIF marker is always there, and only once.
    const std::vector<Segment> segments = Segments(Slurp(out));
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].code, 0xE0);
    // The source has a JFIF marker too. With option 2 its application markers are copied, so a
    // second APP0 would appear here if the source's own were copied beside the one the library
    // writes.
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(), [](const Segment &s) { return s.code == 0xE0; }), 1);
  }
}

TEST_F(Transformation, ALeadingExifBlockGetsTheNewImageSize) {
  // Exif first: without the JFIF marker cjpeg writes.
  const std::string first = MakeJpeg("exif-first.jpg", 100, 60, false);
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -JFIF:all= -Exif:ExifImageWidth=100 -Exif:ExifImageHeight=60 "
                    "-Exif:Artist=me '" + first + "'"));
  // Checks that exiftool really left the Exif block in front, since the expected results depend on
  // which marker comes first. The at() throws on an empty list, where an index would read past it.
  ASSERT_EQ(Segments(Slurp(first)).at(0).code, 0xE1);
  // Exif after a JFIF marker.
  const std::string second = MakeJpeg("exif-second.jpg", 100, 60, false);
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -Exif:ExifImageWidth=100 -Exif:ExifImageHeight=60 '" + second +
                    "'"));
  ASSERT_EQ(Segments(Slurp(second)).at(0).code, 0xE0);

  struct Case {
    const std::string *file;
    const char *kind;
    bool trim;
    const char *size;   // ExifImageWidth, ExifImageHeight afterwards
    int firstMarker;
  };
  // The leading block follows the picture: 100 x 60 rotated is 60 x 100, or 48 x 100 when trimmed.
  // In the last case the block stands behind a JFIF marker and keeps 100 and 60 although the
  // picture is turned. A change that rewrites any Exif block would fail there.
  for (const Case &c : {Case{&first, "Rotate90", false, "60\n100\n", 0xE1},
                        Case{&first, "Rotate90", true, "48\n100\n", 0xE1},
                        Case{&first, "MirrorHorizonal", false, "100\n60\n", 0xE1},
                        Case{&second, "Rotate90", false, "100\n60\n", 0xE0}}) {
    SCOPED_TRACE(*c.file + " " + c.kind);
    const std::string out = Path("exif-out.jpg");
    ObjectRef t = Prepare(*c.file, out, c.kind, TrimFlag(c.trim));
    host->set<RBInteger>(t, "CopyOption", 2);
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(Output("exiftool -s3 -Exif:ExifImageWidth -Exif:ExifImageHeight '" + out + "'"), c.size);
    const std::vector<Segment> segments = Segments(Slurp(out));
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].code, c.firstMarker);
    // When the Exif block leads, no JFIF marker is written at all, neither before nor after it.
    // Otherwise there is exactly one.
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(), [](const Segment &s) { return s.code == 0xE0; }),
              c.firstMarker == 0xE0 ? 1 : 0);
    EXPECT_EQ(Output("exiftool -s3 -Warning '" + out + "'"), "") << "exiftool finds the Exif block sound";
  }
}

// A TIFF structure with an Exif directory holding the pixel dimensions as
// 16-bit values, in either byte order.
std::string ExifBlock(bool little, int width, int height) {
  // Puts the low byte first for "II" and last for "MM": 0x8769 becomes 69 87 or 87 69. The u32
  // below orders two of these halves by the same rule.
  auto u16 = [&](uint32_t v) {
    std::string b(2, '\0');
    b[little ? 0 : 1] = static_cast<char>(v & 0xFF);
    b[little ? 1 : 0] = static_cast<char>(v >> 8);
    return b;
  };
  auto u32 = [&](uint32_t v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
  // The eight-byte TIFF header. Offsets inside the block count from its first byte, so the 8 says
  // that IFD0 follows at once.
  std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8);
  // IFD0 takes 2 bytes for the count, 12 for its entry and 4 for the next-directory offset: 8 + 18
  // = 26, the offset the entry points to.
  tiff += u16(1) + u16(0x8769) + u16(4) + u32(1) + u32(26) + u32(0);  // IFD0: the Exif pointer, no next IFD
  // The directory at 26 has its two entries at 28 and 40. A 16-bit value fills the first half of
  // the four-byte value field in both byte orders, so the zero half follows it. The structure ends
  // at 26 + 2 + 24 + 4 = 56 bytes.
  tiff += u16(2) + u16(0xA002) + u16(3) + u32(1) + u16(width) + u16(0) + u16(0xA003) + u16(3) + u32(1) + u16(height) +
          u16(0) + u32(0);
  // The length is given because the literal contains zero bytes, at which the constructor without
  // a length would stop. With these 6 bytes the block is 62 long.
  return std::string("Exif\0\0", 6) + tiff;
}

// cjpeg's file with its JFIF marker replaced by an APP1 of these data.
std::string WithLeadingApp1(const std::string &jpeg, const std::string &data) {
  // The length field counts itself, so the 62 bytes of ExifBlock are announced as 64, written 00
  // 40. The field has 16 bits, so data may be at most 65533 bytes long.
  const size_t length = data.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  return "\xFF\xD8" + app1 + data + jpeg.substr(20);  // after SOI and the 18 bytes of APP0
}

TEST_F(Transformation, TheExifSizeIsRewrittenInBothByteOrdersAndMalformedBlocksStayAsTheyAre) {
  const std::string jpeg = Slurp(MakeJpeg("plain.jpg", 48, 32, false));
  // WithLeadingApp1 cuts a fixed 20 bytes off the front, which is right only when APP0 directly
  // follows SOI.
  ASSERT_EQ(static_cast<unsigned char>(jpeg[3]), 0xE0);
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    ASSERT_TRUE(Spit(Path("exif.jpg"), WithLeadingApp1(jpeg, ExifBlock(little, 48, 32))));
    ObjectRef t = Prepare(Path("exif.jpg"), Path("exif-rotated.jpg"), "Rotate90");
    host->set<RBInteger>(t, "CopyOption", 2);
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(Output("exiftool -s3 -Exif:ExifImageWidth -Exif:ExifImageHeight '" + Path("exif-rotated.jpg") + "'"),
              "32\n48\n");
    const std::vector<Segment> segments = Segments(Slurp(Path("exif-rotated.jpg")));
    ASSERT_FALSE(segments.empty());
    ASSERT_EQ(segments[0].code, 0xE1);
    // Each entry now says LONG, count 1.
    const std::string expected = ExifBlock(little, 32, 48);
    const std::string &got = segments[0].data;
    ASSERT_EQ(got.size(), expected.size());
    // The 6 skips the Exif identifier, and 28 and 40 are the two entries. Within an entry the type
    // is at 2 and the count at 4. Their low bytes are at 2 and 4 in little-endian, and at 3 and 7
    // in big-endian.
    for (size_t entry : {6 + 28, 6 + 40}) {
      EXPECT_EQ(static_cast<unsigned char>(got[entry + (little ? 2 : 3)]), 4);
      EXPECT_EQ(static_cast<unsigned char>(got[entry + (little ? 4 : 7)]), 1);
    }
  }

  // Blocks whose structure does not hold: copied exactly as they were.
  const std::string good = ExifBlock(true, 48, 32);
  // Overwrites bytes in a copy of the good block without changing its length, so each case differs
  // from a valid block in the patched place only. Positions count from the identifier: a TIFF
  // offset plus 6.
  auto patched = [&](size_t at, const std::string &bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // By position: 6 is the byte order, 8 the number 42, 10 the offset of IFD0, 14 its entry count,
  // 16 its first tag, 24 the Exif pointer's value and 32 the Exif directory's count. The bad
  // offsets are 65544, 240 and 254 in a structure of 56 bytes. Nine entries would need 108 bytes,
  // and the tag is changed too, so that the search goes on past the end.
  const std::vector<std::pair<const char *, std::string>> malformed = {
      {"shorter than a TIFF header", std::string("Exif\0\0II*\0\x08\0", 10)},
      {"no byte order", patched(6, "XX")},
      {"not 42", patched(8, std::string("\x2B\0", 2))},
      {"first directory beyond 64 KiB", patched(10, std::string("\x08\0\x01\0", 4))},
      {"first directory beyond the end", patched(10, std::string("\xF0\0\0\0", 4))},
      {"no entries", patched(14, std::string("\0\0", 2))},
      {"no Exif pointer, count past the end", patched(14, std::string("\x09\0", 2)).replace(16, 2, "\x01\x01")},
      {"Exif directory beyond the end", patched(24, std::string("\xFE\0", 2))},
      {"Exif directory of one entry", patched(32, std::string("\x01\0", 2))},
  };
  for (const auto &[name, data] : malformed) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Spit(Path("bad-exif.jpg"), WithLeadingApp1(jpeg, data)));
    ObjectRef t = Prepare(Path("bad-exif.jpg"), Path("bad-out.jpg"), "Rotate90");
    host->set<RBInteger>(t, "CopyOption", 2);
    // A malformed block is no reason to fail: the picture is rotated and the block goes through
    // unchanged.
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    const std::vector<Segment> segments = Segments(Slurp(Path("bad-out.jpg")));
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(segments[0].code, 0xE1);
    EXPECT_TRUE(segments[0].data == data) << "the block was changed";
  }
}

// Nothing to read or nowhere to write: false, and nothing is read, so no
// event and no message. An output that is named but cannot be opened is
// opened only once the input has been read (which protects an existing output
// from a bad input), so the reading's own events come first.
TEST_F(Transformation, FilesThatCannotBeOpenedGiveFalseWithoutAnEvent) {
  const std::string good = MakeJpeg("good.jpg", 64, 48, false);
  const std::string text = Path("text.jpg");
  ASSERT_TRUE(Spit(text, "this is no JPEG"));
  struct Case {
    const char *name;
    std::optional<std::string> in, out;
    bool readsInput;
  };
  // The text file is there to show the order of the checks. Had it been read, the library would
  // have raised its "Not a JPEG file" error, so zero errors means that the missing output was
  // noticed first.
  const Case cases[] = {
      {"no input file", std::nullopt, Path("a.jpg"), false},
      {"no output file", good, std::nullopt, false},
      {"text and no output file", text, std::nullopt, false},
      {"missing input", Path("missing.jpg"), Path("b.jpg"), false},
      {"output in a missing folder", good, Path("none/c.jpg"), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ObjectRef t = NewTransformation();
    int errors = 0, others = 0;
    host->on<void(REALobject, REALstring, RBInteger)>(t, "Error", [&](REALobject, REALstring, RBInteger) { errors++; });
    host->on<void(REALobject, REALstring, RBInteger)>(t, "Warning", [&](REALobject, REALstring, RBInteger) { others++; });
    host->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
        t, "Info", [&](REALobject, REALstring, RBInteger, RBInteger) { others++; });
    if (c.in) host->set(t, "InputFile", host->newFolderItem(*c.in));
    if (c.out) host->set(t, "OutputFile", host->newFolderItem(*c.out));
    EXPECT_FALSE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(errors, 0);
    if (!c.readsInput) {
      EXPECT_EQ(others, 0) << "nothing was read";
    }
    EXPECT_FALSE(host->get<StringRef>(t, "ErrorMessage"));
    // The only trace of such a failure is the false result and this -1, as ErrorMessage stays
    // empty and no Error event comes.
    EXPECT_EQ(host->get<RBInteger>(t, "ErrorCode"), -1);
  }
  EXPECT_FALSE(Exists(Path("b.jpg"))) << "no output is opened without an input";
}

TEST_F(Transformation, ADestinationOpenForReadingIsRefusedAndLeftAlone) {
  if (testsys::RunningUnderWine())
    GTEST_SKIP() << "Wine's C runtime lets _wfopen_s open a file for writing while it is open for reading, and "
                    "truncates it, where Windows refuses the open";
  const std::string in = MakeJpeg("busy.jpg", 32, 32, false);
  const std::string before = Slurp(in);
  {
    // The same file as input and output.
    ObjectRef t = Prepare(in, in, "Rotate90");
    EXPECT_FALSE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_TRUE(Slurp(in) == before);
  }
  {
    // A file an importer is still reading.
    const std::string other = MakeJpeg("reading.jpg", 24, 24, false);
    const std::string otherBefore = Slurp(other);
    ObjectRef importer = host->newObject("JPEGImporterQKZ");
    host->set(importer, "File", host->newFolderItem(other));
    // InitJPEG leaves the importer's file open for reading until FinishJPEG below, and the refused
    // Transform has to fall between the two.
    ASSERT_TRUE(host->call<bool>(importer, "InitJPEG as boolean"));
    ObjectRef t = Prepare(in, other, "Rotate90");
    EXPECT_FALSE(host->call<bool>(t, "Transform as boolean"));
    host->call<void>(importer, "FinishJPEG");
    EXPECT_TRUE(Slurp(other) == otherBefore);
    // Once the reader is done, the same transformation succeeds.
    EXPECT_TRUE(host->call<bool>(t, "Transform as boolean"));
    // The old file was 24 x 24, so a size of 32 x 32 shows that the second call replaced it.
    EXPECT_EQ(PnmSize(Decode(other)), std::make_pair(32, 32));
  }
}

TEST_F(Transformation, LibraryErrorsRaiseErrorAndFillErrorMessage) {
  ASSERT_TRUE(Spit(Path("text.txt"), "this is not a JPEG file at all"));
  const std::string in = MakeJpeg("memory.jpg", 256, 256, false);
  struct Case {
    const char *name;
    std::string in;
    RBInteger maxMemory;
    const char *message;
  };
  // 0x74 and 0x68 are the "t" and "h" the text file begins with. A limit of 1000 bytes cannot hold
  // the coefficients of a 256 x 256 picture, which have to be in memory as a whole to be rotated.
  const Case cases[] = {
      {"not a JPEG", Path("text.txt"), 0, "Not a JPEG file: starts with 0x74 0x68"},
      {"too little memory", in, 1000, "Backing store not supported"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Spit(Path("failed.jpg"), "an output from before"));
    ObjectRef t = Prepare(c.in, Path("failed.jpg"), "Rotate90");
    host->set<RBInteger>(t, "MaxMemoryToUse", c.maxMemory);
    std::vector<std::pair<std::string, RBInteger>> errors;
    host->on<void(REALobject, REALstring, RBInteger)>(t, "Error", [&](REALobject, REALstring message, RBInteger code) {
      errors.emplace_back(StringRef::retain(message).bytes(), code);
    });
    EXPECT_FALSE(host->call<bool>(t, "Transform as boolean"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, c.message);
    EXPECT_GT(errors[0].second, 0);
    EXPECT_EQ(host->get<StringRef>(t, "ErrorMessage").bytes(), c.message);
    EXPECT_EQ(host->get<RBInteger>(t, "ErrorCode"), -1);
    // The input failed before the output was opened: what was there stays.
    EXPECT_EQ(Slurp(Path("failed.jpg")), "an output from before");
    // The streams were closed: the output can be opened for writing again.
    FILE *f = fopen(Path("failed.jpg").c_str(), "r+b");
    EXPECT_NE(f, nullptr);
    if (f) fclose(f);

    // The same instance transforms again once the cause is gone.
    host->set(t, "InputFile", host->newFolderItem(in));
    host->set<RBInteger>(t, "MaxMemoryToUse", 0);
    EXPECT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_FALSE(host->get<StringRef>(t, "ErrorMessage"));
    EXPECT_EQ(host->get<RBInteger>(t, "ErrorCode"), 0);
    EXPECT_EQ(PnmSize(Decode(Path("failed.jpg"))), std::make_pair(256, 256));
  }
}

TEST_F(Transformation, WarningsAndTraceMessagesComeAsInfoAndDoNotStopIt) {
  const std::string whole = Slurp(MakeJpeg("whole.jpg", 64, 64, false, "-sample 1x1"));
  // Half of the bytes keep the headers and lose the end of the scan data. The library reports that
  // and fills in the rest, so the output still has the full 64 x 64.
  ASSERT_TRUE(Spit(Path("cut.jpg"), whole.substr(0, whole.size() / 2)));
  struct Case {
    const char *file;
    RBInteger level;
  };
  std::vector<size_t> traceCounts;
  for (const Case &c : {Case{"cut.jpg", 0}, Case{"whole.jpg", 0}, Case{"whole.jpg", 2}}) {
    SCOPED_TRACE(std::string(c.file) + " level " + std::to_string(c.level));
    ObjectRef t = Prepare(Path(c.file), Path("info-out.jpg"), "Rotate270");
    host->set<RBInteger>(t, "DebugLevel", c.level);
    std::vector<RBInteger> levels;
    int errors = 0;
    host->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
        t, "Info", [&](REALobject, REALstring, RBInteger level, RBInteger) { levels.push_back(level); });
    host->on<void(REALobject, REALstring, RBInteger)>(t, "Error", [&](REALobject, REALstring, RBInteger) { errors++; });
    EXPECT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(errors, 0);
    const bool warned = std::find(levels.begin(), levels.end(), -1) != levels.end();
    EXPECT_EQ(warned, std::string(c.file) == "cut.jpg") << "a premature end is a warning (level -1)";
    // Counts only the undamaged file, once at level 0 and once at level 2, so that the difference
    // comes from the level alone.
    if (std::string(c.file) == "whole.jpg") traceCounts.push_back(levels.size());
    EXPECT_EQ(PnmSize(Decode(Path("info-out.jpg"))), std::make_pair(64, 64));
  }
  // Level 2 adds the eight lines of each of the two quantization tables.
  ASSERT_EQ(traceCounts.size(), 2u);
  // Two tables of eight lines are 16 messages. It is a lower bound because a higher level brings
  // other trace messages as well.
  EXPECT_GE(traceCounts[1], traceCounts[0] + 16);
}

TEST_F(Transformation, CloseReleasesEverythingOnce) {
  const std::string in = MakeJpeg("close.jpg", 16, 16, false);
  ObjectRef t = Prepare(in, Path("closed.jpg"), nullptr);
  ObjectRef inFile = host->get<ObjectRef>(t, "InputFile");
  // The count includes the reference held by the property and the one in inFile, which keeps the
  // object alive for the checks after Close.
  const int32_t held = host->referenceCount(inFile);
  host->call<void>(t, "Close");
  EXPECT_EQ(host->referenceCount(inFile), held - 1) << "Close gave back the InputFile reference";
  EXPECT_FALSE(host->get<ObjectRef>(t, "InputFile"));
  EXPECT_FALSE(host->get<ObjectRef>(t, "OutputFile"));
  // A second Close must find nothing left to release. Giving the reference back twice would take
  // away the one this test holds.
  host->call<void>(t, "Close");
  EXPECT_EQ(host->referenceCount(inFile), held - 1);
  // Closed, it can no longer transform.
  host->set(t, "InputFile", inFile);
  host->set(t, "OutputFile", host->newFolderItem(Path("closed.jpg")));
  EXPECT_FALSE(host->call<bool>(t, "Transform as boolean"));
  // The instance was closed before it ever transformed, so a file here could only come from the
  // call after Close.
  EXPECT_FALSE(Exists(Path("closed.jpg")));
  EXPECT_EQ(host->get<RBInteger>(t, "MaxMemoryToUse"), 0);
}

// MaxMemoryToUse starts as JPEGMEM gives it (0 without it), read whole
// (in 64 bits also where the codec's long has 32), and says what it started
// with or the program set: during a run, as its events see it, after a run,
// and after one that had nothing to do. The run itself is limited all the
// same (without a limit of the program's, to a share of the machine's memory).
TEST_F(Transformation, MaxMemoryToUseSaysWhatJPEGMEMOrTheProgramSetWhileTheLimitInForceRuns) {
  const std::string in = MakeJpeg("limited.jpg", 48, 32, false);
  struct Case {
    const char *jpegmem;  // nullptr: unset
    RBInteger starts;
  };
  // JPEGMEM counts in thousands of bytes, or in millions with an M: "2000" is 2000000. The last
  // case is above 2^32, so a value cut to 32 bits would read 305032704. The product is computed in
  // RBInteger because it does not fit an int.
  const Case cases[] = {{nullptr, 0}, {"2000", 2000000}, {"4600M", RBInteger{4600} * 1000 * 1000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.jpegmem ? c.jpegmem : "unset");
    // Set before the objects are made, since the starting value is what is tested.
    if (c.jpegmem) testsys::SetEnvironment("JPEGMEM", c.jpegmem);
    else testsys::UnsetEnvironment("JPEGMEM");
    ObjectRef idle = NewTransformation();
    EXPECT_EQ(host->get<RBInteger>(idle, "MaxMemoryToUse"), c.starts);
    EXPECT_FALSE(host->call<bool>(idle, "Transform as boolean"));
    EXPECT_EQ(host->get<RBInteger>(idle, "MaxMemoryToUse"), c.starts) << "after a Transform without files";

    ObjectRef t = Prepare(in, Path("limited-out.jpg"), "Rotate90");
    EXPECT_EQ(host->get<RBInteger>(t, "MaxMemoryToUse"), c.starts);
    // At level 1 the library's trace messages raise Info events, which gives the handler below a
    // moment inside the run at which to read the property.
    host->set<RBInteger>(t, "DebugLevel", 1);
    std::vector<RBInteger> seen;
    host->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
        t, "Info", [&](REALobject self, REALstring, RBInteger, RBInteger) {
          // Keeps the first event only, so that seen can be compared with exactly one value. An
          // empty list would mean that no event came, and fails as well.
          if (seen.empty()) seen.push_back(host->get<RBInteger>(self, "MaxMemoryToUse"));
        });
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(seen, std::vector<RBInteger>{c.starts});
    EXPECT_EQ(host->get<RBInteger>(t, "MaxMemoryToUse"), c.starts);
    host->set<RBInteger>(t, "MaxMemoryToUse", 0);
    ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(host->get<RBInteger>(t, "MaxMemoryToUse"), 0) << "the program's 0 stays";
  }
  // The environment belongs to the whole process, and the test of the defaults expects 0 for
  // MaxMemoryToUse.
  testsys::UnsetEnvironment("JPEGMEM");
}

TEST_F(Transformation, OneInstanceTransformsAgainWithItsSettings) {
  const std::string in = MakeJpeg("again.jpg", 48, 32, false);
  ObjectRef t = Prepare(in, Path("first.jpg"), "Rotate90", {"Progressive", "OptimizeCoding"});
  host->set<RBInteger>(t, "MaxMemoryToUse", 50000000);
  ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
  EXPECT_TRUE(host->get<bool>(t, "OptimizeCoding"));
  EXPECT_EQ(host->get<RBInteger>(t, "MaxMemoryToUse"), 50000000);
  host->set(t, "OutputFile", host->newFolderItem(Path("second.jpg")));
  ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
  // The same bytes, not just the same pixels: the first run must leave the kind, both coding flags
  // and the copy option as they were set.
  EXPECT_TRUE(Slurp(Path("first.jpg")) == Slurp(Path("second.jpg")));
}

}  // namespace
