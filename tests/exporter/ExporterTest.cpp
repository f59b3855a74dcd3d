// JPEGExporterQKZ and the one-call writers through the real plug-in, loaded
// into the replacement host. What they write is decoded by djpeg and read by
// exiftool and jpegtran; nothing here decodes our own output with our own code.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ExporterTestSupport.h"

namespace exportertest {
namespace {

using qkzhost::HostConfig;
using qkzhost::ObjectRef;
using qkzhost::PictureOptions;
using qkzhost::StringRef;

// The full declaration, not just the name, picks the method here. ExportGray also has a form that
// takes no arguments and reads the Picture property, which the tests call by its bare name, and
// the two Markers accessors share one name and differ only in their parameters.
const char kCMYK[] = "ExportCMYK(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kRGB[] = "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kGrayData[] = "ExportGray(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kRows[] = "ExportRGBwithRowDataEvent(width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kMarkerGet[] = "Markers(Index as integer) as string";
const char kMarkerSet[] = "Markers(Index as integer, assigns value as string)";

class Exporter : public ExporterTest {
 protected:
  // The copy is skipped for an empty string because a zero-length block may have no data pointer,
  // and memcpy must not be given a null pointer even for zero bytes.
  ObjectRef Block(const std::string &bytes) {
    ObjectRef block = host->newMemoryBlock(static_cast<int64_t>(bytes.size()));
    if (!bytes.empty()) memcpy(host->memoryBlockData(block), bytes.data(), bytes.size());
    return block;
  }
  // This hands back plain bytes, so a caller cannot tell a nil string from an empty one. Tests
  // that need Data to be nil check the StringRef itself instead.
  std::string Data(REALobject ex) { return host->get<StringRef>(ex, "Data").bytes(); }
  RBInteger Code(REALobject ex) { return host->get<RBInteger>(ex, "ErrorCode"); }
  // The exporter's output of a 48 x 32 pattern picture to memory.
  std::string ExportPattern(REALobject ex) {
    // File and Path must be unset when this is called, because an export to a file leaves Data
    // empty. The picture has the same pattern each time, so two results can be compared byte for
    // byte and a difference comes from the exporter's settings. The check below is an EXPECT
    // because an ASSERT cannot return from a function that yields a string.
    host->set(ex, "Picture", PatternPicture(48, 32));
    host->call<void>(ex, "Export");
    EXPECT_EQ(Code(ex), 0);
    return Data(ex);
  }
  void SetMarker(REALobject ex, RBInteger index, const std::string &bytes) {
    // Empty bytes are passed as a nil string, which is how a test removes a marker set earlier.
    // Other content is tagged with encoding 0xFFFF, the value the tests expect on binary data.
    host->call<void>(ex, kMarkerSet, index, bytes.empty() ? StringRef() : host->newString(bytes, 0xFFFF));
  }
};

TEST_F(Exporter, RegisteredShapeAndDefaults) {
  const qkzhost::ClassInfo *info = host->findClass(kExporter);
  ASSERT_NE(info, nullptr);
  const REALclassDefinition *c = info->record;
  // These counts and the declaration at constants[2] pin the registered class record. Adding a
  // property, method, event or constant to the plug-in, or putting a constant before the third
  // one, means changing the numbers here as well.
  EXPECT_EQ(c->dataSize, 304u);
  EXPECT_EQ(c->propertyCount, 18u);
  EXPECT_EQ(c->methodCount, 7u);
  EXPECT_EQ(c->eventCount, 4u);
  EXPECT_EQ(c->constantCount, 3u);
  EXPECT_EQ(c->sharedPropertyCount, 2u);
  EXPECT_EQ(c->sharedMethodCount, 2u);
  EXPECT_STREQ(c->constants[2].declaration, "ResolutionUnitDotsPerCentimeter = 2");
  EXPECT_EQ(host->getShared<StringRef>(kExporter, "API").bytes(), "libjpeg");
  EXPECT_EQ(host->callShared<StringRef>(kExporter, "GetJPEGVersion as String").bytes(), "9.0");

  ObjectRef ex = NewExporter();
  EXPECT_EQ(host->get<RBInteger>(ex, "Quality"), 75);
  EXPECT_TRUE(host->get<bool>(ex, "Progressive"));
  EXPECT_FALSE(host->get<bool>(ex, "OptimizeCoding"));
  // The default lies outside the selectable values 0 to 2, so it gives the slow integer DCT;
  // SettingsReachTheFile compares the two outputs.
  EXPECT_EQ(host->get<RBInteger>(ex, "DCTMethod"), -1);
  EXPECT_EQ(host->get<RBInteger>(ex, "HorizontalResolution"), 72);
  EXPECT_EQ(host->get<RBInteger>(ex, "VerticalResolution"), 72);
  EXPECT_EQ(host->get<RBInteger>(ex, "ResolutionUnit"), 1);
  EXPECT_EQ(host->get<RBInteger>(ex, "YieldTicks"), 0);
  EXPECT_EQ(Code(ex), 0);
  // The references themselves are tested, so a fresh exporter must answer nil for these properties
  // and not a string of length zero.
  for (const char *text : {"ErrorMessage", "WarningMessage", "Data", "ProfileData", "EXIFData", "XMPData", "Path"})
    EXPECT_FALSE(host->get<StringRef>(ex, text)) << text;
  EXPECT_FALSE(host->get<ObjectRef>(ex, "Picture"));
}

TEST_F(Exporter, MarkersAccessorChecksItsIndex) {
  ObjectRef ex = NewExporter();
  // Index 15 is the last valid slot, the direct neighbour of the 16 that is refused below.
  SetMarker(ex, 15, "fifteen");
  EXPECT_EQ(host->call<StringRef>(ex, kMarkerGet, RBInteger{15}).bytes(), "fifteen");
  EXPECT_FALSE(host->call<StringRef>(ex, kMarkerGet, RBInteger{0}));
  struct Case {
    RBInteger index;
    const char *message;
  };
  for (const Case &c :
       {Case{16, "The parameter index to method Markers is too big. Range is 0 to 15, but value is 16."},
        Case{-1, "The parameter index to method Markers is too small. Range is 0 to 15, but value is -1."}}) {
    SCOPED_TRACE(c.index);
    EXPECT_FALSE(host->call<StringRef>(ex, kMarkerGet, c.index));
    // Taking the exception also clears it, so the one taken after the setter call below must have
    // been raised by the setter and cannot be left over from the getter.
    auto raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->className, "OutOfBoundsException");
    EXPECT_EQ(raised->message, c.message);
    EXPECT_EQ(raised->errorNumber, 0);
    host->call<void>(ex, kMarkerSet, c.index, host->newString("x"));
    raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, c.message);
  }
  // A setter that clamped 16 to 15 before storing would have replaced this text with "x", so
  // reading it back shows that the refused calls stored nothing here.
  EXPECT_EQ(host->call<StringRef>(ex, kMarkerGet, RBInteger{15}).bytes(), "fifteen");
}

TEST_F(Exporter, PictureExportOnEveryRepresentationDecodesToThePicture) {
  struct Case {
    const char *name;
    HostConfig config;
    PictureOptions options;
  };
  // Each representation as the host keeps it: a Direct2D buffer on a current
  // desktop host, GDI+ (with alpha) and 24-bit Win32 bitmaps on an older one,
  // a libgd image on a console host.
  PictureOptions gdiplus, win24;
  gdiplus.alpha = true;
  win24.depth = 24;
  HostConfig old, console;
  old.version = 2015.0;
  console.kind = qkzhost::HostKind::Console;
  const Case cases[] = {{"d2d", {}, {}}, {"gdiplus", old, gdiplus}, {"win32-24", old, win24}, {"libgd", console, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The exporter and the picture are created after Start, so that they belong to the host with
    // this configuration and the picture gets the representation under test.
    Start(c.config);
    ObjectRef ex = NewExporter();
    host->set<RBInteger>(ex, "Quality", 100);
    // Neither side is a multiple of the 16-pixel unit that 4:2:0 coding works in: 61 is 3 x 16 +
    // 13 and 37 is 2 x 16 + 5. The right and bottom edges therefore depend on the codec padding
    // partial units without shifting the picture.
    host->set(ex, "Picture", PatternPicture(61, 37, c.options));
    host->call<void>(ex, "Export");
    EXPECT_EQ(Code(ex), 0);
    const std::string jpeg = Data(ex);
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(host->get<StringRef>(ex, "Data").encoding(), 0xFFFFu) << "binary data";
    const Pnm decoded = Djpeg(jpeg, std::string(c.name) + ".jpg");
    EXPECT_EQ(decoded.width, 61);
    EXPECT_EQ(decoded.height, 37);
    // 4:2:0 chroma of a smooth gradient at quality 100.
    EXPECT_LE(PatternError(decoded), 8);
    // Reading pixels in place locks the picture. A lock left behind by the export would still show
    // here, after the call has returned.
    EXPECT_FALSE(host->isPictureLocked(host->get<ObjectRef>(ex, "Picture"))) << "the reader let go";
  }
}

TEST_F(Exporter, DefaultsWriteProgressiveJfifAt72DotsPerInch) {
  ObjectRef ex = NewExporter();
  ASSERT_TRUE(Spit(Path("default.jpg"), ExportPattern(ex)));
  EXPECT_EQ(Exif(Path("default.jpg"), "EncodingProcess"), "Progressive DCT, Huffman coding");
  EXPECT_EQ(Exif(Path("default.jpg"), "JFIF:XResolution"), "72");
  EXPECT_EQ(Exif(Path("default.jpg"), "JFIF:YResolution"), "72");
  EXPECT_EQ(Exif(Path("default.jpg"), "JFIF:ResolutionUnit"), "inches");
  const std::vector<Segment> segments = Segments(Slurp(Path("default.jpg")));
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments[0].code, 0xE0);
  // The length is given explicitly because the identifier ends in a zero byte, at which a plain
  // literal would be cut to four characters.
  EXPECT_EQ(segments[0].payload.substr(0, 5), std::string("JFIF\0", 5));
  for (size_t i = 1; i < segments.size(); i++)
    EXPECT_FALSE(segments[i].code >= 0xE0 && segments[i].code <= 0xEF)
        << "only the codec's own marker, no " << segments[i].code;
}

TEST_F(Exporter, SettingsReachTheFile) {
  ObjectRef ex = NewExporter();
  host->set<bool>(ex, "Progressive", false);
  const std::string baseline = ExportPattern(ex);
  ASSERT_TRUE(Spit(Path("baseline.jpg"), baseline));
  EXPECT_EQ(Exif(Path("baseline.jpg"), "EncodingProcess"), "Baseline DCT, Huffman coding");

  // Optimised tables code the same coefficients in fewer bytes.
  host->set<bool>(ex, "OptimizeCoding", true);
  // Only OptimizeCoding differs from the baseline export. Huffman tables are a lossless stage, so
  // the decoded samples must be identical while the file shrinks.
  const std::string optimized = ExportPattern(ex);
  EXPECT_LT(optimized.size(), baseline.size());
  EXPECT_EQ(Djpeg(optimized, "optimized.jpg").samples, Djpeg(baseline, "baseline2.jpg").samples);
  // jpegtran recodes the baseline file without touching its coefficients. Its result is an
  // independent measure of how small optimal tables make this picture, so equal sizes mean that
  // the exporter's optimisation is complete.
  ASSERT_TRUE(Spit(Path("reoptimized-in.jpg"), baseline));
  ASSERT_TRUE(Shell("jpegtran -optimize " + Path("reoptimized-in.jpg") + " > " + Path("reoptimized.jpg")));
  EXPECT_EQ(Slurp(Path("reoptimized.jpg")).size(), optimized.size()) << "as small as jpegtran's optimisation";
  host->set<bool>(ex, "OptimizeCoding", false);

  // Quality is limited to 0..100; the codec treats 0 as 1.
  auto at = [&](RBInteger quality) {
    host->set<RBInteger>(ex, "Quality", quality);
    return ExportPattern(ex);
  };
  // The value -5 is first limited to 0, which the codec then treats as 1, so three different
  // settings end in the same bytes. At the other end 150 becomes 100.
  EXPECT_EQ(at(-5), at(1));
  EXPECT_EQ(at(0), at(1));
  EXPECT_EQ(at(150), at(100));
  // Without this check the equalities above would also hold for an exporter that ignored Quality
  // altogether.
  EXPECT_NE(at(100), at(1));
  // The calls above leave Quality at 1 or 100, depending on the order in which the compiler
  // evaluates the two arguments. A fixed value gives the DCT comparisons below one known
  // quantisation, fine enough for small differences between the methods to survive.
  host->set<RBInteger>(ex, "Quality", 90);

  // Only 0, 1 and 2 select a DCT; anything else is the default slow integer.
  auto dct = [&](RBInteger method) {
    host->set<RBInteger>(ex, "DCTMethod", method);
    return ExportPattern(ex);
  };
  const std::string slow = dct(0);
  EXPECT_EQ(dct(-1), slow);
  EXPECT_EQ(dct(3), slow);
  EXPECT_NE(dct(1), slow);
  EXPECT_NE(dct(2), slow);
  EXPECT_NE(dct(2), dct(1));

  // Density: the unit's low 8 bits, each density's low 16 bits.
  host->set<RBInteger>(ex, "HorizontalResolution", 65536 + 300);
  host->set<RBInteger>(ex, "VerticalResolution", 150);
  host->set<RBInteger>(ex, "ResolutionUnit", 257);
  ASSERT_TRUE(Spit(Path("density.jpg"), ExportPattern(ex)));
  EXPECT_EQ(Exif(Path("density.jpg"), "JFIF:XResolution"), "300");
  EXPECT_EQ(Exif(Path("density.jpg"), "JFIF:YResolution"), "150");
  EXPECT_EQ(Exif(Path("density.jpg"), "JFIF:ResolutionUnit"), "inches");
  host->set<RBInteger>(ex, "ResolutionUnit", 2);
  ASSERT_TRUE(Spit(Path("cm.jpg"), ExportPattern(ex)));
  EXPECT_EQ(Exif(Path("cm.jpg"), "JFIF:ResolutionUnit"), "cm");
}

TEST_F(Exporter, DestinationsFilePathAndMemory) {
  ObjectRef ex = NewExporter();
  ObjectRef picture = PatternPicture(30, 20);
  host->set(ex, "Picture", picture);
  host->call<void>(ex, "Export");
  // This copy is the reference for the file exports below: the same picture and settings must give
  // the same bytes whatever the destination.
  const std::string inMemory = Data(ex);
  ASSERT_FALSE(inMemory.empty());

  host->set(ex, "File", host->newFolderItem(Path("file.jpg")));
  host->set(ex, "Path", host->newString(Path("ignored.jpg")));
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), 0);
  EXPECT_EQ(Slurp(Path("file.jpg")), inMemory);
  EXPECT_FALSE(host->get<StringRef>(ex, "Data")) << "a file export leaves Data empty";
  EXPECT_FALSE(Shell("test -e " + Path("ignored.jpg"))) << "File wins over Path";

  // Path still names ignored.jpg from the step above, where the file was shown not to exist.
  // Clearing File is enough to make Path take effect, and what is read back can only come from
  // this export.
  host->set(ex, "File", ObjectRef());
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), 0);
  EXPECT_EQ(Slurp(Path("ignored.jpg")), inMemory);

  // A destination that cannot be created: -1, no event, nothing written.
  std::vector<Event> errors;
  RecordErrors(ex, &errors);
  // Path is still set and writable at this point, so a result of -1 also shows that a File that
  // cannot be created does not fall back to Path.
  host->set(ex, "File", host->newFolderItem(Path("no/such/folder/x.jpg")));
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), -1);
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
  EXPECT_FALSE(host->get<StringRef>(ex, "ErrorMessage"));
  EXPECT_FALSE(Shell("test -e " + Path("no")));

  // Without a picture nothing happens either.
  host->set(ex, "File", ObjectRef());
  host->set(ex, "Path", StringRef());
  host->set(ex, "Picture", ObjectRef());
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), -1);
  host->call<void>(ex, "ExportGray");
  EXPECT_EQ(Code(ex), -1);
}

