// The twins of the cookbook's recipes (docs/guide.md), one test each: the same
// calls in the same order through the replacement host, and a check of what
// the recipe promises, judged where a program can judge it.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "GuideSupport.h"
#include "TestSystem.h"

namespace guidetest {
namespace {

using Handler3 = void(REALobject, REALstring, RBInteger);

// -- 1. Open a file or a string into a Picture --------------------------------------

TEST_F(GuideTest, OpenAFileOrAStringIntoAPicture) {
  const std::string photo = Photo("photo.jpg", 64, 48, false, "-quality 90");
  // The reference is djpeg's decode of the same file, not the pattern itself: JPEG is lossy, but
  // two decoders that work alike must agree to the byte.
  const Pnm expected = Djpeg(photo);
  ASSERT_EQ(expected.width, 64);

  ObjectRef f = host->newFolderItem(photo);
  ObjectRef p = host->callExtension<ObjectRef>(f, "OpenAsJPEGQKZ as picture");
  ASSERT_TRUE(p);
  EXPECT_EQ(host->pictureWidth(p), 64);
  EXPECT_EQ(host->pictureHeight(p), 48);
  EXPECT_TRUE(SameBytes(PictureRGB(p), expected.samples));

  // The string carries binary JPEG data, so it is given no text encoding.
  StringRef bytes = host->newString(Slurp(photo), kREALTextEncodingUnknown);
  ObjectRef q = host->callGlobal<ObjectRef>(kModule, "JPEGStringToPictureQKZ(buf as string) as picture", bytes);
  ASSERT_TRUE(q);
  EXPECT_TRUE(SameBytes(PictureRGB(q), expected.samples));

  // The subclass with the Error event.
  auto reportingImporter = [&](std::string *lastError) {
    ObjectRef imp = host->newObject(kImporter);
    // The handler keeps the pointer, so the caller's string has to live as long as the importer
    // can still report.
    host->on<Handler3>(imp, "Error", [lastError](REALobject, REALstring message, RBInteger) {
      *lastError = StringRef::retain(message).bytes();
    });
    return imp;
  };
  std::string lastError;
  ObjectRef imp = reportingImporter(&lastError);
  host->set(imp, "File", f);
  host->call<void>(imp, "Import");
  ObjectRef picture = host->get<ObjectRef>(imp, "Picture");
  ASSERT_TRUE(picture);
  EXPECT_TRUE(SameBytes(PictureRGB(picture), expected.samples));
  // A successful import must not have fired the Error event.
  EXPECT_EQ(lastError, "");

  // A file that is not a JPEG.
  ASSERT_TRUE(Spit(Path("notes.txt"), "these are notes, not a picture\n"));
  ObjectRef notes = host->newFolderItem(Path("notes.txt"));
  // The one-call forms report a bad file by nil alone, with no exception. The importer's Error
  // event, tried below, is the way to learn the reason.
  EXPECT_FALSE(host->callExtension<ObjectRef>(notes, "OpenAsJPEGQKZ as picture"));
  EXPECT_FALSE(host->exceptionPending());
  EXPECT_FALSE(host->callGlobal<ObjectRef>(kModule, "JPEGStringToPictureQKZ(buf as string) as picture",
                                           host->newString(Slurp(Path("notes.txt")), kREALTextEncodingUnknown)));
  EXPECT_FALSE(host->exceptionPending());
  std::string why;
  ObjectRef other = reportingImporter(&why);
  host->set(other, "File", notes);
  host->call<void>(other, "Import");
  EXPECT_FALSE(host->get<ObjectRef>(other, "Picture"));
  // The two bytes are the "th" that the notes begin with, where a JPEG would have 0xFF 0xD8.
  EXPECT_EQ(why, "Not a JPEG file: starts with 0x74 0x68");
}

// -- 2. Save a picture with a quality ---------------------------------------------------

TEST_F(GuideTest, SaveAPictureWithAQuality) {
  ObjectRef p = PatternPicture(120, 80);
  ObjectRef f = host->newFolderItem(Path("saved.jpg"));
  // The quality is passed explicitly as 90, which differs from the declared default of 80, so an
  // ignored argument would show in the next check.
  EXPECT_TRUE(host->callExtension<bool>(f, "SaveAsJPEGQKZ(pic as picture, quality as integer = 80) as boolean", p,
                                        RBInteger{90}));
  // A JPEG does not store its quality as such; identify works it out from the quantization tables.
  EXPECT_EQ(Output("identify -format %Q " + Path("saved.jpg")), "90");
  // What the one-call save chooses by itself: progressive, 72 by 72. The exporter below sets the
  // opposite of each to show that its properties take effect.
  EXPECT_EQ(Exif(Path("saved.jpg"), "EncodingProcess"), "Progressive DCT, Huffman coding");
  EXPECT_EQ(Exif(Path("saved.jpg"), "JFIF:XResolution"), "72");
  EXPECT_EQ(Exif(Path("saved.jpg"), "JFIF:YResolution"), "72");

  ObjectRef exp = host->newObject(kExporter);
  host->set(exp, "Picture", p);
  host->set<RBInteger>(exp, "Quality", 90);
  host->set(exp, "Progressive", false);
  host->set<RBInteger>(exp, "ResolutionUnit", 1);  // ResolutionUnitDotsPerInch
  host->set<RBInteger>(exp, "HorizontalResolution", 300);
  host->set<RBInteger>(exp, "VerticalResolution", 300);
  ObjectRef target = host->newFolderItem(Path("exported.jpg"));
  host->set(exp, "File", target);
  host->call<void>(exp, "Export");
  EXPECT_EQ(host->get<RBInteger>(exp, "ErrorCode"), 0) << host->get<StringRef>(exp, "ErrorMessage").bytes();
  EXPECT_EQ(Output("identify -format %Q " + Path("exported.jpg")), "90");
  EXPECT_EQ(Exif(Path("exported.jpg"), "EncodingProcess"), "Baseline DCT, Huffman coding");
  EXPECT_EQ(Exif(Path("exported.jpg"), "JFIF:XResolution"), "300");
  EXPECT_EQ(Exif(Path("exported.jpg"), "JFIF:ResolutionUnit"), "inches");
  // The tags above come from the headers. Decoding both files shows that the image data behind
  // them is complete as well.
  for (const char *name : {"saved.jpg", "exported.jpg"}) {
    const Pnm decoded = Djpeg(Path(name));
    EXPECT_EQ(decoded.width, 120) << name;
    EXPECT_EQ(decoded.height, 80) << name;
  }
}

// -- 3. Read the header and the EXIF orientation without decoding ------------------------

TEST_F(GuideTest, ReadTheHeaderAndTheOrientationWithoutDecoding) {
  const std::string photo = Photo("camera.jpg", 80, 64, false, "-progressive");
  // With -n exiftool takes the orientation as its number rather than as a phrase.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -n -Orientation=6 '" + photo + "'"));

  ObjectRef imp = host->newObject(kImporter);
  host->set(imp, "File", host->newFolderItem(photo));
  host->set(imp, "ReadExifData", true);
  // The test sets ReadExifData alone; the recipe depends on ReadMarkers being on by then, because
  // EXIF data sits in a marker.
  EXPECT_TRUE(host->get<bool>(imp, "ReadMarkers"));
  ASSERT_TRUE(host->call<bool>(imp, "ReadHeader as boolean"));
  // The expected values come from exiftool's own reading of the file, so the importer is not
  // compared with numbers this test made up.
  EXPECT_EQ(std::to_string(host->get<RBInteger>(imp, "Width")), Exif(photo, "ImageWidth"));
  EXPECT_EQ(std::to_string(host->get<RBInteger>(imp, "Height")), Exif(photo, "ImageHeight"));
  EXPECT_EQ(std::to_string(host->get<RBInteger>(imp, "ColorComponentCount")), Exif(photo, "ColorComponents"));
  EXPECT_TRUE(host->get<bool>(imp, "ProgressiveMode"));
  EXPECT_EQ(Exif(photo, "EncodingProcess", true), "2");  // progressive, as exiftool reads the frame
  EXPECT_EQ(host->get<RBInteger>(imp, "ExifOrientation"), 6);  // kOrientationRightTop
  // Reading the header must leave no picture behind, or the recipe would not have avoided the
  // decode.
  EXPECT_FALSE(host->get<ObjectRef>(imp, "Picture"));
  // Header-only until an Import: a decode started now reads the header again
  // and delivers no rows.
  EXPECT_TRUE(host->call<bool>(imp, "InitJPEG as boolean"));
  // The row loops of recipes 5 and 6 go on while the answer is 0, so this 4 would end them before
  // they touched PictureData.
  EXPECT_EQ(host->call<RBInteger>(imp, "LoopJPEG as integer"), 4);
  host->call<void>(imp, "FinishJPEG");
}

// -- 4. Rotate losslessly by the EXIF orientation, and reset it ------------------------------

// The recipe's ResetOrientation, on the file's bytes.
bool ResetOrientation(const std::string &path) {
  // Patches the orientation value in place and returns false, with the file untouched, when there
  // is no EXIF block or no orientation entry of the expected form.
  std::string data = Slurp(path);
  // The length is given because the two zero bytes belong to the signature and would otherwise end
  // the literal.
  const size_t exif = data.find(std::string("Exif\0\0", 6));
  if (exif == std::string::npos || exif < 2) return false;
  // The segment's length stands in the two bytes before the signature, high byte first, and
  // includes those two bytes.
  const size_t length = static_cast<uint8_t>(data[exif - 2]) * 256u + static_cast<uint8_t>(data[exif - 1]);
  // Searching this block alone keeps a chance match in the compressed image data from being
  // overwritten.
  const std::string block = data.substr(exif, length - 2);
  // The first eight bytes of a TIFF directory entry: tag 0x0112, type 3 (a 16-bit value), count 1.
  // The value itself follows, which is why the replacement starts at offset 8.
  const std::string intel("\x12\x01\x03\x00\x01\x00\x00\x00", 8);
  const std::string motorola("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
  size_t at;
  std::string value;
  // The byte-order mark comes right after the six signature bytes. It decides both the pattern to
  // look for and how the value 1 is written.
  if (block.compare(6, 2, "II") == 0) {
    at = block.find(intel);
    value = std::string("\x01\x00", 2);
  } else {
    at = block.find(motorola);
    value = std::string("\x00\x01", 2);
  }
  if (at == std::string::npos) return false;
  // Two bytes replace two bytes, so the segment length and the offsets inside the EXIF block stay
  // valid.
  data.replace(exif + at + 8, 2, value);
  return Spit(path, data);
}

TEST_F(GuideTest, RotateLosslesslyByTheOrientationAndResetIt) {
  // A camera's file: EXIF first, no JFIF, the pixel size recorded.
  const std::string source = Photo("camera.jpg", 64, 48, false, "-quality 92");
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -JFIF:all= -n -Orientation=6 -Make=QKZCam "
                    "-ExifImageWidth=64 -ExifImageHeight=48 '" + source + "'"));
  // Makes sure the source really has the layout wanted here: the first segment must be APP1
  // (0xE1), with no JFIF segment before it.
  const std::vector<Segment> before = Segments(Slurp(source));
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(before[0].code, 0xE1);
  const std::string target = Path("upright.jpg");

