// Files shaped to exhaust or confuse a decoder: a few hundred bytes that claim
// tens of thousands of pixels each way, modes and sizes that no output can
// take, component counts without a picture, tables and scans naming indexes
// the format does not have. Each must end in a clear failure with everything
// released (the fixture checks the host at the end), never in a killed
// process.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "CraftedJpegs.h"
#include "PluginHostTest.h"
#include "TestFiles.h"
#include "TestSystem.h"
#include "jpeglib.h"
#include <windows.h>
#include "qkzhost/Host.h"

namespace {

using qkzhost::ObjectRef;
using qkzhost::StringRef;
using testfiles::Shell;
using testfiles::Slurp;
using testfiles::Spit;

const char *const kImporter = "JPEGImporterQKZ";
const char *const kFromString = "JPEGStringToPictureQKZ(buf as string,allowdamaged as Boolean) as picture";
// 1,000 kB: far below what the claimed sizes need, far above what the
// header and the real data need.
const char *const kLowLimit = "1000";

struct Claim {
  const char *name;
  int kind;  // 0 progressive colour, 1 progressive gray, 2 colour in one-component scans
  uint16_t width, height;
};
const Claim kClaims[] = {
    {"progressive colour", 0, 64250, 64250},
    {"progressive gray", 1, 64250, 40000},
    {"one-component scans", 2, 30000, 30000},
};

class HostileFiles : public PluginHostTest {
 protected:
  void SetUp() override {
    if (!Shell("command -v cjpeg")) GTEST_SKIP() << "cjpeg missing";
    ASSERT_TRUE(scratch_.made());
    testsys::SetEnvironment("JPEGMEM", kLowLimit);
    StartHost();
  }
  void TearDown() override {
    PluginHostTest::TearDown();
    testsys::UnsetEnvironment("JPEGMEM");
  }

  std::string Path(const std::string &name) const { return scratch_.file(name); }

  // A 16 x 16 picture encoded by cjpeg with `options`.
  std::string Cjpeg(const std::string &options, bool gray = false) {
    std::string pnm = std::string(gray ? "P5" : "P6") + " 16 16 255\n";
    for (int i = 0; i < 16 * 16 * (gray ? 1 : 3); i++) pnm += static_cast<char>((i * 29) & 0xFF);
    EXPECT_TRUE(Spit(Path("in.pnm"), pnm));
    EXPECT_TRUE(Shell("cjpeg " + options + " " + Path("in.pnm") + " > " + Path("out.jpg")));
    return Slurp(Path("out.jpg"));
  }

  // Each component in a scan of its own: a sequential file that the codec
  // must buffer whole, as it buffers a progressive one.
  std::string OneComponentScans() {
    EXPECT_TRUE(Spit(Path("scans.txt"), "0;\n1;\n2;\n"));
    return Cjpeg("-scans " + Path("scans.txt"));
  }

  // A small file of the claim's kind, rewritten to claim its size.
  std::string ClaimFile(const Claim &c) {
    const std::string small = c.kind == 0   ? Cjpeg("-progressive")
                              : c.kind == 1 ? Cjpeg("-progressive", true)
                                            : OneComponentScans();
    return crafted::ClaimSize(small, c.width, c.height);
  }

  ObjectRef Importer(const std::string &jpeg, RBInteger mode) {
    ObjectRef im = host->newObject(kImporter);
    host->set(im, "Data", host->newString(jpeg, 0xFFFF));
    host->set<RBInteger>(im, "Mode", mode);
    host->on<void(REALobject, REALstring, RBInteger)>(im, "Error", [this](REALobject, REALstring message, RBInteger) {
      errors_.push_back(StringRef::retain(message).bytes());
    });
    return im;
  }

