// qkzjpeg encode: a PNG, PNM or PAM image into a JPEG file, through
// JPEGExporterQKZ. `picture` (the default) puts the pixels into a host Picture
// and runs Export (or ExportGray); `data` hands them over in a MemoryBlock
// (ExportRGB, ExportGray, or ExportCMYK for a four-channel PAM); `rows` feeds
// them one row at a time through the GetRowData event.
//
// The exporter writes a new file beside OUT itself (standard output gets a
// scratch file's bytes), which is renamed over OUT only when the export
// succeeded, so a failure leaves no partial JPEG and an existing OUT as it
// was, and the JPEG is never held in memory whole.
#include <string.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageInput.h"
#include "InputFile.h"
#include "Options.h"
#include "OutputFile.h"
#include "Progress.h"
#include "StepYields.h"
#include "Subcommand.h"
#include "System.h"

namespace qkzjpeg {
namespace {

const char kExporterClass[] = "JPEGExporterQKZ";
const char kExportRGB[] = "ExportRGB(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kExportGray[] = "ExportGray(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kExportCMYK[] = "ExportCMYK(data as memoryblock, width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kExportRows[] = "ExportRGBwithRowDataEvent(width as UInt32, height as UInt32, rowbytes as UInt32)";
const char kMarkersSetter[] = "Markers(Index as integer, assigns value as string)";

// What an XMP payload starts with; an .xmp file is the packet alone.
const char kXMPNamespace[] = "http://ns.adobe.com/xap/1.0/";  // and a zero byte
// What an EXIF payload starts with; a bare TIFF block gets it in front.
const char kExifIdentifier[] = "Exif\0\0";

// The file an option names, the option in the failure ("--exif F: cannot open ...").
std::string ReadWhole(const std::string &path, const char *what) {
  try {
    return ReadWholeFile(path);
  } catch (const Failure &e) {
    throw Failure(std::string(what) + ": " + e.what());
  }
}

int64_t WholeNumber(const std::string &text, const std::string &what, int64_t minimum, int64_t maximum) {
  bool digits = !text.empty() && text.size() <= 9;
  for (char ch : text) digits = digits && ch >= '0' && ch <= '9';
  const int64_t value = digits ? std::stoll(text) : -1;
  if (!digits || value < minimum || value > maximum)
    throw UsageError(what + " takes a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
                     ", not '" + text + "'");
  return value;
}

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

struct Density {
  RBInteger x = 72, y = 72, unit = 1;
};

Density ParseDensity(const std::string &text) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() < 2 || parts.size() > 3)
    throw UsageError("invalid --density '" + text + "' (expected X,Y or X,Y,dpi|dpcm|none)");
  Density d;
  d.x = WholeNumber(parts[0], "--density", 0, 65535);
  d.y = WholeNumber(parts[1], "--density", 0, 65535);
  if (parts.size() == 3) {
    if (parts[2] == "dpi")
      d.unit = 1;
    else if (parts[2] == "dpcm")
      d.unit = 2;
    else if (parts[2] == "none")
      d.unit = 0;
    else
      throw UsageError("unknown density unit '" + parts[2] + "' (dpi, dpcm or none)");
  }
  return d;
}

RBInteger ParseDCT(const std::string &text) {
  if (text == "int") return 0;
  if (text == "fast") return 1;
  if (text == "float") return 2;
  throw UsageError("unknown --dct '" + text + "' (int, fast or float)");
}

struct MarkerFile {
  RBInteger index;
  std::string path;
};

MarkerFile ParseMarker(const std::string &text) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw UsageError("invalid --marker '" + text + "' (expected N=FILE with N from 0 to 15, for APP0 to APP15)");
  return {WholeNumber(text.substr(0, eq), "--marker", 0, 15), text.substr(eq + 1)};
}


std::string DescribeFailure(RBInteger code, const std::string &message) {
  if (!message.empty()) return message;
  switch (code) {
    case -1:
      return "the export did not start (no readable source or destination)";
    case -2:
      return "the export ran to its end with a warning, or the source could not be read";
    case -3:
      return "the pixel data could not be encoded";
  }
  return "ErrorCode " + std::to_string(code);
}

