// The importer where a program's input can push it off its well-trodden path:
// file offsets the seek cannot reach, a HeadersRead handler that uses the
// importer it was raised for, and EXIF blocks shaped to make the thumbnail
// walk run without end. Each case is one that once went wrong.
#include <gtest/gtest.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "PluginHostTest.h"
#include "TestFiles.h"
#include "TestSystem.h"
#include "qkzhost/Host.h"

namespace {

using qkzhost::Host;
using qkzhost::HostConfig;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

const char *const kImporter = "JPEGImporterQKZ";
const char *const kOpenAt = "OpenAsJPEGQKZ(allowdamaged as Boolean,fileposition as integer) as picture";

class ImporterRobustness : public PluginHostTest {
 protected:
  void SetUp() override {
    if (!Shell("command -v cjpeg")) GTEST_SKIP() << "cjpeg missing";
    ASSERT_TRUE(scratch_.made());
    dir_ = scratch_.path();
    StartHost();
  }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // A colour picture of this size encoded by cjpeg with `options`.
  std::string MakeJpeg(const std::string &name, int width, int height, const std::string &options = "") {
    std::string ppm = "P6 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int i = 0; i < width * height * 3; i++) ppm += static_cast<char>((i * 13) & 0xFF);
    EXPECT_TRUE(Spit(Path(name + ".ppm"), ppm));
    EXPECT_TRUE(Shell("cjpeg " + options + " " + Path(name + ".ppm") + " > " + Path(name)));
    return Path(name);
  }

  ObjectRef NewImporter() {
    ObjectRef importer = host->newObject(kImporter);
    EXPECT_TRUE(importer);
    return importer;
  }