  testfiles::ScratchFolder scratch_{"qkz-hostile"};
  std::vector<std::string> errors_;
};

// ReadHeader answers for the start of the decode without reading a scan: the
// header's facts are set whatever follows, and a claim whose whole-image
// arrays do not fit the codec's limit is refused with the start's own
// message, as the decode would be. One that fits is read, and scaled as the
// codec scales: 1/8, rounded up.
TEST_F(HostileFiles, AHeaderReadAnswersAsTheStartWouldWithoutReadingTheScans) {
  for (const Claim &c : kClaims) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = ClaimFile(c);
    ASSERT_LT(jpeg.size(), 2000u);
    ObjectRef im = Importer(jpeg, 0);
    EXPECT_FALSE(host->call<bool>(im, "ReadHeader as boolean"));
    EXPECT_EQ(errors_, std::vector<std::string>{"Backing store not supported"});
    EXPECT_EQ(host->get<RBInteger>(im, "Width"), c.width);
    EXPECT_EQ(host->get<RBInteger>(im, "Height"), c.height);
    EXPECT_EQ(host->get<RBInteger>(im, "ColorComponentCount"), c.kind == 1 ? 1 : 3);
    EXPECT_EQ(host->get<bool>(im, "ProgressiveMode"), c.kind != 2);
    errors_.clear();

    // 400 x 400 of the same kind: its arrays fit in 1,000 kB.
    ObjectRef fits = Importer(crafted::ClaimSize(jpeg, 400, 400), 0);
    ASSERT_TRUE(host->call<bool>(fits, "ReadHeader as boolean"));
    EXPECT_EQ(host->get<RBInteger>(fits, "Width"), 400);
    host->set<RBInteger>(fits, "ScaleFactor", 8);
    ASSERT_TRUE(host->call<bool>(fits, "ReadHeader as boolean"));
    EXPECT_EQ(host->get<RBInteger>(fits, "Width"), 50);
    EXPECT_EQ(host->get<RBInteger>(fits, "Height"), 50);
    EXPECT_EQ(errors_, std::vector<std::string>{});
  }
}

// What this machine's memory is, for outputs only it bounds.
int64_t MachineMemory() {
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? static_cast<int64_t>(status.ullTotalPhys) : 0;
}

// Decoding them cannot fit: the codec's whole-image arrays are refused under
// its limit before it starts (which would decode every scan into them), with
// the codec's own message, unless the output was refused first; the
// transformation, which needs those arrays, fails in the codec the same way.
TEST_F(HostileFiles, HugeClaimedSizesFailAtOnceInEveryDecode) {
  for (const Claim &c : kClaims) {
    SCOPED_TRACE(c.name);
    const std::string jpeg = ClaimFile(c);
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels";
    const int64_t pixels = int64_t{c.width} * c.height;
    const int64_t components = c.kind == 1 ? 1 : 3;
    // The output lives in the host: only a machine too small for it refuses
    // it before the codec's arrays are looked at.
    const auto output = [&](const char *what, int64_t bytes) {
      return bytes > MachineMemory() ? std::string(what) + " of " + size + " needs " + std::to_string(bytes) +
                                           " bytes, more than the machine's memory of " +
                                           std::to_string(MachineMemory())
                                     : std::string("Backing store not supported");
    };
    struct Mode {
      RBInteger mode;
      std::string message;
    };
    const Mode modes[] = {
        {0, c.width > 32767 || c.height > 32767
                ? "Picture of " + size + " cannot be created: a picture has 1 to 32767 pixels each way"
                : output("Picture", pixels * 4)},
        {c.kind == 1 ? RBInteger{3} : RBInteger{1}, output("Output", pixels * components)},
        {20, output("Output", pixels * components)},
    };
    for (const Mode &m : modes) {
      SCOPED_TRACE(m.mode);
      errors_.clear();
      ObjectRef im = Importer(jpeg, m.mode);
      host->call<void>(im, "Import");
      EXPECT_EQ(errors_, std::vector<std::string>{m.message});
      EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
      EXPECT_FALSE(host->get<ObjectRef>(im, "PictureData"));
    }
    EXPECT_FALSE(host->callGlobal<ObjectRef>("JPEGGlobalsQKZ", kFromString, host->newString(jpeg, 0xFFFF), true));

    ASSERT_TRUE(Spit(Path("claim.jpg"), jpeg));
    ASSERT_TRUE(Spit(Path("rotated.jpg"), "an earlier output"));
    ObjectRef t = host->newObject("JPEGTransformationQKZ");
    host->set(t, "InputFile", host->newFolderItem(Path("claim.jpg")));
    host->set(t, "OutputFile", host->newFolderItem(Path("rotated.jpg")));
    host->set<bool>(t, "Rotate90", true);
    EXPECT_FALSE(host->call<bool>(t, "Transform as boolean"));
    EXPECT_EQ(host->get<StringRef>(t, "ErrorMessage").bytes(), "Backing store not supported");
    EXPECT_EQ(Slurp(Path("rotated.jpg")), "an earlier output");
    // The limit it ran under is still the one JPEGMEM gave the property.
    EXPECT_EQ(host->get<RBInteger>(t, "MaxMemoryToUse"), 1000 * 1000);
  }
}

