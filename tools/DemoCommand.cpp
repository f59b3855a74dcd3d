// qkzjpeg demo: a tour of every class on content the tool makes itself. It
// draws a picture in the host, encodes it with JPEGExporterQKZ (progressive,
// with an EXIF block), reads the header and markers back and decodes it with
// JPEGImporterQKZ, rotates the file losslessly with JPEGTransformationQKZ,
// round-trips the picture through the one-call string methods, and builds a
// short movie with JPEGMovieQKZ. Every result goes into DIR; each step prints
// one line with what it checked, and the run fails if any check did not hold.

#include <filesystem>
#include <system_error>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "InputFile.h"
#include "Options.h"
#include "System.h"
#include "OutputFile.h"
#include "Subcommand.h"

namespace qkzjpeg {
namespace {

using qkzhost::Host;
using qkzhost::ObjectRef;
using qkzhost::StringRef;

// The two sides differ, so a quarter turn shows in the size alone. Both are multiples of 16 (20 x
// 15 blocks of 16), which leaves no partial blocks at the edges for the lossless rotation to deal
// with. Pattern divides by each side minus one, so neither may be 1. The rotate step also spells
// out 240 x 320 in its messages, which have to follow any change here.
constexpr int kWidth = 320, kHeight = 240;

// A smooth picture with a few hard edges, so a lossy round trip and a rotation
// both show.
uint32_t Pattern(int x, int y) {
  // Integer division maps the first column to 0 and the last to exactly 255: 319 * 255 / 319.
  // Green does the same down the rows.
  const uint32_t r = static_cast<uint32_t>(x * 255 / (kWidth - 1));
  const uint32_t g = static_cast<uint32_t>(y * 255 / (kHeight - 1));
  // Tiles of 40 pixels alternate between the two blue levels: (0, 0) gives 40, (40, 0) gives 220
  // and (40, 40) gives 40 again. Their borders are the hard edges.
  const uint32_t b = ((x / 40 + y / 40) % 2) ? 220u : 40u;
  // Blue sits in the low byte, then green, then red. The top byte is constant, and both pixel
  // comparisons below leave it out.
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// An EXIF block (the APP1 payload) with one entry: Orientation 1.
std::string ExifBlock() {
  // The 'II' mark makes every number little-endian, so 0x12, 0x01 reads as tag 0x0112. The header
  // step expects the value 1 back, so the two must change together.
  const unsigned char block[] = {'E', 'x', 'i', 'f', 0, 0,                    // identifier
                                 'I', 'I', 42, 0, 8, 0, 0, 0,                // TIFF header, IFD0 at 8
                                 1, 0,                                        // one entry
                                 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,    // Orientation, SHORT, 1
                                 0, 0, 0, 0};                                 // no next directory
  // The length is passed explicitly because the block is full of zero bytes; taken as a C string
  // it would end after "Exif" instead of running to all 32 bytes.
  return std::string(reinterpret_cast<const char *>(block), sizeof block);
}

// The mean difference per channel between two pictures of the same size.
double MeanDifference(Host &host, REALobject a, REALobject b) {
  // Both pictures are read over the full kWidth x kHeight area without a size check here, so the
  // caller has to compare the sizes first, as the decode step does.
  double total = 0;
  for (int y = 0; y < kHeight; y++)
    for (int x = 0; x < kWidth; x++) {
      // The channels are cast to int before subtracting, since an unsigned difference such as 3 -
      // 5 would wrap to a huge value.
      const uint32_t p = host.pixel(a, x, y), q = host.pixel(b, x, y);
      for (int shift = 0; shift <= 16; shift += 8)
        total += std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF));
    }
  // There are 3 * 320 * 240 = 230400 samples, so the result runs from 0 for identical pictures to
  // 255.
  return total / (3.0 * kWidth * kHeight);
}

// The picture as a PNG file in the tour's folder.
void WritePng(Host &host, REALobject picture, const std::string &path) {
  // The commit comes last, so an exception while the image is being written skips it.
  OutputFile file(path);
  WritePictureImage(host, picture, file, ImageFormat::PNG);
  file.commit();
}


// Runs the steps and keeps the score. A failed step is counted and reported instead of ending the
// run, so the later ones still get their turn. It holds references to the host and both streams,
// which must outlive it.
class Tour {
 public:
  // Quiet, only the steps that failed are said, on `err`.
  Tour(Host &host, std::ostream &out, std::ostream &err, bool quiet, std::string dir)
      : host_(host), out_(out), err_(err), quiet_(quiet), dir_(std::move(dir)) {}

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // One step: `body` answers what it checked, or throws Failure with what did
  // not hold.
  void step(const char *name, const std::function<std::string()> &body) {
    std::string what;
    bool held = true;
    try {
      what = body();
      // A body can return normally although the host has an exception pending from one of its
      // calls. Asking afterwards turns that into a failure of the step that caused it.
      const std::string raised = TakeRaised(host_);
      if (!raised.empty()) throw Failure("raised " + raised);
    } catch (const std::exception &e) {
      held = false;
      what = e.what();
    }
    // A quiet run writes nothing for a step that held, and sends a failure to the error stream;
    // otherwise both outcomes go to the normal output.
    if (quiet_ && !held) err_ << "qkzjpeg: demo: " << name << " failed: " << what << '\n';
    if (!quiet_) {
      out_ << (held ? "ok   " : "FAIL ") << name << ": " << what << '\n';
      // Flushed after each step, so the lines so far are visible even if a later step brings the
      // process down.
      out_.flush();
    }
    (held ? passed_ : failed_)++;
  }