  testfiles::ScratchFolder scratch_{"qkz-importer-robustness"};
  std::string dir_;
};

// An offset that the 32-bit seek cannot reach must not be cut to its low bits:
// 2^32 + 0 would read the JPEG at byte 0, 2^31 would fail to seek and read from
// the start as well. Offsets it can reach still work.
TEST_F(ImporterRobustness, AFileOffsetBeyondTheSeekIsRefusedNotTruncated) {
  const std::string jpeg = Slurp(MakeJpeg("plain.jpg", 24, 16));
  // The same JPEG at byte 0 and at byte 100.
  ASSERT_TRUE(Spit(Path("twice.bin"), jpeg + std::string(100 - jpeg.size() % 100, 'x') + jpeg));
  const RBInteger second = static_cast<RBInteger>(jpeg.size() + (100 - jpeg.size() % 100));
  struct Case {
    RBInteger offset;
    bool decodes;
  };
  for (const Case &c : {Case{0, true}, Case{second, true}, Case{RBInteger{1} << 32, false},
                        Case{(RBInteger{1} << 32) + second, false}, Case{RBInteger{1} << 31, false},
                        Case{INT64_MAX, false}}) {
    SCOPED_TRACE(c.offset);
    ObjectRef im = NewImporter();
    host->set(im, "File", host->newFolderItem(Path("twice.bin")));
    host->set<RBInteger>(im, "FileOffset", c.offset);
    EXPECT_EQ(host->call<bool>(im, "ReadHeader as boolean"), c.decodes);
    host->call<void>(im, "Import");
    EXPECT_EQ(static_cast<bool>(host->get<ObjectRef>(im, "Picture")), c.decodes);

    ObjectRef item = host->newFolderItem(Path("twice.bin"));
    ObjectRef picture = host->callExtension<ObjectRef>(item, kOpenAt, false, c.offset);
    EXPECT_EQ(static_cast<bool>(picture), c.decodes) << "OpenAsJPEGQKZ";
  }
}

// A HeadersRead handler that finishes the decode it was raised for: the decode
// is gone when the handler returns, and InitJPEG must not go on with it.
TEST_F(ImporterRobustness, AHeadersReadHandlerThatFinishesTheDecodeEndsIt) {
  const std::string file = MakeJpeg("finish.jpg", 32, 24);
  ObjectRef im = NewImporter();
  REALobject self = im.get();
  int asked = 0;
  host->on<bool(REALobject)>(im, "HeadersRead", [&](REALobject) {
    if (asked++ == 0) host->call<void>(self, "FinishJPEG");
    return false;
  });
  host->set(im, "File", host->newFolderItem(file));
  EXPECT_FALSE(host->call<bool>(im, "InitJPEG as boolean"));
  EXPECT_EQ(host->call<RBInteger>(im, "LoopJPEG as integer"), 3) << "no decode is open";
  host->call<void>(im, "FinishJPEG");

  // The importer is whole: the next import, whose handler leaves it alone, works.
  host->call<void>(im, "Import");
  EXPECT_EQ(asked, 2);
  ObjectRef picture = host->get<ObjectRef>(im, "Picture");
  ASSERT_TRUE(picture);
  EXPECT_EQ(host->pictureWidth(picture), 32);
}

// A progressive file whose second scan header is broken: the header reads,
// and jpeg_start_decompress, which takes in every scan, meets a fatal error.
// The handler's LoopJPEG call set the jump target in its own frame; the error
// must come back to InitJPEG, not into that returned frame.
TEST_F(ImporterRobustness, ACodecErrorAfterAHandlerUsedTheImporterReturnsToInitJPEG) {
  std::string jpeg = Slurp(MakeJpeg("progressive.jpg", 32, 24, "-progressive"));
  size_t sos = std::string::npos, at = 2;
  int scans = 0;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const unsigned char code = static_cast<unsigned char>(jpeg[at + 1]);
    const size_t length = size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
    if (code == 0xDA && ++scans == 2) {
      sos = at;
      break;
    }
    if (code == 0xDA) {  // skip the entropy-coded data to the next marker
      at += 2 + length;
      while (at + 1 < jpeg.size() && !(static_cast<unsigned char>(jpeg[at]) == 0xFF &&
                                       static_cast<unsigned char>(jpeg[at + 1]) != 0 &&
                                       (static_cast<unsigned char>(jpeg[at + 1]) < 0xD0 ||
                                        static_cast<unsigned char>(jpeg[at + 1]) > 0xD7)))
        at++;
      continue;
    }
    at += 2 + length;
  }
  ASSERT_NE(sos, std::string::npos) << "no second scan";
  // Ns, then (Cs, Td/Ta) per component, then Ss, Se, Ah/Al: make Se 70.
  const size_t ns = static_cast<unsigned char>(jpeg[sos + 4]);
  jpeg[sos + 5 + 2 * ns + 1] = 70;
  ASSERT_TRUE(Spit(Path("broken.jpg"), jpeg));

  ObjectRef im = NewImporter();
  REALobject self = im.get();
  std::vector<RBInteger> loopAnswers;
  int errors = 0;
  host->on<bool(REALobject)>(im, "HeadersRead", [&](REALobject) {
    loopAnswers.push_back(host->call<RBInteger>(self, "LoopJPEG as integer"));
    return false;
  });
  host->on<void(REALobject, REALstring, RBInteger)>(im, "Error", [&](REALobject, REALstring, RBInteger) { errors++; });
  host->set(im, "File", host->newFolderItem(Path("broken.jpg")));
  EXPECT_FALSE(host->call<bool>(im, "InitJPEG as boolean"));
  EXPECT_EQ(loopAnswers, std::vector<RBInteger>{1});
  EXPECT_EQ(errors, 1);
  host->call<void>(im, "FinishJPEG");
  EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
}