  ObjectRef imp = host->newObject(kImporter);
  host->set(imp, "File", host->newFolderItem(source));
  host->set(imp, "ReadExifData", true);
  ASSERT_TRUE(host->call<bool>(imp, "ReadHeader as boolean"));

  ObjectRef t = host->newObject("JPEGTransformationQKZ");
  host->set(t, "InputFile", host->newFolderItem(source));
  host->set(t, "OutputFile", host->newFolderItem(target));
  // The metadata has to reach the target: ResetOrientation needs the EXIF block there, and Make is
  // read back at the end.
  host->set<RBInteger>(t, "CopyOption", 2);
  const RBInteger orientation = host->get<RBInteger>(imp, "ExifOrientation");
  ASSERT_EQ(orientation, 6);
  // Indexed by the EXIF orientation. 0 and 1 need no turn and have no name; the 6 of this file
  // picks "Rotate90".
  const char *kinds[] = {nullptr,         nullptr,     "MirrorHorizonal", "Rotate180", "MirrorVertical",
                         "Transpose",     "Rotate90",  "Transverse",      "Rotate270"};
  // The range check keeps the two null entries, and values beyond the table, from being used as a
  // property name.
  if (orientation >= 2 && orientation <= 8) host->set(t, kinds[orientation], true);
  ASSERT_TRUE(host->call<bool>(t, "Transform as boolean"));
  // Must follow the transformation: the pixels are upright now, and a viewer that still found
  // orientation 6 would turn them a second time.
  ASSERT_TRUE(ResetOrientation(target));