int RunEncode(Context &ctx) {
  const ParsedArgs &args = ctx.args;
  const std::string input = args.positionals.front();
  const std::string output = args.value("output");
  if (output.empty()) throw UsageError("missing -o OUT.jpg (the JPEG file to write)");
  std::string source = args.value("source");
  if (args.has("source") && source != "picture" && source != "data" && source != "rows")
    throw UsageError("unknown --source '" + source + "' (picture, data or rows)");
  std::optional<RBInteger> quality;
  if (args.has("quality")) quality = WholeNumber(args.value("quality"), "--quality", 0, 100);
  std::optional<RBInteger> dct;
  if (args.has("dct")) dct = ParseDCT(args.value("dct"));
  std::optional<Density> density;
  if (args.has("density")) density = ParseDensity(args.value("density"));
  std::vector<MarkerFile> markers;
  for (const std::string &m : args.all("marker")) markers.push_back(ParseMarker(m));
  const bool grayWanted = args.has("grayscale");
  const bool quiet = ctx.common.quiet;

  // The image's header and the marker files are read before the plug-in is
  // loaded; the pixels are read as the exporter takes them. OUT may be one of
  // the inputs: it is replaced only at the end.
  const std::unique_ptr<ImageReader> image = ImageReader::Open(input);
  const std::string shownInput = IsStandardStream(input) ? "standard input" : input;
  if (image->hasAlpha() && !args.has("drop-alpha"))
    throw Failure(shownInput + " has an alpha channel, which a JPEG cannot hold (--drop-alpha encodes it without)");
  // The density the image states, unless --density says another.
  if (!density && image->density()) {
    density.emplace();
    density->x = image->density()->x;
    density->y = image->density()->y;
    density->unit = image->density()->unit;
  }
  std::string exif, xmp, icc;
  if (args.has("exif")) {
    exif = ReadWhole(args.value("exif"), "--exif");
    if (exif.compare(0, 4, "II*\0", 4) == 0 || exif.compare(0, 4, "MM\0*", 4) == 0) exif.insert(0, kExifIdentifier, 6);
  }
  if (args.has("xmp")) {
    xmp = ReadWhole(args.value("xmp"), "--xmp");
    if (xmp.compare(0, sizeof kXMPNamespace, kXMPNamespace, sizeof kXMPNamespace) != 0)
      xmp.insert(0, kXMPNamespace, sizeof kXMPNamespace);
  }
  if (args.has("icc")) icc = ReadWhole(args.value("icc"), "--icc");
  std::vector<std::string> markerBytes;
  for (const MarkerFile &m : markers) markerBytes.push_back(ReadWhole(m.path, "--marker"));

  // By default the rows go straight from the file to the codec (the
  // GetRowData event) where the exporter takes them so: RGB rows. Gray and
  // CMYK pixels reach it in a memory block, and a colour image encoded as gray
  // through a Picture, whose export does the conversion.
  if (source.empty())
    source = image->channels() != 3 ? "data" : grayWanted ? "picture" : "rows";
  // Which pixels each source can take.
  if (image->channels() == 4 && source != "data")
    throw UsageError(input + ": a four-channel (CMYK) image needs --source data");
  if (image->channels() == 4 && grayWanted) throw UsageError("--grayscale does not apply to a CMYK image");
  if (source == "data" && grayWanted && image->channels() != 1)
    throw UsageError("--grayscale with --source data needs a gray image (use --source picture to convert)");
  if (source == "rows" && (image->channels() != 3 || grayWanted))
    throw UsageError("--source rows encodes RGB rows: it needs an RGB image and no --grayscale");
  const bool gray = grayWanted || image->channels() == 1;
  // What the JPEG cannot carry is said once the command line holds, before
  // any work.
  const auto warn = [&](const std::string &text) {
    if (!quiet) ctx.err << "qkzjpeg: encode: warning: " << text << '\n';
  };
  if (image->hasAlpha()) warn(shownInput + ": its alpha channel is left out");
  if (image->sourceBits() > 8)
    warn(shownInput + ": its " + std::to_string(image->sourceBits()) + "-bit samples are reduced to 8 bits");

  qkzhost::Host host(ctx.common.host);
  LoadPlugin(host, PluginPath());
  qkzhost::ObjectRef exporter = host.newObject(kExporterClass);
  if (std::string raised = TakeRaised(host); !raised.empty() || !exporter)
    throw Failure("cannot create a " + std::string(kExporterClass) + (raised.empty() ? "" : ": " + raised));

  auto check = [&](const std::string &what) {
    if (std::string raised = TakeRaised(host); !raised.empty()) throw Failure(what + ": " + raised);
  };
  auto setInteger = [&](const char *property, RBInteger value) {
    host.set<RBInteger>(exporter, property, value);
    check(std::string("cannot set ") + property);
  };
  auto setText = [&](const char *property, const std::string &bytes) {
    host.set(exporter, property, host.newString(bytes, kREALTextEncodingUnknown));
    check(std::string("cannot set ") + property);
  };
  if (quality) setInteger("Quality", *quality);
  if (dct) setInteger("DCTMethod", *dct);
  if (density) {
    setInteger("HorizontalResolution", density->x);
    setInteger("VerticalResolution", density->y);
    setInteger("ResolutionUnit", density->unit);
  }
  host.set<bool>(exporter, "Progressive", !args.has("sequential"));
  host.set<bool>(exporter, "OptimizeCoding", args.has("optimize"));
  if (args.has("exif")) setText("EXIFData", exif);
  if (args.has("xmp")) setText("XMPData", xmp);
  if (args.has("icc")) setText("ProfileData", icc);
  for (size_t i = 0; i < markers.size(); ++i) {
    host.call<void>(exporter, kMarkersSetter, markers[i].index,
                    host.newString(markerBytes[i], kREALTextEncodingUnknown));
    check("cannot set Markers(" + std::to_string(markers[i].index) + ")");
  }

  OutputFile file(output);
  host.set(exporter, "File", host.newFolderItem(file.temporary()));
  check("cannot set File");

  const RBInteger width = image->width(), height = image->height();
  const size_t rowBytes = image->rowBytes();
  ProgressBar bar("encoding", ProgressWanted(quiet));
  // The rows source drives the bar from GetRowData; the one-call exports
  // drive it from their yields, one after each row.
  const bool byYields = bar.enabled() && source != "rows";
  YieldEveryStep steps(host, exporter.get(), byYields);
  const int64_t yieldsBefore = host.yieldCount();
  const double expectedYields = static_cast<double>(height) + 16.0;
  std::optional<YieldProgress> progress;
  if (byYields)
    progress.emplace(host, bar, [&host, yieldsBefore, expectedYields] {
      return static_cast<double>(host.yieldCount() - yieldsBefore) / expectedYields;
    });
  // A failure to read the pixels inside GetRowData cannot leave the event:
  // it is kept and reported once the export has returned.
  std::string readFailure;
  if (source == "picture") {
    // The picture is made from the file's rows, so the host has no white fill
    // to lay down first.
    std::vector<uint8_t> samples(image->channels() == 1 ? rowBytes : 0);
    qkzhost::ObjectRef picture = host.newPicture(
        static_cast<int32_t>(width), static_cast<int32_t>(height), ctx.common.pictures, [&](int32_t, uint8_t *rgb) {
          if (image->channels() == 3) return image->readRows(rgb, 1);
          image->readRows(samples.data(), 1);
          for (size_t x = 0; x < samples.size(); ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = samples[x];
        });
    if (!picture)
      throw Failure("the host could not make a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels");
    host.set(exporter, "Picture", picture);
    host.call<void>(exporter, gray ? "ExportGray" : "Export");
  } else if (source == "data") {
    qkzhost::ObjectRef block = host.newMemoryBlock(static_cast<int64_t>(rowBytes * static_cast<size_t>(height)));
    if (!block) throw Failure("the host could not make a memory block for the pixels");
    image->readRows(host.memoryBlockData(block), height);
    const char *method = image->channels() == 4 ? kExportCMYK : image->channels() == 1 ? kExportGray : kExportRGB;
    host.call<void>(exporter, method, block, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                    static_cast<uint32_t>(rowBytes));
  } else {
    // The rows are read from the file in the order the exporter asks for
    // them, each straight into the block handed over.
    RBInteger next = 0;
    host.on<REALobject(REALobject, RBInteger)>(exporter, "GetRowData", [&](REALobject, RBInteger index) -> REALobject {
      if (index != next || index >= height || !readFailure.empty()) return nullptr;
      qkzhost::ObjectRef row = host.newMemoryBlock(static_cast<int64_t>(rowBytes));
      if (!row) return nullptr;
      try {
        image->readRows(host.memoryBlockData(row), 1);
      } catch (const std::exception &e) {
        readFailure = e.what();
        return nullptr;
      }
      ++next;
      bar.update(static_cast<uint64_t>(index + 1), static_cast<uint64_t>(height));
      return row.release();
    });
    host.call<void>(exporter, kExportRows, static_cast<uint32_t>(width), static_cast<uint32_t>(height), uint32_t{0});
  }
  progress.reset();
  check("encoding failed");
  bar.finish();
  if (!readFailure.empty()) throw Failure(readFailure);

  const RBInteger code = host.get<RBInteger>(exporter, "ErrorCode");
  if (code != 0) {
    const std::string message = host.get<qkzhost::StringRef>(exporter, "ErrorMessage").bytes();
    if (IsCodecWriteFailure(message)) throw Failure(output + ": cannot write: " + message);
    throw Failure("encoding failed: " + DescribeFailure(code, message));
  }
  const int64_t bytes = sys::FileSize(file.temporary());
  if (bytes <= 0) throw Failure("encoding failed: the exporter wrote nothing");
  file.commit();

  // With the JPEG on standard output, the report would corrupt it.
  if (IsStandardStream(output) || quiet) return kExitSuccess;
  ctx.out << output << ": " << width << "x" << height << ", "
          << (gray                  ? "gray"
              : image->channels() == 4 ? "CMYK"
                                    : "RGB")
          << ", " << (args.has("sequential") ? "sequential" : "progressive") << ", quality "
          << host.get<RBInteger>(exporter, "Quality") << ", " << bytes << " bytes\n";
  return kExitSuccess;
}

const Registrar registrar([] {
  Subcommand s;
  s.name = "encode";
  s.order = 50;
  s.summary = "encodes a PNG, PNM or PAM image into a JPEG file";
  s.arguments = "IN -o OUT.jpg";
  s.description =
      "Encodes IN (PNG, PGM, PPM, or PAM with TUPLTYPE GRAYSCALE, RGB or CMYK) with JPEGExporterQKZ.\n"
      "A gray image gives a gray JPEG. The density a PNG states (pHYs) goes into the JPEG unless\n"
      "--density gives another; PNM states none, and the JPEG then says 72 dots per inch. An image\n"
      "with an alpha channel is refused, since a JPEG has none, unless --drop-alpha leaves it out\n"
      "(with a warning); 16-bit samples are reduced to 8 bits, with a warning.\n"
      "How the pixels reach the exporter: by default, RGB rows go from the file straight to the\n"
      "codec one at a time (--source rows, the GetRowData event), and gray and CMYK pixels in a\n"
      "MemoryBlock (--source data: ExportRGB, ExportGray, or ExportCMYK for a four-channel PAM,\n"
      "whose samples are ink amounts, 0 for none); --source picture puts them into a host Picture\n"
      "and runs Export, or ExportGray for a gray image or with --grayscale (the default source when\n"
      "a colour image is encoded as gray).\n"
      "The JPEG is progressive unless --sequential is given. --exif takes an EXIF block with or\n"
      "without its \"Exif\" identifier, --xmp an XMP packet with or without its namespace header,\n"
      "--icc an ICC profile, --marker N=FILE the payload of an APPn marker (N from 0 to 15).\n"
      "OUT is written only when the export succeeded; an existing file is otherwise left as it was.\n";
  s.options = {
      {"output", 'o', "OUT.jpg", "the JPEG file to write"},
      {"quality", 0, "Q", "compression quality from 0 to 100 (default 75)"},
      {"sequential", 0, "", "write a sequential JPEG instead of a progressive one"},
      {"optimize", 0, "", "compute optimal Huffman tables"},
      {"dct", 0, "int|fast|float", "the DCT method (default int)"},
      {"density", 0, "X,Y[,dpi|dpcm|none]", "the JFIF density (default 72,72,dpi)"},
      {"grayscale", 0, "", "write a gray JPEG (of a colour image's luminance)"},
      {"drop-alpha", 0, "", "encode an image with an alpha channel without it"},
      {"exif", 0, "F", "embed the EXIF block in file F"},
      {"xmp", 0, "F", "embed the XMP packet in file F"},
      {"icc", 0, "F", "embed the ICC profile in file F"},
      {"marker", 0, "N=F", "embed file F as the payload of an APPn marker", true},
      {"source", 0, "picture|data|rows", "how the pixels reach the exporter (default: rows for RGB, data otherwise)"},
      {"baseline", 0, "", "", false,
       "cjpeg's baseline-compatible tables are not offered; --sequential writes a sequential JPEG"},
      {"gray", 0, "", "", false, "the option is spelled --grayscale"},
  };
  s.minPositionals = 1;
  s.maxPositionals = 1;
  s.run = RunEncode;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