// The codec's limit bounds the codec's own memory. The output lives in the
// host and does not count against it: a 1200 x 1000 colour file decodes
// whole under a limit of 1,000 kB (its output takes 3.6 MB), as djpeg
// decodes it; a progressive gray file of 640 x 640 (819,200 bytes of
// coefficients) decodes, one of 1000 x 1000 (2,000,000) does not.
TEST_F(HostileFiles, TheCodecsLimitBoundsTheCodecNotTheOutput) {
  std::string ppm = "P6 1200 1000 255\n";
  for (int i = 0; i < 1200 * 1000 * 3; i++) ppm += static_cast<char>((i / 3 % 1200 + i / 3600 * 3 + i % 3 * 80) & 0xFF);
  ASSERT_TRUE(Spit(Path("large.ppm"), ppm));
  // Full-size chroma: no upsampling, where decoders may differ.
  ASSERT_TRUE(Shell("cjpeg -sample 1x1 " + Path("large.ppm") + " > " + Path("large.jpg")));
  ASSERT_TRUE(Shell("djpeg -ppm " + Path("large.jpg") + " > " + Path("large.djpeg.ppm")));
  const std::string theirs = Slurp(Path("large.djpeg.ppm"));
  const std::string header = "P6\n1200 1000\n255\n";
  ASSERT_EQ(theirs.substr(0, header.size()), header);
  const std::string samples = theirs.substr(header.size());

  ObjectRef rgb = Importer(Slurp(Path("large.jpg")), 1);
  host->call<void>(rgb, "Import");
  EXPECT_EQ(errors_, std::vector<std::string>{});
  ObjectRef block = host->get<ObjectRef>(rgb, "PictureData");
  ASSERT_TRUE(block);
  ASSERT_EQ(host->memoryBlockSize(block), 1200 * 1000 * 3);
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(host->memoryBlockData(block)), samples.size()) == samples)
      << "the decode is djpeg's";

  ObjectRef im = Importer(Slurp(Path("large.jpg")), 0);
  host->call<void>(im, "Import");
  EXPECT_EQ(errors_, std::vector<std::string>{});
  ObjectRef picture = host->get<ObjectRef>(im, "Picture");
  ASSERT_TRUE(picture);
  ASSERT_EQ(host->pictureWidth(picture), 1200);
  for (int at = 0; at < 1200 * 1000; at += 997) {
    const int x = at % 1200, y = at / 1200;
    const auto sample = [&](int c) { return static_cast<uint32_t>(static_cast<uint8_t>(samples[at * 3 + c])); };
    ASSERT_EQ(host->pixel(picture, x, y), 0xFF000000u | sample(0) << 16 | sample(1) << 8 | sample(2)) << x << "," << y;
  }

  const std::string small = Cjpeg("-progressive", true);
  ObjectRef fits = Importer(crafted::ClaimSize(small, 640, 640), 3);
  host->call<void>(fits, "Import");
  EXPECT_EQ(errors_, std::vector<std::string>{});
  ObjectRef gray = host->get<ObjectRef>(fits, "PictureData");
  ASSERT_TRUE(gray);
  EXPECT_EQ(host->memoryBlockSize(gray), 640 * 640);

  ObjectRef tooMuch = Importer(crafted::ClaimSize(small, 1000, 1000), 3);
  host->call<void>(tooMuch, "Import");
  EXPECT_EQ(errors_, std::vector<std::string>{"Backing store not supported"});
  EXPECT_FALSE(host->get<ObjectRef>(tooMuch, "PictureData"));
}

// Outputs past what the codec's long holds on Windows (2 GiB): the host is
// asked for them whatever the codec's limit, and its refusal is the reason
// (a host that makes no pictures, none of the blocks).
TEST_F(HostileFiles, AnOutputPastTwoGibibytesIsTheHostsToRefuse) {
  struct Case {
    const char *missing;  // the host's entry point that is not there
    RBInteger mode;
    uint16_t side;
    std::string message;
  };
  const Case cases[] = {
      {"newPicture", 0, 23200, "Picture could not be created"},
      {"PluginNewInstance", 1, 27000, "Output memory block of 2187000000 bytes could not be created"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.missing);
    qkzhost::HostConfig config;
    config.missingEntryPoints = {c.missing};
    StartHost(config);
    errors_.clear();
    ObjectRef im = Importer(crafted::ClaimSize(Cjpeg(""), c.side, c.side), c.mode);
    host->call<void>(im, "Import");
    EXPECT_EQ(errors_, std::vector<std::string>{c.message});
    EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
    EXPECT_FALSE(host->get<ObjectRef>(im, "PictureData"));
  }
}