TEST_F(Exporter, GrayPictureUsesTheTwoGreensWeighting) {
  // 8 x 8 blocks of one colour each: at quality 100 a flat block decodes exactly.
  const uint32_t colours[] = {0xFFFF0000, 0xFF00FF00, 0xFFFFFFFF, 0xFF0000FF};
  // The values follow (R + 2G + B) / 4 with the fraction dropped: red and blue give 255 / 4 = 63,
  // green gives 510 / 4 = 127 and white gives 1020 / 4 = 255. The usual luma weights would tell
  // red from blue, at about 76 and 29.
  const int expected[] = {63, 127, 255, 63};
  for (double version : {2021.03, 2015.0}) {  // a Direct2D buffer, a 24-bit Win32 bitmap
    HostConfig config;
    config.version = version;
    Start(config);
    PictureOptions options;
    if (version < 2016.03) options.depth = 24;
    ObjectRef picture = host->newPicture(32, 8, options);
    // Column x takes colour x / 8, so each colour fills exactly one 8 x 8 block and no block mixes
    // two colours. The check below reads each block near its centre, at 8 * i + 4, and allows 1
    // for rounding.
    for (int x = 0; x < 32; x++)
      for (int y = 0; y < 8; y++) host->setPixel(picture, x, y, colours[x / 8]);
    ObjectRef ex = NewExporter();
    host->set<RBInteger>(ex, "Quality", 100);
    host->set(ex, "Picture", picture);
    host->call<void>(ex, "ExportGray");
    EXPECT_EQ(Code(ex), 0);
    const Pnm gray = Djpeg(Data(ex), "gray.jpg");
    ASSERT_EQ(gray.channels, 1);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(gray.at(8 * i + 4, 4, 0), expected[i], 1) << i;
  }
}

