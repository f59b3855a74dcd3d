// qkzjpeg decode: a JPEG file into a PNG or PNM file, through JPEGImporterQKZ.
// `picture` decodes into a host Picture and reads its pixels a row at a time;
// the data modes decode into PictureData, the whole image or, with --by-row,
// one row at a time. Every mode runs InitJPEG, LoopJPEG and FinishJPEG, the
// steps Import runs, so that the header comes from the decoding session itself.
//
// FILE and OUT may be "-" for standard input and output; the input is read
// once, as it comes.
#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "InputFile.h"
#include "ImporterSession.h"
#include "Options.h"
#include "OutputFile.h"
#include "Progress.h"
#include "Subcommand.h"
#include "System.h"
#include "Transformation.h"

namespace qkzjpeg {
namespace {

// The importer's Mode constants.
constexpr RBInteger kModePicture = 0, kModeRGB = 1, kModeCMYK = 2, kModeGray = 3, kModeRGBbyRow = 11,
                    kModeCMYKbyRow = 12, kModeGraybyRow = 13, kModeRaw = 20, kModeAuto = 30, kModeAutoByRow = 31;

// LoopJPEG's answers.
constexpr RBInteger kLoopRow = 0, kLoopNoRow = 1, kLoopCodecError = 2;

struct ModeChoice {
  const char *name;
  RBInteger whole;       // Mode for Import
  RBInteger byRow;       // Mode for the step methods
  int channels;          // of the output; 0: known from the header
  int fileComponents;    // the file must have; 0: any
};

const ModeChoice kModes[] = {
    {"picture", kModePicture, kModePicture, 3, 0}, {"rgb", kModeRGB, kModeRGBbyRow, 3, 3},
    {"gray", kModeGray, kModeGraybyRow, 1, 1},     {"cmyk", kModeCMYK, kModeCMYKbyRow, 4, 4},
    // There is no by-row raw mode: with --by-row, raw is decoded with the step
    // methods into the whole-image block, and each row is taken at its place.
    {"raw", kModeRaw, kModeRaw, 0, 0},             {"auto", kModeAuto, kModeAutoByRow, 0, 0},
};

const ModeChoice &ModeNamed(const std::string &name) {
  for (const ModeChoice &m : kModes)
    if (name == m.name) return m;
  throw UsageError("unknown mode '" + name + "' (picture, rgb, gray, cmyk, raw or auto)");
}

// A decimal number from minimum to maximum; UsageError otherwise.
int64_t NumberOption(const ParsedArgs &args, const char *option, int64_t minimum, int64_t maximum) {
  const std::string text = args.value(option);
  bool digits = !text.empty() && text.size() <= 18;
  for (char ch : text) digits = digits && ch >= '0' && ch <= '9';
  const int64_t value = digits ? std::stoll(text) : -1;
  if (!digits || value < minimum || value > maximum)
    throw UsageError(std::string("--") + option + " takes a whole number from " + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ", not '" + text + "'");
  return value;
}

// Channels of a resolved Mode's output, for a file of n components.
int ChannelsOfMode(RBInteger mode, int64_t n) {
  switch (mode) {
    case kModePicture:
    case kModeRGB:
    case kModeRGBbyRow: return 3;
    case kModeCMYK:
    case kModeCMYKbyRow: return 4;
    case kModeGray:
    case kModeGraybyRow: return 1;
    case kModeRaw: return static_cast<int>(n);
  }
  return 0;
}

// What ModeAuto becomes for the colour space (as the importer resolves it);
// -1 for a colour space it leaves unresolved.
RBInteger AutoModeFor(int64_t colorSpace) {
  switch (colorSpace) {
    case 0: return kModeRaw;
    case 1: return kModeGray;
    case 2:
    case 3:
    case 6:
    case 7: return kModeRGB;
    case 4:
    case 5: return kModeCMYK;
  }
  return -1;
}

bool IsByRowMode(RBInteger mode) {
  return mode == kModeRGBbyRow || mode == kModeCMYKbyRow || mode == kModeGraybyRow;
}

// What a picture can hold each way (the host's limit), for the hint of a
// larger file.
constexpr int64_t kLargestPicture = 32767;

struct Settings {
  std::string input, output;
  std::string source;  // what the importer opens: the input, or its lossless gray copy
  ImageFormat format = ImageFormat::PNG;
  const ModeChoice *mode = &kModes[0];
  bool modeGiven = false;  // else the mode follows the file (see PictureInstead)
  bool byRow = true;
  int64_t scale = 0;  // 0: not given
  int64_t offset = 0;
  bool fancyUpsampling = true, blockSmoothing = true, allowDamaged = false;
};

Settings ReadSettings(const Context &ctx) {
  Settings s;
  s.input = ctx.args.positionals[0];
  if (!ctx.args.has("output")) throw UsageError("no output file given (-o OUT)");
  s.output = ctx.args.value("output");
  s.source = s.input;
  // Standard output, and a device or pipe named without an extension
  // (/dev/null), take PNM, as the codec's own decoder writes by default.
  auto format = ImageFormatOf(s.output);
  if (!format && (IsStandardStream(s.output) || sys::KindOf(s.output) == sys::FileKind::kOther))
    format = ImageFormat::PNM;
  if (!format)
    throw UsageError("cannot tell the format of '" + s.output +
                     "' from its name: end it in .png, .pgm, .ppm, .pnm or .pam (- writes PNM to standard output)");
  s.format = *format;
  s.modeGiven = ctx.args.has("mode");
  s.mode = &ModeNamed(ctx.args.value("mode", "auto"));
  s.byRow = !ctx.args.has("whole-image");
  // 1/1 to 1/8: the ratios the codec has.
  if (ctx.args.has("scale")) s.scale = NumberOption(ctx.args, "scale", 1, 8);
  // The importer seeks with a 32-bit offset.
  if (ctx.args.has("offset")) s.offset = NumberOption(ctx.args, "offset", 0, INT32_MAX);
  s.fancyUpsampling = !ctx.args.has("no-fancy-upsampling");
  s.blockSmoothing = !ctx.args.has("no-block-smoothing");
  s.allowDamaged = ctx.args.has("allow-damaged");
  if (s.mode->channels && !FormatHolds(s.format, s.mode->channels))
    throw UsageError(std::string("mode ") + s.mode->name + " gives " + std::to_string(s.mode->channels) +
                     " channels; a " + ImageFormatName(s.format) + " file holds " + FormatChannelsText(s.format) +
                     " pixels");
  return s;
}

void ApplySettings(ImporterSession &session, const Settings &s) {
  session.setInteger("FileOffset", s.offset);
  if (s.scale) session.setInteger("ScaleFactor", s.scale);
  session.setBoolean("FancyUpsampling", s.fancyUpsampling);
  session.setBoolean("BlockSmoothing", s.blockSmoothing);
  session.setBoolean("AllowDamaged", s.allowDamaged);
}

// Without --mode, a file whose own pixels OUT's format cannot hold (CMYK into
// .ppm or .png) is decoded again as RGB through a Picture, the one route that
// converts; the header that says so is the decoding session's own, so that a
// file is opened once in the usual case. Standard input, a named pipe or a
// device can be read once only: there the mismatch is refused.
struct PictureInstead {};

bool CanDecodeAgain(const Settings &s) {
  return !s.modeGiven && !IsStandardStream(s.source) && sys::KindOf(s.source) == sys::FileKind::kRegular;
}

// The header as the decoding session read it (InitJPEG), with what it says
// about the output: a data mode the file's components do not fit, or a format
// that cannot hold the channels raw and auto give, is refused with a reason
// before any row is taken (the importer itself only answers false).
void CheckHeader(ImporterSession &session, const Settings &s) {
  const int64_t components = session.integer("ColorComponentCount");
  const int64_t colorSpace = session.integer("ColorSpace");
  const auto count = [](int64_t n) { return std::to_string(n) + (n == 1 ? " component" : " components"); };
  if (s.mode->fileComponents && components != s.mode->fileComponents)
    throw Failure(std::string("mode ") + s.mode->name + " needs a file of " + count(s.mode->fileComponents) + "; " +
                  s.input + " has " + std::to_string(components) + " (see --mode auto)");
  if (s.mode->channels) return;
  const RBInteger resolved = s.mode->whole == kModeAuto ? AutoModeFor(colorSpace) : kModeRaw;
  if (resolved < 0)
    throw Failure(std::string("mode auto has no output for the colour space ") + ColorSpaceName(colorSpace) + " (" +
                  std::to_string(colorSpace) + ")");
  const int channels = ChannelsOfMode(resolved, components);
  if (!FormatHolds(s.format, channels) && FormatHolds(s.format, 3) && CanDecodeAgain(s)) throw PictureInstead{};
  if (!FormatHolds(s.format, channels))
    throw UsageError(s.input + " gives " + std::to_string(channels) + " channels in mode " + s.mode->name + "; a " +
                     ImageFormatName(s.format) + " file holds " + FormatChannelsText(s.format) + " pixels" +
                     (channels == 4 ? " (write .pam, or --mode picture for RGB)" : ""));
}

// What a failed preparation says, with what to do instead where the reason is
// a picture too large for the host: the data modes need no picture.
std::string PictureHint(ImporterSession &session, const Settings &s) {
  if (s.mode->whole != kModePicture) return "";
  if (session.integer("Width") <= kLargestPicture && session.integer("Height") <= kLargestPicture) return "";
  return session.integer("ColorComponentCount") == 1 ? " (--mode gray decodes it without a Picture, into .pgm or .png)"
                                                     : " (--mode rgb decodes it without a Picture)";
}

// The output block of a data mode; Failure when the importer made none.
qkzhost::ObjectRef PictureData(qkzhost::Host &host, ImporterSession &session) {
  qkzhost::ObjectRef block = host.get<qkzhost::ObjectRef>(session.importer(), "PictureData");
  if (!block || !host.memoryBlockData(block.get())) throw Failure("the importer delivered no PictureData");
  return block;
}

// The importer's warnings decide whether what it decoded is kept, as they do
// for its own picture (AllowDamaged).
void CheckOutcome(const ImporterSession &session, const Settings &s, std::ostream &err, bool quiet) {
  if (!session.errors().empty()) throw Failure(session.failure("cannot decode " + s.input));
  if (session.warnings().empty()) return;
  if (!s.allowDamaged)
    throw Failure(s.input + " is damaged: " + session.warnings().front() + " (--allow-damaged keeps what was decoded)");
  if (quiet) return;
  for (const std::string &w : session.warnings()) err << "qkzjpeg: decode: warning: " << w << '\n';
}

// One importer session does it all: InitJPEG reads the header (which decides
// what the output holds) and starts the codec, LoopJPEG delivers the rows and
// FinishJPEG ends the decode, as Import runs them. The whole-image modes write
// their output from the finished Picture or PictureData; the by-row modes
// write each row as LoopJPEG hands it out, so the tool holds no more than a
// row of them.
void Decode(qkzhost::Host &host, const Settings &s, OutputFile &file, ProgressBar &bar, std::ostream &err,
            bool quiet) {
  ImporterSession session(host, s.source);
  ApplySettings(session, s);
  session.setInteger("Mode", s.byRow ? s.mode->byRow : s.mode->whole);

  if (!session.callBoolean("InitJPEG as boolean") || !session.errors().empty()) {
    const bool headerRead = session.integer("Width") > 0;
    session.call("FinishJPEG");
    if (!headerRead) throw Failure(session.failure("cannot read the header of " + s.input));
    CheckHeader(session, s);
    throw Failure(session.failure("cannot start decoding " + s.input) + PictureHint(session, s));
  }
  try {
    CheckHeader(session, s);
  } catch (...) {
    session.call("FinishJPEG");
    throw;
  }
  const RBInteger mode = session.integer("Mode");
  const int64_t width = session.integer("Width"), height = session.integer("Height");
  const int channels = ChannelsOfMode(mode, session.integer("ColorComponentCount"));
  const int64_t rowBytes = width * channels;
  // The file's density, for the formats that keep one; a scaled output has
  // as many fewer pixels per inch as it has fewer pixels.
  ImageDensity density;
  density.x = session.integer("HorizontalResolution");
  density.y = session.integer("VerticalResolution");
  density.unit = static_cast<int>(session.integer("ResolutionUnit"));
  if (s.scale > 1 && density.unit != 0) {
    density.x = std::max<int64_t>(1, (density.x + s.scale / 2) / s.scale);
    density.y = std::max<int64_t>(1, (density.y + s.scale / 2) / s.scale);
  }

  // The by-row modes hand out each row in the same block, overwritten by the
  // next LoopJPEG; the whole-image raw block has it at its place.
  std::unique_ptr<ImageWriter> writer;
  if (s.byRow && mode != kModePicture)
    writer = ImageWriter::Start(file, s.format, width, height, channels, density);
  int64_t rows = 0;
  RBInteger answer = kLoopRow;
  while ((answer = session.callInteger("LoopJPEG as integer")) == kLoopRow) {
    if (++rows > height) break;  // more rows than the image has: reported below
    bar.update(static_cast<uint64_t>(rows), static_cast<uint64_t>(height));
    if (!writer) continue;  // the rows go into the importer's picture or block
    qkzhost::ObjectRef block = PictureData(host, session);
    const int64_t offset = IsByRowMode(mode) ? 0 : (rows - 1) * rowBytes;
    if (host.memoryBlockSize(block.get()) < offset + rowBytes)
      throw Failure("PictureData holds " + std::to_string(host.memoryBlockSize(block.get())) +
                    " bytes, too few for row " + std::to_string(rows));
    writer->writeRows(host.memoryBlockData(block.get()) + offset, 1);
  }
  session.call("FinishJPEG");
  bar.finish();
  CheckOutcome(session, s, err, quiet);
  if (answer == kLoopCodecError) throw Failure(session.failure("cannot decode " + s.input));
  if (answer != kLoopNoRow && rows <= height)
    throw Failure("LoopJPEG answered " + std::to_string(answer) + " after " + std::to_string(rows) + " rows");
  if (rows != height)
    throw Failure("the decode delivered " + std::to_string(rows) + " rows for an image of " + std::to_string(height));

  if (writer) {
    writer->finish();
  } else if (mode == kModePicture) {
    qkzhost::ObjectRef picture = host.get<qkzhost::ObjectRef>(session.importer(), "Picture");
    if (!picture) throw Failure("the importer delivered no picture");
    WritePictureImage(host, picture.get(), file, s.format, density);
  } else {
    qkzhost::ObjectRef block = PictureData(host, session);
    const int64_t size = host.memoryBlockSize(block.get());
    if (channels < 1 || size != rowBytes * height)
      throw Failure("the importer delivered " + std::to_string(size) + " bytes for a " + std::to_string(width) +
                    " x " + std::to_string(height) + " image in mode " + std::to_string(mode));
    writer = ImageWriter::Start(file, s.format, width, height, channels, density);
    writer->writeRows(host.memoryBlockData(block.get()), height);
    writer->finish();
  }
}

// The header alone, to choose how to decode before the decode starts; none
// for standard input, a named pipe or a device, which can be read once only.
struct Header {
  int64_t components = 0, colorSpace = 0;
};
std::optional<Header> ReadFileHeader(qkzhost::Host &host, const Settings &s) {
  if (IsStandardStream(s.input) || sys::KindOf(s.input) != sys::FileKind::kRegular) return std::nullopt;
  ImporterSession session(host, s.input);
  session.setInteger("FileOffset", s.offset);
  if (!session.callBoolean("ReadHeader as boolean") || !session.errors().empty()) return std::nullopt;
  return Header{session.integer("ColorComponentCount"), session.integer("ColorSpace")};
}

// Whether --mode gray takes the luminance of a colour file: a YCbCr file
// keeps it as its first component, which the lossless transformation keeps
// alone, as the codec's own conversion to gray does.
bool GrayByTransformation(const Settings &s, const std::optional<Header> &header) {
  if (s.mode->whole != kModeGray) return false;
  // Read once only: the transformation takes it, whatever it holds.
  if (!header) return IsStandardStream(s.input) || sys::KindOf(s.input) == sys::FileKind::kOther;
  return header->components == 3 && (header->colorSpace == 3 || header->colorSpace == 7);
}

int RunDecode(Context &ctx) {
  Settings s = ReadSettings(ctx);
  qkzhost::Host host(ctx.common.host);
  LoadPlugin(host, PluginPath());
  CheckReadable(s.input);
  // Only --mode gray decides on the header before the decode (a colour file
  // goes through the lossless transformation first).
  const std::optional<Header> header =
      s.modeGiven && s.mode->whole == kModeGray ? ReadFileHeader(host, s) : std::nullopt;
  OutputFile file(s.output);
  ProgressBar bar("decoding", ProgressWanted(ctx.common.quiet));
  // The gray copy lives in the temporary folder and goes when the decode ends
  // (as an output that is never committed).
  std::optional<OutputFile> grayCopy;
  if (GrayByTransformation(s, header)) {
    if (s.offset != 0) throw UsageError("--mode gray of a colour file takes no --offset");
    grayCopy.emplace(sys::TemporaryFolder() + "/qkzjpeg-gray.jpg");
    TransformationRequest request;
    request.input = IsStandardStream(s.input) ? "standard input" : s.input;
    request.output = grayCopy->temporary();
    request.inputPath = NameForPlugin(s.input);
    request.outputPath = grayCopy->temporary();
    request.grayscale = true;
    request.copyOption = 0;
    ProgressBar silent("", false);
    const std::vector<std::string> warnings = RunTransformation(host, request, silent);
    if (!warnings.empty() && !s.allowDamaged)
      throw Failure(s.input + " is damaged: " + warnings.front() + " (--allow-damaged keeps what was decoded)");
    if (!ctx.common.quiet)
      for (const std::string &w : warnings) ctx.err << "qkzjpeg: decode: warning: " << w << '\n';
    s.source = grayCopy->temporary();
  } else if (s.mode->whole == kModeGray && header && header->components == 3) {
    throw Failure("--mode gray takes the luminance of YCbCr files; " + s.input + " is " +
                  ColorSpaceName(header->colorSpace) + " (--mode rgb decodes its colours)");
  }
  try {
    Decode(host, s, file, bar, ctx.err, ctx.common.quiet);
  } catch (const PictureInstead &) {
    s.mode = &ModeNamed("picture");
    Decode(host, s, file, bar, ctx.err, ctx.common.quiet);
  }
  file.commit();
  return kExitSuccess;
}

const Registrar registrar([] {
  Subcommand s;
  s.name = "decode";
  s.order = 40;
  s.summary = "decodes a JPEG file into a PNG or PNM file";
  s.arguments = "FILE -o OUT";
  s.description =
      "Decodes FILE with JPEGImporterQKZ and writes the pixels to OUT, in the format its extension names:\n"
      ".png, .pgm (gray), .ppm (RGB), .pnm (gray or RGB) or .pam (gray, RGB or CMYK); standard output\n"
      "(-) and a device such as /dev/null take PNM. A gray file gives a gray image. The file's density\n"
      "goes into a PNG (pHYs); PNM has no place for it. The modes:\n"
      "  auto     (default) the file's own pixels: gray, RGB or CMYK by its colour space (ModeAuto);\n"
      "           when OUT's format cannot hold them, RGB through a Picture instead\n"
      "  picture  a host Picture, written as RGB (a Picture has at most 32767 pixels each way)\n"
      "  rgb, cmyk  PictureData in ModeRGB or ModeCMYK (the file must have 3 or 4 components; CMYK\n"
      "           is written as the importer gives it, 255 minus the codec's value)\n"
      "  gray     PictureData in ModeGray; of a colour (YCbCr) file, its luminance, taken losslessly\n"
      "           by JPEGTransformationQKZ first, as djpeg -grayscale gives it\n"
      "  raw      PictureData in ModeRaw: the codec's output components as they come\n"
      "The data modes stream: each row goes from the codec to OUT as LoopJPEG delivers it (the by-row\n"
      "modes), so memory stays at a row whatever the size; --whole-image decodes into one PictureData\n"
      "block first (raw always does). A damaged file (one the codec warns about) fails unless\n"
      "--allow-damaged is given. OUT is written only when the decode succeeded. FILE may be - for\n"
      "standard input (read once, as it comes).\n";
  s.options = {
      {"output", 'o', "OUT", "the file to write (.png, .pgm, .ppm, .pnm or .pam; - for standard output, as PNM)"},
      {"mode", 0, "MODE", "auto, picture, rgb, gray, cmyk or raw (default auto)"},
      {"whole-image", 0, "", "decode a data mode into one PictureData block, then write it"},
      {"by-row", 0, "", "stream the rows (the default of the data modes; raw reads them from its block)"},
      {"scale", 0, "N", "scale the output by 1/N, N from 1 to 8"},
      {"no-fancy-upsampling", 0, "", "the codec's plain chroma upsampling"},
      {"no-block-smoothing", 0, "", "no block smoothing of progressive images"},
      {"allow-damaged", 0, "", "keep what was decoded when the codec reported damaged data"},
      {"offset", 0, "N", "the JPEG data start N bytes into FILE"},
  };
  s.minPositionals = 1;
  s.maxPositionals = 1;
  s.run = RunDecode;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