  // jpegtran does the same turn on the same source, so the decoded samples must match exactly.
  // Both sides are multiples of 16 (64 and 48), so no partial blocks at the edges disturb the
  // turn.
  ASSERT_TRUE(Shell(std::string(QKZ_IJG_JPEGTRAN) + " -rotate 90 -outfile " + Path("reference.jpg") + " " + source));
  const Pnm ours = Djpeg(target), reference = Djpeg(Path("reference.jpg"));
  ASSERT_EQ(ours.width, 48);
  ASSERT_EQ(ours.height, 64);
  EXPECT_TRUE(SameBytes(ours.samples, reference.samples));
  EXPECT_EQ(Exif(target, "Orientation", true), "1");
  // The recorded pixel size is swapped from 64 by 48. ResetOrientation does not touch these tags,
  // so the change comes from Transform.
  EXPECT_EQ(Exif(target, "ExifImageWidth"), "48");
  EXPECT_EQ(Exif(target, "ExifImageHeight"), "64");
  EXPECT_EQ(Exif(target, "Make"), "QKZCam");
}

// -- 5. Import row by row, with yields and a cancel ------------------------------------------

TEST_F(GuideTest, ImportRowByRowWithYieldsAndACancel) {
  // 200 rows are more than the 64 of one batch, so the cancel falls in the middle of the image.
  const std::string photo = Photo("rows.jpg", 96, 200, false, "-quality 85");
  const Pnm expected = Djpeg(photo);
  ASSERT_EQ(expected.height, 200);

  // StartDecode
  ObjectRef imp = host->newObject(kImporter);
  host->set(imp, "File", host->newFolderItem(photo));
  host->set<RBInteger>(imp, "Mode", 11);  // ModeRGBbyRow
  int row = 0;
  bool cancelled = false;
  ASSERT_TRUE(host->call<bool>(imp, "InitJPEG as boolean"));
  // The timer fires: one batch of rows; the Cancel button is pressed after
  // it; the timer fires again and ends the decode.
  bool timerOn = true;
  auto timerAction = [&] {
    // Limits how long one timer action runs; the decode keeps its place between two calls.
    for (int i = 1; i <= 64; i++) {
      if (cancelled) break;
      if (host->call<RBInteger>(imp, "LoopJPEG as integer") != 0) break;
      // In this mode PictureData holds just the row that LoopJPEG delivered, so it is read before
      // the next call.
      ObjectRef block = host->get<ObjectRef>(imp, "PictureData");
      EXPECT_TRUE(SameBytes(Bytes(block), expected.row(row))) << "row " << row;
      row++;
    }
    // Reached after a cancel as well as after the last row, so that FinishJPEG ends the decode
    // either way. After the first batch 64 is below 200 and the timer stays on.
    if (cancelled || row >= host->get<RBInteger>(imp, "Height")) {
      timerOn = false;
      host->call<void>(imp, "FinishJPEG");
    }
  };
  timerAction();
  EXPECT_TRUE(timerOn);
  cancelled = true;
  timerAction();
  EXPECT_FALSE(timerOn);
  // The second action saw the cancel before it asked for a row, so the count has not moved.
  EXPECT_EQ(row, 64);
  // With the decode finished there is nothing to loop over, and the answer is neither 0 nor a
  // stale row.
  EXPECT_EQ(host->call<RBInteger>(imp, "LoopJPEG as integer"), 3);
  EXPECT_TRUE(Spit(photo + ".copy", Slurp(photo)));
  EXPECT_TRUE(Spit(photo, Slurp(photo + ".copy"))) << "the file is closed and can be replaced";

  // Import yields by itself. The Cancel button is pressed in the first yield;
  // the timer that runs in every yield then calls FinishJPEG until one lands
  // between two rows and ends the decode.
  testsys::DriveClockOneMillisecondPerReading(true);
  ObjectRef yielding = host->newObject(kImporter);
  host->set(yielding, "File", host->newFolderItem(photo));
  host->set<RBInteger>(yielding, "YieldTicks", -50);
  int yields = 0, yieldsAfterCancel = 0;
  bool pressed = false;
  // Runs inside Import, so FinishJPEG is called on an importer that is still decoding. The hook
  // repeats the call at each yield because one that comes in the middle of a row does not end the
  // decode.
  host->setYieldHook([&] {
    yields++;
    if (pressed) yieldsAfterCancel++;
    pressed = true;                                // the Cancel button
    host->call<void>(yielding, "FinishJPEG");      // the timer
  });
  std::string finishError;
  host->on<Handler3>(yielding, "Error", [&](REALobject, REALstring m, RBInteger) {
    finishError = StringRef::retain(m).bytes();
  });
  host->call<void>(yielding, "Import");
  // The hook refers to local variables and to this cancel, so it must be gone before the importer
  // is used again.
  host->setYieldHook(nullptr);
  // The driven clock reaches beyond this importer, so it is put back as soon as the import
  // returns.
  testsys::DriveClockOneMillisecondPerReading(false);
  host->off(yielding, "Error");
  // Without at least one yield the cancel would never have been pressed and the checks below would
  // prove nothing.
  EXPECT_GE(yields, 1);
  EXPECT_LE(yieldsAfterCancel, 3) << "the decode went on after the cancel";
  EXPECT_FALSE(host->get<ObjectRef>(yielding, "Picture"));
  // This is libjpeg's own message for finishing a decompression before the last row has been read.
  EXPECT_EQ(finishError, "Application transferred too few scanlines");
  EXPECT_EQ(host->call<RBInteger>(yielding, "LoopJPEG as integer"), 3);

  // Without the cancel the same Import yields and gives the picture.
  testsys::DriveClockOneMillisecondPerReading(true);
  // The cancelled importer is used again on purpose: a cancel must not leave it unable to decode
  // the file from its start.
  int quietYields = 0;
  host->setYieldHook([&] { quietYields++; });
  host->call<void>(yielding, "Import");
  host->setYieldHook(nullptr);
  testsys::DriveClockOneMillisecondPerReading(false);
  // At least two yields show that an undisturbed import goes on after the first one, the point at
  // which the cancel was pressed above.
  EXPECT_GE(quietYields, 2);
  ObjectRef picture = host->get<ObjectRef>(yielding, "Picture");
  ASSERT_TRUE(picture);
  EXPECT_TRUE(SameBytes(PictureRGB(picture), expected.samples));
}

// -- 6. Import to raw pixel data in each mode ---------------------------------------------

TEST_F(GuideTest, ImportToRawPixelDataInEachMode) {
  // 33 by 17 is no multiple of 8 or 16, so the last blocks to the right and at the bottom are
  // partly padding that must not reach the output.
  const std::string colour = Photo("colour.jpg", 33, 17, false);
  const std::string gray = Photo("gray.jpg", 33, 17, true);
  // ImageMagick makes the four-component file from the PNM that Photo left beside the colour
  // photo. The next line checks that it did not end up with three.
  ASSERT_TRUE(Shell("convert " + Path("colour.jpg.pnm") + " -colorspace CMYK " + Path("cmyk.jpg")));
  ASSERT_EQ(Exif(Path("cmyk.jpg"), "ColorComponents"), "4");
  const Pnm colourPixels = Djpeg(colour), grayPixels = Djpeg(gray);

  // The recipe: an importer in one mode, Import, PictureData and the mode it chose.
  auto importIn = [&](const std::string &file, RBInteger mode, RBInteger *chosen, std::string *error) {
    ObjectRef imp = host->newObject(kImporter);
    // Without a handler a failure still shows, since the returned bytes are then compared with
    // real samples.
    if (error)
      host->on<Handler3>(imp, "Error", [error](REALobject, REALstring m, RBInteger) {
        *error = StringRef::retain(m).bytes();
      });
    host->set(imp, "File", host->newFolderItem(file));
    host->set<RBInteger>(imp, "Mode", mode);
    host->call<void>(imp, "Import");
    // Read after Import, because ModeAuto is replaced by the mode that was picked for the file.
    if (chosen) *chosen = host->get<RBInteger>(imp, "Mode");
    return Bytes(host->get<ObjectRef>(imp, "PictureData"));
  };
  // Holds pointers to strings of this test, which outlive the table.
  struct Case {
    const std::string *file;
    RBInteger mode, chosen;
    const std::string *expected;
  };
  const Case cases[] = {
      {&colour, 30, 1, &colourPixels.samples},  // ModeAuto -> ModeRGB
      {&colour, 1, 1, &colourPixels.samples},   // ModeRGB
      {&colour, 20, 20, &colourPixels.samples},  // ModeRaw
      {&gray, 3, 3, &grayPixels.samples},        // ModeGray
      {&gray, 30, 3, &grayPixels.samples},       // ModeAuto -> ModeGray
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(*c.file + " mode " + std::to_string(c.mode));
    RBInteger chosen = -1;
    EXPECT_TRUE(SameBytes(importIn(*c.file, c.mode, &chosen, nullptr), *c.expected));
    EXPECT_EQ(chosen, c.chosen);
  }

  RBInteger chosen = -1;
  const std::string cmyk = importIn(Path("cmyk.jpg"), 30, &chosen, nullptr);
  EXPECT_EQ(chosen, 2);  // ModeCMYK
  const std::string raw = importIn(Path("cmyk.jpg"), 20, nullptr, nullptr);
  // 33 * 17 pixels of four bytes are 2244. The sizes have to agree before the loop below indexes
  // both strings.
  ASSERT_EQ(cmyk.size(), 33u * 17u * 4u);
  ASSERT_EQ(raw.size(), cmyk.size());
  size_t inverted = 0;
  // ModeCMYK delivers the complement of the stored samples: a raw 200 must come out as 55.
  // Counting the matches gives one short failure instead of thousands.
  for (size_t i = 0; i < raw.size(); i++) inverted += static_cast<uint8_t>(cmyk[i]) == 255 - static_cast<uint8_t>(raw[i]);
  EXPECT_EQ(inverted, raw.size());

  std::string error;
  // The bytes are ignored; the message names both the mode and the component count.
  importIn(gray, 1, nullptr, &error);  // ModeRGB of a gray file
  EXPECT_EQ(error, "Mode 1 does not fit the file's 1 component");

  // The by-row modes, as in recipe 5.
  ObjectRef imp = host->newObject(kImporter);
  host->set(imp, "File", host->newFolderItem(gray));
  host->set<RBInteger>(imp, "Mode", 13);  // ModeGraybyRow
  ASSERT_TRUE(host->call<bool>(imp, "InitJPEG as boolean"));
  int y = 0;
  // Ends at the first answer other than 0, whatever the reason, so the row count afterwards is
  // what proves that the whole image came through.
  while (host->call<RBInteger>(imp, "LoopJPEG as integer") == 0) {
    EXPECT_TRUE(SameBytes(Bytes(host->get<ObjectRef>(imp, "PictureData")), grayPixels.row(y))) << "row " << y;
    y++;
  }
  host->call<void>(imp, "FinishJPEG");
  EXPECT_EQ(y, 17);
}

// -- 7. Export from a MemoryBlock and from row events ---------------------------------------

uint8_t Gradient(int x, int y, int c) {
  // Integer arithmetic that spans the full range: x 319 gives 255 and x 160 gives 40800 / 319 =
  // 127. The divisors fit the 320 by 200 image of this recipe.
  return static_cast<uint8_t>(c == 0 ? x * 255 / 319 : c == 1 ? y * 255 / 199 : 128);
}

TEST_F(GuideTest, ExportFromAMemoryBlockAndFromRowEvents) {
  const int w = 320, h = 200;
  // Packed rows with no padding: 960 bytes each, 192,000 in total, which is why w * 3 is passed as
  // rowbytes.
  ObjectRef mb = host->newMemoryBlock(w * h * 3);
  uint8_t *pixels = host->memoryBlockData(mb);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) pixels[(y * w + x) * 3 + c] = Gradient(x, y, c);
  ObjectRef exp = host->newObject(kExporter);
  host->call<void>(exp, "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)", mb,
                   static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(w * 3));
  EXPECT_EQ(host->get<RBInteger>(exp, "ErrorCode"), 0);
  const std::string jpeg = host->get<StringRef>(exp, "Data").bytes();