TEST_F(Exporter, MemoryBlocksOfRGBGrayAndCMYK) {
  const int w = 40, h = 24;
  ObjectRef ex = NewExporter();
  host->set<RBInteger>(ex, "Quality", 100);
  // rowbytes 0 steps width x 4 for RGB; width x 3 reads a packed block.
  struct Case {
    RBInteger rowbytes;
    int stride;
  };
  // For a width of 40 the rows start 160, 120 and 125 bytes apart. The last case has 5 bytes of
  // padding per row; reading it as packed would shift each row further than the one before and
  // push the pattern error far past the limit.
  for (const Case &c : {Case{0, w * 4}, Case{w * 3, w * 3}, Case{w * 3 + 5, w * 3 + 5}}) {
    SCOPED_TRACE(c.rowbytes);
    host->call<void>(ex, kRGB, Block(PatternRGB(w, h, c.stride, 3)), static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(c.rowbytes));
    EXPECT_EQ(Code(ex), 0);
    EXPECT_LE(PatternError(Djpeg(Data(ex), "rgb.jpg")), 8);
  }

  std::string gray(static_cast<size_t>(w) * h, '\0');
  // The largest sample is 39 * 6 = 234, so the ramp stays within a byte and does not wrap.
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) gray[static_cast<size_t>(y) * w + x] = static_cast<char>(x * 6);
  // Here rowbytes 0 stands for the width itself, not for four times the width as with RGB: the
  // block holds exactly 40 * 24 = 960 bytes and must be accepted.
  host->call<void>(ex, kGrayData, Block(gray), static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
  EXPECT_EQ(Code(ex), 0);
  const Pnm decoded = Djpeg(Data(ex), "graydata.jpg");
  ASSERT_EQ(decoded.channels, 1);
  int worst = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) worst = std::max(worst, std::abs(decoded.at(x, y, 0) - x * 6));
  EXPECT_LE(worst, 2);

  // CMYK bytes are inverted on the way in: a block of zeros is stored as 255s.
  host->call<void>(ex, kCMYK, Block(std::string(static_cast<size_t>(16) * 16 * 4, '\0')), static_cast<uint32_t>(16), static_cast<uint32_t>(16),
                   static_cast<uint32_t>(0));
  EXPECT_EQ(Code(ex), 0);
  ASSERT_TRUE(Spit(Path("cmyk.jpg"), Data(ex)));
  EXPECT_EQ(Exif(Path("cmyk.jpg"), "ColorComponents"), "4");
  // Exif is compared with an empty string to tell whether a tag is there, so this line needs the
  // Adobe marker to be present and the next one needs JFIF to be absent.
  EXPECT_NE(Exif(Path("cmyk.jpg"), "APP14:ColorTransform"), "") << "an Adobe marker, no JFIF";
  EXPECT_EQ(Exif(Path("cmyk.jpg"), "JFIF:JFIFVersion"), "");
  ASSERT_TRUE(Shell("convert " + Path("cmyk.jpg") + " -depth 8 cmyk:" + Path("cmyk.raw")));
  const std::string samples = Slurp(Path("cmyk.raw"));
  ASSERT_EQ(samples.size(), 16u * 16 * 4);
  // ImageMagick reads an Adobe CMYK file's stored samples inverted back.
  int off = 0;
  // A zero goes in, is stored as 255 and is turned back to 0 by the reader, so the distance from 0
  // is the whole error. Bytes stored without the inversion would come back near 255.
  for (char s : samples) off = std::max(off, std::abs(static_cast<unsigned char>(s) - 0));
  EXPECT_LE(off, 1);
}