  int passed() const { return passed_; }
  int failed() const { return failed_; }

 private:
  Host &host_;
  std::ostream &out_, &err_;
  bool quiet_;
  std::string dir_;
  int passed_ = 0, failed_ = 0;
};

// The message is an ordinary argument, so it is built before the condition is tested. Any host
// call inside it, such as reading ErrorMessage, runs on success too.
void Check(bool condition, const std::string &what) {
  if (!condition) throw Failure(what);
}

// The steps depend on their order: the first fills `original`, encode writes the picture.jpg that
// header, decode, rotate and movie read, and one-call writes the string.jpg that movie needs.
// Trouble before the first step leaves as an exception; after that it is counted by the Tour and
// decides the exit code.
int RunDemo(Context &ctx) {
  const std::string dir = ctx.args.positionals.empty() ? "qkzjpeg-demo" : ctx.args.positionals[0];
  std::error_code error;
  // Makes one level only, so the parent must exist. A directory that is already there is no error,
  // which lets the demo run again into the same place.
  std::filesystem::create_directory(dir, error);
  if (error) throw Failure(dir + ": cannot create: " + error.message());

  Host host(ctx.common.host);
  LoadPlugin(host, PluginPath());
  Tour tour(host, ctx.out, ctx.err, ctx.common.quiet, dir);
  // Lives outside the steps because their lambdas capture by reference and several use the
  // picture. Being declared after the host, it is destroyed before it.
  ObjectRef original;
  const std::string encoded = tour.path("picture.jpg"), rotated = tour.path("rotated.jpg");

  tour.step("picture", [&] {
    original = host.newPicture(kWidth, kHeight, ctx.common.pictures);
    Check(static_cast<bool>(original), "the host made no picture");
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) host.setPixel(original.get(), x, y, Pattern(x, y));
    WritePng(host, original.get(), tour.path("picture.png"));
    return std::to_string(kWidth) + " x " + std::to_string(kHeight) + " drawn in the host, picture.png";
  });

  tour.step("encode", [&] {
    // Still empty if the picture step failed early, since that failure does not stop the tour.
    Check(static_cast<bool>(original), "no picture to encode");
    ObjectRef exporter = host.newObject("JPEGExporterQKZ");
    Check(static_cast<bool>(exporter), "no JPEGExporterQKZ");
    host.set(exporter.get(), "Picture", original);
    host.set(exporter.get(), "File", host.newFolderItem(encoded));
    host.set<RBInteger>(exporter.get(), "Quality", 90);
    host.set<bool>(exporter.get(), "Progressive", true);
    host.set(exporter.get(), "EXIFData", host.newString(ExifBlock(), kREALTextEncodingUnknown));
    host.call<void>(exporter.get(), "Export");
    const RBInteger code = host.get<RBInteger>(exporter.get(), "ErrorCode");
    Check(code == 0, "Export ended with ErrorCode " + std::to_string(code) + ": " +
                         host.get<StringRef>(exporter.get(), "ErrorMessage").bytes());
    // A JPEG starts with a two-byte marker, so a file of two bytes or fewer cannot hold an image.
    const int64_t size = sys::FileSize(encoded);
    Check(size > 2, "picture.jpg was not written");
    return "JPEGExporterQKZ.Export wrote picture.jpg, " + std::to_string(size) +
           " bytes, progressive, quality 90, with an EXIF block";
  });