// EXIF blocks built by hand: "Exif\0\0", "II", 42, the first directory at 8.
struct ExifBlock {
  std::string b = std::string("Exif\0\0II*\0\x08\0\0\0", 14);
  void u16(uint32_t v) { b += {char(v), char(v >> 8)}; }
  void u32(uint32_t v) { b += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
  void entry(uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  }
};

// A directory holding thousands of Exif sub-directory pointers back to itself,
// besides its thumbnail entries: five levels of such fan-out would read the
// directory more often than there is time for. The walk ends and still finds
// the thumbnail.
TEST_F(ImporterRobustness, AnExifDirectoryPointingAtItselfManyTimesEnds) {
  const uint32_t pointers = 4000;
  ExifBlock w;
  w.u16(pointers + 2);
  const uint32_t thumbnailAt = 8 + 2 + 12 * (pointers + 2) + 4;
  w.entry(0x0201, 4, 1, thumbnailAt);
  w.entry(0x0202, 4, 1, 6);
  for (uint32_t i = 0; i < pointers; i++) w.entry(0x8769, 9, 1, 8);
  w.u32(8);  // and the next link goes back to it as well
  const std::string thumbnail("\xFF\xD8\x01\x02\xFF\xD9", 6);
  w.b += thumbnail;
  ASSERT_LE(w.b.size(), 65533u);

  ObjectRef im = NewImporter();
  host->set(im, "ExifData", host->newString(w.b, 0xFFFF));
  StringRef found = host->get<StringRef>(im, "ExifThumbnail");
  ASSERT_TRUE(found);
  EXPECT_EQ(found.bytes(), thumbnail);
}

}  // namespace

namespace {

// Program code that runs inside a decode step (an event raised from the
// codec, a yield) must not start another step on the same importer: it would
// destroy the codec object the library is using. Such a call does nothing, and
// the step under way ends as if it had not been made.
TEST_F(ImporterRobustness, AStepStartedFromInsideAStepIsRefused) {
  const std::string whole = Slurp(MakeJpeg("inner.jpg", 64, 64, "-sample 1x1"));
  ASSERT_TRUE(Spit(Path("cut.jpg"), whole.substr(0, whole.size() / 2)));
  ObjectRef im = NewImporter();
  int warnings = 0;
  bool nestedAnswer = true;
  RBInteger nestedLoop = 0;
  host->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
      im, "Info", [&](REALobject self, REALstring, RBInteger level, RBInteger) {
        if (level != -1) return;
        warnings++;
        // The codec is in the middle of decoding a row.
        host->call<void>(self, "Import");
        nestedAnswer = host->call<bool>(self, "InitJPEG as boolean");
        nestedLoop = host->call<RBInteger>(self, "LoopJPEG as integer");
        host->call<void>(self, "FinishJPEG");
      });
  host->set(im, "Path", host->newString(Path("cut.jpg")));
  host->set<bool>(im, "AllowDamaged", true);
  host->call<void>(im, "Import");
  EXPECT_GE(warnings, 1);
  EXPECT_FALSE(nestedAnswer);
  EXPECT_EQ(nestedLoop, 3);
  ObjectRef picture = host->get<ObjectRef>(im, "Picture");
  ASSERT_TRUE(picture) << "the outer Import went on to the end";
  EXPECT_EQ(host->pictureHeight(picture), 64);

  // The same from a yield inside the decode, which the host may use to run
  // any of the program's code.
  host->set(im, "Path", host->newString(Path("inner.jpg")));
  host->off(im, "Info");
  host->set<RBInteger>(im, "YieldTicks", -1);
  int yields = 0;
  host->setYieldHook([&] {
    if (yields++ < 3) host->call<void>(im.get(), "FinishJPEG");
  });
  // A clock that moves a millisecond with every reading: a yield at every row.
  testsys::DriveClockOneMillisecondPerReading(true);
  host->call<void>(im, "Import");
  testsys::DriveClockOneMillisecondPerReading(false);
  host->setYieldHook(nullptr);
  EXPECT_GE(yields, 3);
  EXPECT_TRUE(host->get<ObjectRef>(im, "Picture")) << "the yields' FinishJPEG did not end the Import";
  // Afterwards the importer takes new steps as before.
  EXPECT_TRUE(host->call<bool>(im, "ReadHeader as boolean"));
}

}  // namespace