TEST_F(Exporter, MemoryBlockMisuse) {
  ObjectRef ex = NewExporter();
  std::vector<Event> errors;
  RecordErrors(ex, &errors);
  const int w = 8, h = 8;
  // The block holds 8 * 8 * 3 = 192 bytes. The calls below ask for more: RGB with rowbytes 0 steps
  // 32 bytes per row, and CMYK needs 8 * 32 = 256 bytes. The gray block of 63 bytes is a single
  // byte short of 64.
  ObjectRef block = Block(PatternRGB(w, h, w * 3, 3));
  // Missing arguments end quietly with -1.
  host->call<void>(ex, kRGB, ObjectRef(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
  EXPECT_EQ(Code(ex), -1);
  host->call<void>(ex, kRGB, block, static_cast<uint32_t>(0), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
  EXPECT_EQ(Code(ex), -1);
  host->call<void>(ex, kGrayData, block, static_cast<uint32_t>(w), static_cast<uint32_t>(0), static_cast<uint32_t>(0));
  EXPECT_EQ(Code(ex), -1);
  // A block too small for the rows asked for is refused before any row is read.
  host->call<void>(ex, kRGB, block, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));  // rowbytes 0: w x 4
  EXPECT_EQ(Code(ex), -3);
  host->call<void>(ex, kCMYK, block, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w * 4));
  EXPECT_EQ(Code(ex), -3);
  host->call<void>(ex, kGrayData, Block(std::string(63, '\0')), static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
  EXPECT_EQ(Code(ex), -3);
  EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
  EXPECT_TRUE(errors.empty());
  // Huge sizes do not wrap around into a "fitting" block.
  host->call<void>(ex, kRGB, block, static_cast<uint32_t>(0xFFFFFFFF), static_cast<uint32_t>(0xFFFFFFFF), static_cast<uint32_t>(0xFFFFFFFF));
  EXPECT_EQ(Code(ex), -3);
  // A block without data: CMYK and gray raise, RGB does not.
  ObjectRef empty = host->newMemoryBlock(0);
  // These checks run only if the host gives a block of size zero no data pointer. With a non-null
  // pointer the code would not meet the nil-data case at all.
  if (host->memoryBlockData(empty) == nullptr) {
    host->call<void>(ex, kCMYK, empty, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
    auto raised = host->takeException();
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->className, "NilObjectException");
    EXPECT_EQ(raised->message, "Data memoryblock is nil");
    EXPECT_EQ(Code(ex), -3);
    host->call<void>(ex, kRGB, empty, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
    EXPECT_FALSE(host->takeException());
    EXPECT_EQ(Code(ex), -3);
  }
}

TEST_F(Exporter, RowDataEventSuppliesEveryRowOnce) {
  const int w = 33, h = 19;
  ObjectRef ex = NewExporter();
  host->set<RBInteger>(ex, "Quality", 100);
  // Without a handler the export does not start.
  host->call<void>(ex, kRows, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
  EXPECT_EQ(Code(ex), -3);

  std::vector<RBInteger> asked;
  // The handler captures both by reference, so the cases further down change its answers by
  // assigning to them, without registering it again. The value -1 matches no row and switches a
  // fault off.
  RBInteger nilAt = -1, shortAt = -1;  // the row that answers nil, or a block one byte short
  host->on<REALobject(REALobject, RBInteger)>(ex, "GetRowData", [&](REALobject, RBInteger index) -> REALobject {
    asked.push_back(index);
    if (index == nilAt) return nullptr;
    const std::string row = PatternRGB(w, h, w * 3, 3).substr(static_cast<size_t>(index) * w * 3, w * 3);
    const size_t size = index == shortAt ? row.size() - 1 : row.size();
    ObjectRef block = host->newMemoryBlock(static_cast<int64_t>(size));
    memcpy(host->memoryBlockData(block), row.data(), size);
    // The reference is handed to the caller of the event. Returning it without release would let
    // the local ObjectRef drop the block when the handler ends.
    return block.release();
  });
  host->call<void>(ex, kRows, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(12345));  // rowbytes is not used
  EXPECT_EQ(Code(ex), 0);
  std::vector<RBInteger> every;
  for (int i = 0; i < h; i++) every.push_back(i);
  // Comparing whole vectors checks order as well as number: rows 0 to 18 must be asked for top to
  // bottom, with none repeated or skipped.
  EXPECT_EQ(asked, every);
  EXPECT_LE(PatternError(Djpeg(Data(ex), "rows.jpg")), 8);

  // A row the program cannot give ends the export there, as failed.
  struct Case {
    RBInteger nilAt, shortAt;
  };
  // The faults are nil in the middle at row 7, a block of 98 bytes where a row needs 99 at row 4,
  // and nil at row 0, before any row has been supplied.
  for (const Case &c : {Case{7, -1}, Case{-1, 4}, Case{0, -1}}) {
    SCOPED_TRACE(c.nilAt);
    nilAt = c.nilAt;
    shortAt = c.shortAt;
    asked.clear();
    host->set(ex, "Path", host->newString(Path("rows-failed.jpg")));
    host->call<void>(ex, kRows, static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(0));
    EXPECT_EQ(Code(ex), -2);
    EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), c.nilAt >= 0 ? c.nilAt : c.shortAt) << "asked no further";
    // Together with the check above, this shows that the rows up to the failing one were asked for
    // once each. A fault at row 7 gives 8 requests.
    EXPECT_EQ(asked.size(), static_cast<size_t>(asked.back() + 1));
  }
}

TEST_F(Exporter, MetadataMarkersInTheirOrder) {
  ObjectRef ex = NewExporter();
  // An EXIF payload exiftool understands: identifier, TIFF header, one IFD
  // with the orientation.
  const std::string exif = std::string("Exif\0\0", 6) + std::string("II*\0\x08\0\0\0", 8) +
                           std::string("\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 18);
  const std::string xmp =
      std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  host->set(ex, "EXIFData", host->newString(exif, 0xFFFF));
  host->set(ex, "XMPData", host->newString(xmp, 0xFFFF));
  // The markers are set in the order 1, 0, 3, 15, but the file must hold them by index. Slot 3 is
  // filled and then emptied, and must leave no segment behind, not even an empty one.
  SetMarker(ex, 1, "own APP1");
  SetMarker(ex, 0, "own APP0");
  SetMarker(ex, 3, "to be removed");
  SetMarker(ex, 3, "");
  SetMarker(ex, 15, "APP15");
  host->set(ex, "File", host->newFolderItem(Path("markers.jpg")));
  host->set(ex, "Picture", PatternPicture(16, 16));
  host->call<void>(ex, "Export");
  ASSERT_EQ(Code(ex), 0);
  const std::string file = Slurp(Path("markers.jpg"));
  std::vector<std::pair<int, std::string>> apps;
  for (const Segment &s : Segments(file))
    if (s.code >= 0xE0 && s.code <= 0xEF) apps.push_back({s.code, s.payload});
  // Six segments are the codec's JFIF marker, EXIF, XMP and the three remaining own markers. EXIF
  // and XMP come before the own markers, so the codes are not ascending across the file: the own
  // APP0 follows two APP1 segments.
  ASSERT_EQ(apps.size(), 6u);
  EXPECT_EQ(apps[0].first, 0xE0);
  EXPECT_EQ(apps[0].second.substr(0, 5), std::string("JFIF\0", 5));
  EXPECT_EQ(apps[1], std::make_pair(0xE1, exif));
  EXPECT_EQ(apps[2], std::make_pair(0xE1, xmp));
  EXPECT_EQ(apps[3], std::make_pair(0xE0, std::string("own APP0")));
  EXPECT_EQ(apps[4], std::make_pair(0xE1, std::string("own APP1")));
  EXPECT_EQ(apps[5], std::make_pair(0xEF, std::string("APP15")));
  EXPECT_EQ(Exif(Path("markers.jpg"), "IFD0:Orientation"), "Rotate 90 CW");
  EXPECT_EQ(Exif(Path("markers.jpg"), "XMP-dc:Format"), "image/jpeg");
  EXPECT_FALSE(Djpeg(file, "markers-decoded.jpg").samples.empty());
}

TEST_F(Exporter, IccProfileIsSplitIntoNumberedChunks) {
  ObjectRef ex = NewExporter();
  host->set(ex, "Picture", PatternPicture(8, 8));
  struct Case {
    size_t length;
    std::vector<size_t> segmentLengths;  // of the APP2 segments, length field included
  };
  // A segment's length field counts its own 2 bytes and tops out at 65535. The 12-byte identifier
  // and two numbering bytes take another 14, which leaves 65519 for profile data. So 100 bytes
  // give 116, 65519 bytes just fill one segment, and one byte more adds a second of 1 + 16 = 17.
  for (const Case &c : {Case{100, {116}}, Case{65519, {65535}}, Case{65520, {65535, 17}},
                        Case{3 * 65519 + 7, {65535, 65535, 65535, 23}}}) {
    SCOPED_TRACE(c.length);
    std::string profile(c.length, '\0');
    // The step of 131 makes neighbouring bytes differ, and the i / 251 term keeps the pattern from
    // simply repeating every 256 bytes, so chunks that are swapped, lost or cut change the
    // reassembled profile.
    for (size_t i = 0; i < profile.size(); i++) profile[i] = static_cast<char>(i * 131 + i / 251);
    host->set(ex, "ProfileData", host->newString(profile, 0xFFFF));
    host->call<void>(ex, "Export");
    ASSERT_EQ(Code(ex), 0);
    const std::string jpeg = Data(ex);
    std::vector<size_t> lengths;
    int sequence = 1;
    for (const Segment &s : Segments(jpeg)) {
      if (s.code != 0xE2) continue;
      lengths.push_back(s.payload.size() + 2);
      ASSERT_GE(s.payload.size(), 14u);
      EXPECT_EQ(s.payload.substr(0, 12), std::string("ICC_PROFILE\0", 12));
      // Numbering starts at 1 and the following byte holds the total, so the number of chunks must
      // be known before the first one is written.
      EXPECT_EQ(static_cast<unsigned char>(s.payload[12]), sequence++);
      EXPECT_EQ(static_cast<unsigned char>(s.payload[13]), c.segmentLengths.size());
    }
    EXPECT_EQ(lengths, c.segmentLengths);
    ASSERT_TRUE(Spit(Path("icc.jpg"), jpeg));
    ASSERT_TRUE(Shell("exiftool -b -ICC_Profile " + Path("icc.jpg") + " > " + Path("icc.bin")));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both profiles, which reach 196564
    // bytes in the last case.
    EXPECT_TRUE(Slurp(Path("icc.bin")) == profile) << "exiftool reassembles the profile";
  }
}

TEST_F(Exporter, AMarkerTooLongFailsTheExportWithTheCodecsError) {
  ObjectRef ex = NewExporter();
  std::vector<Event> errors;
  RecordErrors(ex, &errors);
  host->set(ex, "Picture", PatternPicture(16, 16));
  // With the 2 bytes of the length field, 65533 gives 65535, the largest value that field can
  // hold. The 65534 bytes used below would need 65536.
  host->set(ex, "EXIFData", host->newString(std::string("Exif\0\0", 6) + std::string(65533 - 6, 'e'), 0xFFFF));
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), 0) << "65533 bytes fit";
  EXPECT_TRUE(errors.empty());

  host->set(ex, "EXIFData", host->newString(std::string(65534, 'e'), 0xFFFF));
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), -1);
  EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Bogus marker length");
  // The event carries the codec's own error number, while the ErrorCode property carries the
  // exporter's result: -1 from Export and -3 from the memory block methods for the same codec
  // error.
  EXPECT_EQ(errors[0].code, 12);
  EXPECT_EQ(host->get<StringRef>(ex, "ErrorMessage").bytes(), "Bogus marker length");

  // The same after the output has grown past the codec's first buffer, in a
  // data export: -3, and every buffer released once.
  host->set(ex, "EXIFData", StringRef());
  // The profile is within limits and is written before the own markers, so about 100000 bytes of
  // output exist by the time the 70000-byte marker 9 makes the codec fail.
  host->set(ex, "ProfileData", host->newString(std::string(100000, 'p'), 0xFFFF));
  SetMarker(ex, 9, std::string(70000, 'm'));
  host->call<void>(ex, kRGB, Block(PatternRGB(8, 8, 24, 3)), static_cast<uint32_t>(8), static_cast<uint32_t>(8), static_cast<uint32_t>(24));
  EXPECT_EQ(Code(ex), -3);
  EXPECT_EQ(errors.size(), 2u);
  host->set(ex, "File", host->newFolderItem(Path("long.jpg")));
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), -1);
  // The codec hands its output over in pieces; all whole pieces stay.
  EXPECT_GT(Slurp(Path("long.jpg")).size(), 90000u) << "a failed file keeps what was written";

  // The next good export clears the message again.
  host->set(ex, "File", ObjectRef());
  // Only the long marker is removed. The 100000-byte profile stays set, so this success also shows
  // that the profile was not what made the exports above fail.
  SetMarker(ex, 9, "");
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), 0);
  EXPECT_FALSE(host->get<StringRef>(ex, "ErrorMessage"));
  EXPECT_FALSE(Data(ex).empty());

  // A profile too long to number in single-byte chunk counts is refused.
  host->set(ex, "ProfileData", host->newString(std::string(255 * 65519 + 1, 'p'), 0xFFFF));
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), -1);
  EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
}