// When the output cannot be had, the decode says why, in the Error event and
// in ErrorMessage after Import, and not with the codec's "too few scanlines"
// for the rows it then never delivered.
TEST_F(HostileFiles, AnOutputThatCannotBePreparedSaysWhy) {
  const std::string gray = Cjpeg("", true);
  const std::string colour = Cjpeg("");
  struct Case {
    const char *name;
    std::string jpeg;
    RBInteger mode;
    std::string message;
  };
  const Case cases[] = {
      {"colour mode, gray file", gray, 1, "Mode 1 does not fit the file's 1 component"},
      {"gray mode, colour file", colour, 13, "Mode 13 does not fit the file's 3 components"},
      {"no such mode", colour, 7, "Mode 7 is not an output mode"},
      {"wider than a picture", crafted::ClaimSize(colour, 40000, 16), 0,
       "Picture of 40000 x 16 pixels cannot be created: a picture has 1 to 32767 pixels each way"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    ObjectRef im = Importer(c.jpeg, c.mode);
    host->call<void>(im, "Import");
    EXPECT_EQ(errors_, std::vector<std::string>{c.message});
    EXPECT_EQ(host->get<StringRef>(im, "ErrorMessage").bytes(), c.message);
    EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
    // A program's own steps see the reason as InitJPEG answers.
    errors_.clear();
    EXPECT_FALSE(host->call<bool>(im, "InitJPEG as boolean"));
    EXPECT_EQ(host->get<StringRef>(im, "ErrorMessage").bytes(), c.message);
    host->call<void>(im, "FinishJPEG");
    EXPECT_EQ(errors_, std::vector<std::string>{c.message});
  }
}

TEST_F(HostileFiles, AHostThatGivesNoPictureIsNamed) {
  qkzhost::HostConfig config;
  config.missingEntryPoints = {"newPicture"};
  StartHost(config);
  ObjectRef im = Importer(Cjpeg(""), 0);
  host->call<void>(im, "Import");
  EXPECT_EQ(errors_, std::vector<std::string>{"Picture could not be created"});
  EXPECT_EQ(host->get<StringRef>(im, "ErrorMessage").bytes(), "Picture could not be created");
}

// A picture decode whose result will be dropped for damage stops at the
// damage; the rows it skips are not reported as the program's fault.
TEST_F(HostileFiles, ADamagedPictureDecodeEndsWithoutAnError) {
  const std::string whole = crafted::ClaimSize(Cjpeg(""), 400, 400);
  ObjectRef im = Importer(whole, 0);
  int warnings = 0;
  host->on<void(REALobject, REALstring, RBInteger, RBInteger)>(
      im, "Info", [&](REALobject, REALstring, RBInteger level, RBInteger) { warnings += level < 0; });
  host->call<void>(im, "Import");
  EXPECT_GT(warnings, 0);
  EXPECT_EQ(errors_, std::vector<std::string>{});
  EXPECT_FALSE(host->get<StringRef>(im, "ErrorMessage"));
  EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
  // Allowed, the damaged picture comes whole.
  host->set<bool>(im, "AllowDamaged", true);
  host->call<void>(im, "Import");
  ObjectRef picture = host->get<ObjectRef>(im, "Picture");
  ASSERT_TRUE(picture);
  EXPECT_EQ(host->pictureWidth(picture), 400);
}

// Files the codec refuses, in their header or as it starts: a table index
// past the four the format has, in a DHT or in a scan (refused with its
// message, and, in the sanitizer build, without a pointer formed from it
// first), and sampling factors whose ratios are not whole. ReadHeader, which
// programs use to vet files, refuses each as the decode does, with the same
// Error, although it reads no scan.
TEST_F(HostileFiles, FilesTheCodecRefusesAreRefusedByReadHeaderAsByImport) {
  const std::string baseline = Cjpeg("");
  const std::string fullColour = Cjpeg("-sample 1x1");
  struct Case {
    const char *name;
    std::string jpeg;
    std::string message;
  };
  const Case cases[] = {
      {"DC table 15", crafted::DhtIndex(baseline, 0x0F), "Bogus DHT index 15"},
      {"AC table 15", crafted::DhtIndex(baseline, 0x1F), "Bogus DHT index 15"},
      {"scan names DC table 5", crafted::ScanTables(baseline, 0x50), "Huffman table 0x05 was not defined"},
      {"scan names AC table 5", crafted::ScanTables(baseline, 0x05), "Huffman table 0x05 was not defined"},
      {"progressive scan names table 5", crafted::ScanTables(Cjpeg("-progressive"), 0x50),
       "Huffman table 0x05 was not defined"},
      {"sampling 3 and 2 across", crafted::Sampling(crafted::Sampling(fullColour, 0, 0x31), 1, 0x21),
       "Fractional sampling not implemented yet"},
      {"progressive, sampling 3 and 2 across",
       crafted::Sampling(crafted::Sampling(Cjpeg("-sample 1x1 -progressive"), 0, 0x31), 1, 0x21),
       "Fractional sampling not implemented yet"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errors_.clear();
    ObjectRef im = Importer(c.jpeg, 0);
    host->call<void>(im, "Import");
    EXPECT_EQ(errors_, std::vector<std::string>{c.message});
    EXPECT_FALSE(host->get<ObjectRef>(im, "Picture"));
    errors_.clear();
    EXPECT_FALSE(host->call<bool>(im, "ReadHeader as boolean"));
    EXPECT_EQ(errors_, std::vector<std::string>{c.message});
  }
  // What passes the codec's start is read, progressive or not.
  for (const std::string &good : {baseline, Cjpeg("-progressive"), fullColour}) {
    errors_.clear();
    ObjectRef im = Importer(good, 0);
    EXPECT_TRUE(host->call<bool>(im, "ReadHeader as boolean"));
    EXPECT_EQ(errors_, std::vector<std::string>{});
    EXPECT_EQ(host->get<RBInteger>(im, "Width"), 16);
  }
}

// Files of 2 and 5 components, written by the codec itself (no encoder
// program writes them).
std::string EncodeComponents(int components) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *buffer = nullptr;
  size_t size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 8;
  cinfo.input_components = components;
  cinfo.in_color_space = JCS_UNKNOWN;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  // One scan holds at most four components: more need a scan each.
  if (components > 4) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(16 * components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // Component c of pixel x: a ramp of its own, steep in the first.
    for (int x = 0; x < 16; x++)
      for (int c = 0; c < components; c++) row[x * components + c] = static_cast<unsigned char>(c == 0 ? x * 16 : 200 - 30 * c);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string jpeg(reinterpret_cast<char *>(buffer), size);
  free(buffer);
  return jpeg;
}

TEST_F(HostileFiles, TwoComponentsShowTheirFirstAsGrayAndFiveHaveNoPicture) {
  const std::string two = EncodeComponents(2);
  // The codec's own first component, through the raw mode.
  ObjectRef raw = Importer(two, 20);
  host->call<void>(raw, "Import");
  ObjectRef block = host->get<ObjectRef>(raw, "PictureData");
  ASSERT_TRUE(block);
  ASSERT_EQ(host->memoryBlockSize(block), 16 * 8 * 2);
  const uint8_t *samples = host->memoryBlockData(block);

  ObjectRef im = Importer(two, 0);
  host->call<void>(im, "Import");
  ObjectRef picture = host->get<ObjectRef>(im, "Picture");
  ASSERT_TRUE(picture);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      const uint32_t v = samples[(y * 16 + x) * 2];
      ASSERT_EQ(host->pixel(picture, x, y), 0xFF000000u | v << 16 | v << 8 | v) << x << "," << y;
    }
  EXPECT_NE(host->pixel(picture, 0, 0), host->pixel(picture, 15, 0)) << "the ramp is there";

  const std::string five = EncodeComponents(5);
  ObjectRef fiveAsPicture = Importer(five, 0);
  host->call<void>(fiveAsPicture, "Import");
  EXPECT_FALSE(host->get<ObjectRef>(fiveAsPicture, "Picture"));
  EXPECT_EQ(host->get<StringRef>(fiveAsPicture, "ErrorMessage").bytes(), "A picture cannot show the file's 5 components");
  ObjectRef fiveRaw = Importer(five, 20);
  host->call<void>(fiveRaw, "Import");
  ObjectRef fiveBlock = host->get<ObjectRef>(fiveRaw, "PictureData");
  ASSERT_TRUE(fiveBlock);
  EXPECT_EQ(host->memoryBlockSize(fiveBlock), 16 * 8 * 5);
}

}  // namespace