  ObjectRef rows = host->newObject(kExporter);
  // Declared outside the handler so that one block serves all 200 rows; the handler fills it anew
  // for each index.
  ObjectRef row;  // the subclass's Row property
  std::vector<RBInteger> asked;
  host->on<REALobject(REALobject, RBInteger)>(rows, "GetRowData", [&](REALobject, RBInteger index) -> REALobject {
    asked.push_back(index);
    if (!row) row = host->newMemoryBlock(320 * 3);
    uint8_t *bytes = host->memoryBlockData(row);
    for (int x = 0; x <= 319; x++)
      for (int c = 0; c < 3; c++) bytes[x * 3 + c] = Gradient(x, static_cast<int>(index), c);
    return ObjectRef(row).release();  // the answer carries a reference of its own
  });
  host->call<void>(rows, "ExportRGBwithRowDataEvent(width as UInt32, height as UInt32, rowbytes as UInt32)",
                   static_cast<uint32_t>(320), static_cast<uint32_t>(200), static_cast<uint32_t>(320 * 3));
  EXPECT_EQ(host->get<RBInteger>(rows, "ErrorCode"), 0);
  // The same pixels and the same default settings must give the same file, whether they come as
  // one block or row by row.
  EXPECT_TRUE(SameBytes(host->get<StringRef>(rows, "Data").bytes(), jpeg));
  std::vector<RBInteger> inOrder(200);
  for (int i = 0; i < 200; i++) inOrder[i] = i;
  // Compares the whole list of requests, so a row that is skipped, asked for twice or out of order
  // fails here.
  EXPECT_EQ(asked, inOrder);