TEST_F(Exporter, UnreadablePictureAndYields) {
  // A console host has no way around a picture it cannot read in place: a
  // libgd palette image.
  HostConfig console;
  console.kind = qkzhost::HostKind::Console;
  Start(console);
  ObjectRef ex = NewExporter();
  PictureOptions palette;
  palette.gdPalette = true;
  host->set(ex, "Picture", PatternPicture(16, 16, palette));
  for (const char *method : {"Export", "ExportGray"}) {
    host->call<void>(ex, method);
    // An unreadable picture gives -2, unlike a missing one, which gives -1. The one-call writer
    // below has no error code to set and reports the same failure as a nil string.
    EXPECT_EQ(Code(ex), -2) << method;
    EXPECT_FALSE(host->get<StringRef>(ex, "Data"));
  }
  EXPECT_FALSE(host->callGlobal<StringRef>("JPEGGlobalsQKZ",
                                           "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string",
                                           host->get<ObjectRef>(ex, "Picture"), RBInteger{80}));

  host->set(ex, "Picture", PatternPicture(600, 400));
  host->set<RBInteger>(ex, "YieldTicks", -1);
  const int64_t before = host->yieldCount();
  host->call<void>(ex, "Export");
  EXPECT_EQ(Code(ex), 0);
  EXPECT_GT(host->yieldCount(), before);
  host->set<RBInteger>(ex, "YieldTicks", 0);
  // The count is taken again after YieldTicks is set to 0, so yields from the export above do not
  // enter into the comparison.
  const int64_t after = host->yieldCount();
  host->call<void>(ex, "Export");
  EXPECT_EQ(host->yieldCount(), after) << "YieldTicks 0 never yields";
}

}  // namespace