  tour.step("header", [&] {
    ObjectRef importer = host.newObject("JPEGImporterQKZ");
    Check(static_cast<bool>(importer), "no JPEGImporterQKZ");
    host.set(importer.get(), "File", host.newFolderItem(encoded));
    host.set<bool>(importer.get(), "ReadExifData", true);
    Check(host.call<bool>(importer.get(), "ReadHeader as boolean"), "ReadHeader answered false");
    const RBInteger w = host.get<RBInteger>(importer.get(), "Width"), h = host.get<RBInteger>(importer.get(), "Height");
    Check(w == kWidth && h == kHeight, "size read back " + std::to_string(w) + " x " + std::to_string(h));
    Check(host.get<bool>(importer.get(), "ProgressiveMode"), "the file is not progressive");
    const RBInteger markers = host.call<RBInteger>(importer.get(), "MarkerCount as integer");
    // Matches the entry made by ExifBlock, so a 1 here shows that the block went through the
    // exporter and back. The marker count is only reported, not checked.
    const RBInteger orientation = host.get<RBInteger>(importer.get(), "ExifOrientation");
    Check(orientation == 1, "EXIF orientation read back " + std::to_string(orientation));
    return "ReadHeader: " + std::to_string(w) + " x " + std::to_string(h) + ", progressive, " +
           std::to_string(markers) + " markers kept, EXIF orientation 1";
  });