  ASSERT_TRUE(Spit(Path("gradient.jpg"), jpeg));
  const Pnm decoded = Djpeg(Path("gradient.jpg"));
  ASSERT_EQ(decoded.width, 320);
  ASSERT_EQ(decoded.height, 200);
  // The largest error over all samples. The compression is lossy, but a gradient this smooth
  // should stay within a few steps of 255; swapped channels or shifted rows would go far beyond
  // that.
  int worst = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++)
        worst = std::max(worst, std::abs(static_cast<uint8_t>(decoded.samples[(y * w + x) * 3 + c]) - Gradient(x, y, c)));
  EXPECT_LE(worst, 6);
}

// -- 8. Embed EXIF, XMP and an ICC profile ------------------------------------------------------

// Bytes that read as an ICC profile header (size, version, a display's RGB
// profile, "acsp") followed by a pattern: 70,000 bytes need two APP2 chunks.
std::string Profile() {
  std::string icc(70000, '\0');
  // Starts behind the 128-byte header and the four bytes of the tag count, which stays 0. The
  // pattern repeats every 251 bytes, so chunks joined in the wrong order or with a gap would not
  // match.
  for (size_t i = 132; i < icc.size(); i++) icc[i] = static_cast<char>(i * 7 % 251);
  // The size, high byte first: 70000 is 0x011170, so the bytes are 01 11 70, and the first of the
  // four stays 0.
  icc[1] = static_cast<char>(70000 >> 16);
  icc[2] = static_cast<char>((70000 >> 8) & 0xFF);
  icc[3] = static_cast<char>(70000 & 0xFF);
  icc[8] = 2;
  icc[9] = 0x10;
  icc.replace(12, 4, "mntr");
  icc.replace(16, 4, "RGB ");
  icc.replace(20, 4, "XYZ ");
  icc.replace(36, 4, "acsp");
  return icc;
}