// ---------------------------------------------------------------------------
// The one-call writers.

namespace {

const char kToString[] = "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string";
const char kSave[] = "SaveAsJPEGQKZ(pic as picture, quality as integer = 80) as boolean";

TEST_F(Exporter, OneCallWritersMatchAnExporterAtQuality80) {
  for (double version : {2012.0, 2019.0}) {  // an extension of its own, or module members
    SCOPED_TRACE(version);
    HostConfig config;
    config.version = version;
    Start(config);
    // On the 2012 host the function is registered without a module, so it is looked up under an
    // empty module name; the 2019 host has it as a member of JPEGGlobalsQKZ. Looking in the wrong
    // place would not find it.
    const char *module = version < 2013.0 ? "" : "JPEGGlobalsQKZ";
    ObjectRef picture = PatternPicture(50, 30);
    ObjectRef ex = NewExporter();
    // An exporter starts at quality 75, so 80 has to be set here to match the writers. The other
    // settings stay at their defaults, and byte equality below therefore also ties the writers to
    // those defaults, such as progressive coding.
    host->set<RBInteger>(ex, "Quality", 80);
    host->set(ex, "Picture", picture);
    host->call<void>(ex, "Export");
    const std::string expected = Data(ex);
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(host->callGlobal<StringRef>(module, kToString, picture, RBInteger{80}).bytes(), expected);
    EXPECT_FALSE(host->callGlobal<StringRef>(module, kToString, ObjectRef(), RBInteger{80}));
    // As with the exporter's Quality property, 500 is limited to 100 and not refused.
    EXPECT_EQ(host->callGlobal<StringRef>(module, kToString, picture, RBInteger{500}).bytes(),
              host->callGlobal<StringRef>(module, kToString, picture, RBInteger{100}).bytes());

    EXPECT_TRUE(host->callExtension<bool>(host->newFolderItem(Path("saved.jpg")), kSave, picture, RBInteger{80}));
    EXPECT_EQ(Slurp(Path("saved.jpg")), expected);
    EXPECT_EQ(Exif(Path("saved.jpg"), "EncodingProcess"), "Progressive DCT, Huffman coding");
    EXPECT_EQ(Exif(Path("saved.jpg"), "JFIF:XResolution"), "72");
    EXPECT_EQ(Exif(Path("saved.jpg"), "JFIF:ResolutionUnit"), "inches");
    EXPECT_FALSE(host->callExtension<bool>(host->newFolderItem(Path("none/saved.jpg")), kSave, picture, RBInteger{80}));
    EXPECT_FALSE(Shell("test -e " + Path("none")));
    // The destination folder exists, so only the nil picture can cause the failure. The missing
    // file afterwards shows that the picture is checked before the destination is created.
    EXPECT_FALSE(host->callExtension<bool>(host->newFolderItem(Path("nil.jpg")), kSave, ObjectRef(), RBInteger{80}));
    EXPECT_FALSE(Shell("test -e " + Path("nil.jpg")));
    // The failures above are reported through the return value alone: nil from the string writer
    // and false from the file writer, with no exception left pending.
    EXPECT_FALSE(host->exceptionPending());
  }
}

}  // namespace
}  // namespace exportertest