  tour.step("decode", [&] {
    ObjectRef importer = host.newObject("JPEGImporterQKZ");
    host.set(importer.get(), "File", host.newFolderItem(encoded));
    host.call<void>(importer.get(), "Import");
    ObjectRef picture = host.get<ObjectRef>(importer.get(), "Picture");
    Check(static_cast<bool>(picture), "Import gave no picture");
    // Has to come before MeanDifference, which reads both pictures at the original's size.
    Check(host.pictureWidth(picture.get()) == kWidth && host.pictureHeight(picture.get()) == kHeight,
          "the decoded picture has another size");
    const double mean = MeanDifference(host, picture.get(), original.get());
    // JPEG is lossy, so the pictures are compared with a tolerance: on average under 4 of 255
    // levels per channel.
    Check(mean < 4.0, "the decoded picture is too far from the original (mean difference " + std::to_string(mean) + ")");
    WritePng(host, picture.get(), tour.path("decoded.png"));
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mean);
    return std::string("Import into a Picture, mean difference ") + text + " per channel, decoded.png";
  });

  tour.step("rotate", [&] {
    ObjectRef transformation = host.newObject("JPEGTransformationQKZ");
    Check(static_cast<bool>(transformation), "no JPEGTransformationQKZ");
    host.set(transformation.get(), "InputFile", host.newFolderItem(encoded));
    host.set(transformation.get(), "OutputFile", host.newFolderItem(rotated));
    host.set<bool>(transformation.get(), "Rotate90", true);
    host.set<RBInteger>(transformation.get(), "CopyOption", 2);
    Check(host.call<bool>(transformation.get(), "Transform as boolean"),
          "Transform answered false: " + host.get<StringRef>(transformation.get(), "ErrorMessage").bytes());
    host.call<void>(transformation.get(), "Close");
    ObjectRef importer = host.newObject("JPEGImporterQKZ");
    host.set(importer.get(), "File", host.newFolderItem(rotated));
    host.call<void>(importer.get(), "Import");
    ObjectRef picture = host.get<ObjectRef>(importer.get(), "Picture");
    Check(static_cast<bool>(picture), "the rotated file does not decode");
    // Width and height are compared crosswise, because a quarter turn swaps them.
    Check(host.pictureWidth(picture.get()) == kHeight && host.pictureHeight(picture.get()) == kWidth,
          "the rotated picture is not 240 x 320");
    // The top left of the rotated picture is the original's bottom left.
    const uint32_t corner = host.pixel(picture.get(), 4, 4), expected = Pattern(4, kHeight - 5);
    int off = 0;
    for (int shift = 0; shift <= 16; shift += 8)
      off = std::max(off, std::abs(static_cast<int>((corner >> shift) & 0xFF) - static_cast<int>((expected >> shift) & 0xFF)));
    Check(off < 24, "the rotated corner is not the original's bottom left");
    return "JPEGTransformationQKZ rotated picture.jpg by 90 degrees without decoding: rotated.jpg, 240 x 320";
  });

  tour.step("one-call", [&] {
    // Host versions from 2013 up to, but not including, 3000 are asked for the methods through the
    // module; for others the module name is empty.
    const bool module = host.config().version >= 2013.0 && host.config().version < 3000.0;
    const std::string moduleName = module ? "JPEGGlobalsQKZ" : "";
    StringRef bytes =
        host.callGlobal<StringRef>(moduleName, "PictureToJPEGStringQKZ(pic as picture, quality as integer = 80) as string",
                                   original, RBInteger{75});
    Check(bytes.bytes().size() > 2, "PictureToJPEGStringQKZ answered no JPEG");
    ObjectRef back = host.callGlobal<ObjectRef>(moduleName, "JPEGStringToPictureQKZ(buf as string) as picture", bytes);
    // `back` is tested first, so no size is asked of an empty reference.
    Check(back && host.pictureWidth(back.get()) == kWidth && host.pictureHeight(back.get()) == kHeight,
          "JPEGStringToPictureQKZ gave no picture of the same size");
    WriteFileReplacing(tour.path("string.jpg"), bytes.bytes());
    return "PictureToJPEGStringQKZ made " + std::to_string(bytes.bytes().size()) +
           " bytes, JPEGStringToPictureQKZ read them back: string.jpg";
  });

  tour.step("movie", [&] {
    ObjectRef movie = host.newObject("JPEGMovieQKZ");
    Check(static_cast<bool>(movie), "no JPEGMovieQKZ");
    host.set<RBInteger>(movie.get(), "Width", kWidth);
    host.set<RBInteger>(movie.get(), "Height", kHeight);
    host.set<double>(movie.get(), "SecondsPerFrame", 0.5);
    std::vector<std::string> frames;
    // Needs the files of the encode and one-call steps; the first picture is used twice to make
    // three frames.
    for (const std::string &name : {encoded, tour.path("string.jpg"), encoded}) {
      std::string frame = ReadWholeFile(name);
      Check(!frame.empty(), "cannot read " + name);
      host.call<void>(movie.get(), "AddFrame(Image as String)", host.newString(frame, kREALTextEncodingUnknown));
      // The move comes last, after the frame's bytes have been handed to the host string; the copy
      // kept here is only for the size sum below.
      frames.push_back(std::move(frame));
    }
    StringRef built = host.call<StringRef>(movie.get(), "BuildMovie as String");
    size_t framesBytes = 0;
    for (const std::string &f : frames) framesBytes += f.size();
    // The size is predicted exactly: a fixed 721 bytes, the frames themselves and 8 more per
    // frame. Three frames of 1000 bytes would give 721 + 3000 + 24 = 3745.
    const size_t expected = 721 + framesBytes + 8 * frames.size();
    Check(built.bytes().size() == expected, "the movie has " + std::to_string(built.bytes().size()) +
                                                " bytes, not " + std::to_string(expected));
    WriteFileReplacing(tour.path("movie.mov"), built.bytes());
    // The 3 frames and 1.5 s are fixed text, from the list above and 0.5 seconds each, so they
    // must follow any change to either.
    return "JPEGMovieQKZ built movie.mov: 3 frames, 1.5 s, " + std::to_string(expected) + " bytes";
  });

  if (!ctx.common.quiet)
    ctx.out << tour.passed() << " of " << tour.passed() + tour.failed() << " steps held; the files are in " << dir
            << '\n';
  return tour.failed() == 0 ? kExitSuccess : kExitFailure;
}

// The lambda is called on the spot, so the command is described and handed to the Registrar during
// static initialisation.
const Registrar registrar([] {
  Subcommand s;
  s.name = "demo";
  s.order = 20;
  s.summary = "runs a tour of every class on pictures it makes itself and writes every result into DIR";
  s.arguments = "[DIR]";
  s.description =
      "Draws a picture in the host, encodes it with JPEGExporterQKZ (progressive, with an EXIF block),\n"
      "reads the header and markers back and decodes it with JPEGImporterQKZ, rotates the file\n"
      "losslessly with JPEGTransformationQKZ, round-trips the picture through PictureToJPEGStringQKZ\n"
      "and JPEGStringToPictureQKZ, and builds a short movie with JPEGMovieQKZ. Every result is written\n"
      "into DIR (default ./qkzjpeg-demo); each step prints one line with what it checked, and the\n"
      "demo fails (exit 1) when a check does not hold.\n";
  // With no argument allowed, RunDemo falls back to its own default folder, whose name is repeated
  // in the description above.
  s.minPositionals = 0;
  s.maxPositionals = 1;
  s.run = RunDemo;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