TEST_F(GuideTest, EmbedExifXmpAndAnIccProfile) {
  const std::string source = Photo("source.jpg", 48, 32, false);
  const std::string icc = Profile();
  ASSERT_TRUE(Spit(Path("profile.icc"), icc));
  // The inner quotes keep the shell from taking the < of exiftool's "read from file" form as a
  // redirection.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -Make=QKZCam -XMP-dc:Title=Harbour '-ICC_Profile<=" +
                    Path("profile.icc") + "' '" + source + "'"));
  const std::string target = Path("target.jpg");

  ObjectRef imp = host->newObject(kImporter);
  host->set(imp, "File", host->newFolderItem(source));
  // The three kinds of data are asked for one by one, and this has to happen before Import reads
  // the file.
  host->set(imp, "ReadExifData", true);
  host->set(imp, "ReadXMPData", true);
  host->set(imp, "ReadProfileData", true);
  host->call<void>(imp, "Import");

  ObjectRef exp = host->newObject(kExporter);
  host->set(exp, "Picture", host->get<ObjectRef>(imp, "Picture"));
  host->set<RBInteger>(exp, "Quality", 85);
  // The blocks go from importer to exporter as they are, with no repacking by the program.
  host->set(exp, "EXIFData", host->get<StringRef>(imp, "ExifData"));
  host->set(exp, "XMPData", host->get<StringRef>(imp, "XMPData"));
  host->set(exp, "ProfileData", host->get<StringRef>(imp, "ProfileData"));
  host->set(exp, "File", host->newFolderItem(target));
  host->call<void>(exp, "Export");
  EXPECT_EQ(host->get<RBInteger>(exp, "ErrorCode"), 0);
  EXPECT_EQ(Exif(target, "Make"), "QKZCam");
  EXPECT_EQ(Exif(target, "XMP-dc:Title"), "Harbour");
  ASSERT_TRUE(Shell("exiftool -b -ICC_Profile '" + target + "' > " + Path("out.icc")));
  // Compared with == inside EXPECT_TRUE, so a failure does not print 70,000 binary bytes.
  EXPECT_TRUE(Slurp(Path("out.icc")) == icc) << "the profile exiftool extracts differs";
  size_t chunks = 0;
  // Counts the APP2 segments (0xE2). One holds at most 65,519 bytes of profile, so 70,000 need a
  // second one.
  for (const Segment &s : Segments(Slurp(target))) chunks += s.code == 0xE2;
  EXPECT_EQ(chunks, 2u);

  // Blocks of the program's own, and a marker.
  const std::string packet =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
      "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Lighthouse"
      "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  host->set(exp, "XMPData",
            host->newString(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet, kREALTextEncodingUnknown));
  // The plain profile as it stands in the file: splitting it into chunks is the exporter's work.
  host->set(exp, "ProfileData", host->newString(Slurp(Path("profile.icc")), kREALTextEncodingUnknown));
  // Index 15 is the APP15 marker, code 0xE0 + 15 = 0xEF, which the segment check at the end looks
  // for.
  host->call<void>(exp, "Markers(Index as integer, assigns value as string)", RBInteger{15},
                   host->newString("my program's own data"));
  // The exporter still has its picture, quality, EXIF data and file, so this writes over the first
  // target; the new title must have replaced Harbour.
  host->call<void>(exp, "Export");
  EXPECT_EQ(host->get<RBInteger>(exp, "ErrorCode"), 0);
  EXPECT_EQ(Exif(target, "XMP-dc:Title"), "Lighthouse");
  ASSERT_TRUE(Shell("exiftool -b -ICC_Profile '" + target + "' > " + Path("own.icc")));
  EXPECT_TRUE(Slurp(Path("own.icc")) == icc) << "the profile exiftool extracts differs";
  bool app15 = false;
  for (const Segment &s : Segments(Slurp(target))) app15 |= s.code == 0xEF && s.payload == "my program's own data";
  EXPECT_TRUE(app15);
}

// -- 9. Build a movie -------------------------------------------------------------------------

TEST_F(GuideTest, BuildAMovie) {
  if (!Shell("command -v ffprobe")) GTEST_SKIP() << "ffprobe missing";
  ObjectRef movie = host->newObject("JPEGMovieQKZ");
  host->set<RBInteger>(movie, "Width", 320);
  host->set<RBInteger>(movie, "Height", 240);
  // 600 units make a second, so a frame of 0.5 seconds lasts 300 of them.
  host->set<RBInteger>(movie, "TimeScale", 600);
  host->set<double>(movie, "SecondsPerFrame", 0.5);
  ObjectRef exp = host->newObject(kExporter);
  host->set(exp, "Progressive", false);
  host->set<RBInteger>(exp, "Quality", 80);
  for (int i = 0; i <= 9; i++) {
    // The shift moves the pattern by 8 pixels per frame, so the ten frames differ from one
    // another.
    host->set(exp, "Picture", PatternPicture(320, 240, i * 8));
    host->call<void>(exp, "Export");
    // Mirrors the recipe: a failed export adds no frame. It would not go unnoticed here, since ten
    // frames and 5 seconds are expected below.
    if (host->get<RBInteger>(exp, "ErrorCode") == 0)
      host->call<void>(movie, "AddFrame(Image as String)", host->get<StringRef>(exp, "Data"));
  }
  const std::string bytes = host->call<StringRef>(movie, "BuildMovie as String").bytes();
  EXPECT_FALSE(host->exceptionPending());
  ASSERT_TRUE(Spit(Path("movie.mov"), bytes));
  EXPECT_EQ(host->get<double>(movie, "Duration"), 5.0);

  // With -count_frames ffprobe reads through the stream and counts the frames itself, so the
  // result does not rest on a count stored in the movie.
  const std::string probe = Output(
      "ffprobe -v error -count_frames -show_entries format=format_name,duration:stream=codec_name,width,height,"
      "nb_read_frames -of default=noprint_wrappers=1 " + Path("movie.mov"));
  EXPECT_NE(probe.find("codec_name=mjpeg"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=10"), std::string::npos) << probe;
  EXPECT_NE(probe.find("duration=5.000000"), std::string::npos) << probe;
  EXPECT_NE(probe.find("format_name=mov"), std::string::npos) << probe;

  ObjectRef empty = host->newObject("JPEGMovieQKZ");
  // A movie without frames gives nil and raises an exception, which has to be taken from the host
  // before its class and message can be checked.
  EXPECT_FALSE(host->call<StringRef>(empty, "BuildMovie as String"));
  auto raised = host->takeException();
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->className, "UnsupportedOperationException");
  EXPECT_EQ(raised->message, "No frames for movie.");
}

}  // namespace
}  // namespace guidetest
