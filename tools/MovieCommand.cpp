// qkzjpeg movie: a QuickTime Motion-JPEG movie of JPEG files, built by the
// plug-in's JPEGMovieQKZ. The tool reads the files, hands each one to
// AddFrame as it is, and writes what BuildMovie answers; the only thing it
// reads inside a frame is the first frame's size, when --size does not give
// one.
//
// The movie is written to a temporary file beside OUT and renamed over it
// only once every byte is on disk, so a failure leaves no partial movie and
// an existing OUT as it was.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "InputFile.h"
#include "Options.h"
#include "OutputFile.h"
#include "Progress.h"
#include "Json.h"
#include "Subcommand.h"

namespace qkzjpeg {
namespace {

const char kMovieClass[] = "JPEGMovieQKZ";

// The frame size from the first SOFn marker, walking the markers from SOI
// with every read checked against the end of the data. Empty when there is
// none before the scan data, with the reason in *why.
struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
};

// What a frame's header says, as far as the track cares: its size, its
// components and how it is coded (the SOFn marker and the sample precision).
struct FrameFacts {
  FrameSize size;
  int components = 0;
  uint8_t coding = 0;  // the SOFn marker's code
  int precision = 0;
};

bool IsFrameHeader(uint8_t marker) {
  // SOF0 to SOF15, apart from DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool ReadFrameFacts(const uint8_t *b, size_t n, FrameFacts *facts, std::string *why) {
  FrameSize *size = &facts->size;
  if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) {
    *why = "not a JPEG file (no SOI marker)";
    return false;
  }
  size_t p = 2;
  while (true) {
    if (p >= n || b[p] != 0xFF) {
      *why = p >= n ? "no frame header (SOF marker) before the end of the file"
                    : "damaged marker structure before the frame header";
      return false;
    }
    while (p < n && b[p] == 0xFF) ++p;  // fill bytes
    if (p >= n) {
      *why = "no frame header (SOF marker) before the end of the file";
      return false;
    }
    const uint8_t marker = b[p++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length follows
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
      *why = "no frame header (SOF marker) before the image data";
      return false;
    }
    if (n - p < 2) {
      *why = "file ends inside a marker";
      return false;
    }
    const size_t length = static_cast<size_t>(b[p]) << 8 | b[p + 1];
    if (length < 2 || length > n - p) {
      *why = "file ends inside a marker";
      return false;
    }
    if (IsFrameHeader(marker)) {
      // length, precision, height, width, component count
      if (length < 8) {
        *why = "frame header too short";
        return false;
      }
      facts->coding = marker;
      facts->precision = b[p + 2];
      size->height = static_cast<int32_t>(b[p + 3]) << 8 | b[p + 4];
      size->width = static_cast<int32_t>(b[p + 5]) << 8 | b[p + 6];
      facts->components = b[p + 7];
      if (size->width == 0 || size->height == 0) {
        *why = "frame header gives no size (use --size)";
        return false;
      }
      return true;
    }
    p += length;
  }
}

// A whole decimal number in the 32-bit range the plug-in's Integer
// properties keep; false for anything else.
bool ParseInt32(const std::string &text, int32_t *value) {
  if (text.empty() || text.size() > 12) return false;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  const long long v = std::stoll(text);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

FrameSize ParseSize(const std::string &text) {
  const size_t x = text.find_first_of("xX");
  FrameSize size;
  if (x == std::string::npos || !ParseInt32(text.substr(0, x), &size.width) ||
      !ParseInt32(text.substr(x + 1), &size.height))
    throw UsageError("invalid --size '" + text + "' (expected WxH such as 640x480)");
  return size;
}

int32_t ParseTimeScale(const std::string &text) {
  int32_t v = 0;
  if (!ParseInt32(text, &v)) throw UsageError("invalid --timescale '" + text + "' (expected a whole number such as 600)");
  return v;
}

double ParseSeconds(const std::string &text) {
  const char *begin = text.c_str();
  char *end = nullptr;
  errno = 0;
  const double v = strtod(begin, &end);
  if (text.empty() || end != begin + text.size() || !std::isfinite(v))
    throw UsageError("invalid --seconds-per-frame '" + text + "' (expected a number such as 0.04)");
  return v;
}


// The movie's limits, as the movie class checks them when it builds: they
// are checked here before any frame is read, as usage errors.
constexpr int32_t kMinimumWidth = 20, kMinimumHeight = 32, kLargestSide = 32767;
constexpr double kShortestFrame = 0.001;
constexpr int64_t kLongestMovie = 2147483647;  // time units

void CheckValues(const std::optional<FrameSize> &size, int32_t timeScale, double secondsPerFrame, size_t frames) {
  if (size && (size->width < kMinimumWidth || size->width > kLargestSide || size->height < kMinimumHeight ||
               size->height > kLargestSide))
    throw UsageError("--size " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                     " is outside what a track holds: width " + std::to_string(kMinimumWidth) + " to " +
                     std::to_string(kLargestSide) + ", height " + std::to_string(kMinimumHeight) + " to " +
                     std::to_string(kLargestSide));
  if (timeScale < 1)
    throw UsageError("--timescale takes a whole number from 1 to " + std::to_string(kLongestMovie) + ", not " +
                     std::to_string(timeScale));
  if (!(secondsPerFrame >= kShortestFrame))
    throw UsageError("--seconds-per-frame takes a number of seconds from 0.001 up, not " + ShortestDecimal(secondsPerFrame));
  const double units = std::trunc(static_cast<double>(timeScale) * secondsPerFrame);
  if (units < 1)
    throw UsageError("--seconds-per-frame " + ShortestDecimal(secondsPerFrame) + " is less than one time unit of " +
                     "--timescale " + std::to_string(timeScale) + " (at least " +
                     ShortestDecimal(1.0 / timeScale) + " s, or a larger --timescale)");
  if (units * static_cast<double>(frames) > static_cast<double>(kLongestMovie))
    throw UsageError(std::to_string(frames) + " frames of " + ShortestDecimal(secondsPerFrame) + " s are longer than a movie of --timescale " +
                     std::to_string(timeScale) + " can be (at most " + std::to_string(kLongestMovie) + " time units)");
}

// The coding a Motion-JPEG track shows: baseline or extended sequential
// Huffman coding of 8-bit samples.
bool IsSequentialHuffman(const FrameFacts &f) { return (f.coding == 0xC0 || f.coding == 0xC1) && f.precision == 8; }

std::string CodingName(const FrameFacts &f) {
  std::string name;
  switch (f.coding) {
    case 0xC0: name = "baseline"; break;
    case 0xC1: name = "extended sequential"; break;
    case 0xC2: name = "progressive"; break;
    case 0xC3: name = "lossless"; break;
    default: name = f.coding >= 0xC9 ? "arithmetic-coded" : "hierarchical"; break;
  }
  if (f.precision != 8) name += ", " + std::to_string(f.precision) + "-bit";
  return name;
}

std::string SizeText(const FrameSize &s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

// Why a frame does not belong in the track, or "" when it does. The track is
// the first frame's colour (gray or YCbCr) at --size or the first frame's
// size, coded sequentially; every frame must be whole (end with EOI).
std::string Mismatch(const FrameFacts &frame, const FrameFacts &track, const uint8_t *b, size_t n) {
  if (n < 4 || b[n - 2] != 0xFF || b[n - 1] != 0xD9) return "it does not end with an EOI marker (cut short?)";
  if (frame.components != 1 && frame.components != 3)
    return "it has " + std::to_string(frame.components) + " components; a Motion-JPEG track shows gray or YCbCr";
  if (!IsSequentialHuffman(frame)) return "it is " + CodingName(frame) + "; a Motion-JPEG track shows sequential frames";
  if (frame.size.width != track.size.width || frame.size.height != track.size.height)
    return "it is " + SizeText(frame.size) + " pixels; the track is " + SizeText(track.size);
  if (frame.components != track.components)
    return std::string("it is ") + (frame.components == 1 ? "gray" : "colour") + "; the track is " +
           (track.components == 1 ? "gray" : "colour");
  return "";
}

int RunMovie(Context &ctx) {
  const ParsedArgs &args = ctx.args;
  const std::string output = args.value("output");
  if (output.empty()) throw UsageError("missing -o OUT.mov (the movie file to write)");
  std::optional<FrameSize> size;
  if (args.has("size")) size = ParseSize(args.value("size"));
  int32_t timeScale = 600;
  if (args.has("timescale")) timeScale = ParseTimeScale(args.value("timescale"));
  double secondsPerFrame = 1.0;
  if (args.has("seconds-per-frame")) secondsPerFrame = ParseSeconds(args.value("seconds-per-frame"));
  const bool keepMismatched = args.has("allow-mismatched-frames");
  // Patterns are expanded already, as for every subcommand that takes many files.
  const std::vector<std::string> &paths = args.positionals;
  if (std::count(paths.begin(), paths.end(), "-") > 1) throw UsageError("standard input (-) can be one frame only");
  CheckValues(size, timeScale, secondsPerFrame, paths.size());

  qkzhost::Host host(ctx.common.host);
  LoadPlugin(host, PluginPath());
  qkzhost::ObjectRef movie = host.newObject(kMovieClass);
  if (std::string raised = TakeRaised(host); !raised.empty() || !movie)
    throw Failure("cannot create a " + std::string(kMovieClass) + (raised.empty() ? "" : ": " + raised));

  auto set = [&](const char *property, auto value) {
    host.set(movie, property, value);
    if (std::string raised = TakeRaised(host); !raised.empty())
      throw Failure(std::string("cannot set ") + property + ": " + raised);
  };
  auto setSize = [&] {
    set("Width", static_cast<RBInteger>(size->width));
    set("Height", static_cast<RBInteger>(size->height));
  };
  if (size) setSize();
  set("TimeScale", static_cast<RBInteger>(timeScale));
  set("SecondsPerFrame", secondsPerFrame);

  // Every frame is read, straight into a memory block, and added before
  // anything is written, so OUT may also be one of the frames. The plug-in
  // keeps its own copy; the block goes before the next frame is read.
  std::optional<FrameFacts> track;
  {
    ProgressBar bar("movie", ProgressWanted(ctx.common.quiet));
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string name = IsStandardStream(paths[i]) ? "standard input" : paths[i];
      // The start first: a file that is no JPEG (or one without end) is not
      // read whole.
      if (!IsStandardStream(paths[i])) {
        const std::string start = ReadFileStart(paths[i], 2);
        if (start.size() < 2 || static_cast<uint8_t>(start[0]) != 0xFF || static_cast<uint8_t>(start[1]) != 0xD8)
          throw Failure(name + ": not a JPEG file (no SOI marker)");
      }
      qkzhost::ObjectRef frame = ReadFileIntoBlock(host, paths[i]);
      const auto *f = host.memoryBlockData(frame);
      const int64_t n = host.memoryBlockSize(frame);
      if (n < 2 || f[0] != 0xFF || f[1] != 0xD8) throw Failure(name + ": not a JPEG file (no SOI marker)");
      FrameFacts facts;
      std::string why;
      if (!ReadFrameFacts(f, static_cast<size_t>(n), &facts, &why)) throw Failure(name + ": " + why);
      if (!track) {
        track = facts;
        if (size) track->size = *size;
        size = track->size;
        setSize();
      }
      if (const std::string mismatch = Mismatch(facts, *track, f, static_cast<size_t>(n)); !mismatch.empty()) {
        if (!keepMismatched)
          throw Failure(name + " does not fit the movie: " + mismatch +
                        " (--allow-mismatched-frames adds such frames as they are)");
        if (!ctx.common.quiet) {
          bar.finish();
          ctx.err << "qkzjpeg: movie: warning: " << name << " added as it is, though " << mismatch << '\n';
        }
      }
      host.call<void>(movie, "AddFrame(Image as MemoryBlock)", frame);
      if (std::string raised = TakeRaised(host); !raised.empty()) throw Failure(name + ": " + raised);
      bar.update(i + 1, paths.size());
    }
  }
  qkzhost::StringRef built = host.call<qkzhost::StringRef>(movie, "BuildMovie as String");
  if (std::string raised = TakeRaised(host); !raised.empty()) throw Failure("cannot build the movie: " + raised);
  if (!built) throw Failure("cannot build the movie: BuildMovie answered nil");
  OutputFile file(output);
  file.write(built.data(), built.size());
  file.commit();

  // With the movie on standard output, the report would corrupt it.
  if (IsStandardStream(output) || ctx.common.quiet) return kExitSuccess;
  ctx.out << output << ": " << paths.size() << (paths.size() == 1 ? " frame" : " frames") << ", "
          << host.get<RBInteger>(movie, "Width") << "x" << host.get<RBInteger>(movie, "Height") << ", "
          << host.get<double>(movie, "Duration") << " s, " << built.size() << " bytes\n";
  return kExitSuccess;
}

const Registrar registrar([] {
  Subcommand s;
  s.name = "movie";
  s.order = 70;
  s.summary = "builds a QuickTime Motion-JPEG movie of JPEG frames, in order";
  s.arguments = "-o OUT.mov FRAME.jpg...";
  s.description =
      "Adds every FRAME to a JPEGMovieQKZ as it is (frames are not decoded or re-encoded) and writes\n"
      "the movie BuildMovie answers to OUT. The track's size is --size, or the size in the first\n"
      "frame's header; every frame is shown for --seconds-per-frame seconds. OUT is written only\n"
      "when the movie could be built; an existing file of that name is otherwise left as it was.\n"
      "Every frame must fit the track: whole (ending with EOI), sequential (baseline) coding, gray or\n"
      "YCbCr like the first frame, at the track's size; one that does not is refused with its name and\n"
      "the reason, unless --allow-mismatched-frames adds it as it is, with a warning. The values are\n"
      "checked before any frame is read: --size from 20x32 to 32767x32767, --timescale from 1, and\n"
      "--seconds-per-frame from 0.001 and at least one time unit. A FRAME may be - (standard input,\n"
      "once) or a pattern with * ? or [...] that the tool expands itself, in name order, when the\n"
      "shell left it as it is.\n";
  s.options = {
      {"output", 'o', "OUT.mov", "the movie file to write"},
      {"size", 0, "WxH", "the track's size in pixels (default: the first frame's size)"},
      {"timescale", 0, "N", "time units per second of the movie (default 600)"},
      {"seconds-per-frame", 0, "S", "how long every frame is shown (default 1.0)"},
      {"allow-mismatched-frames", 0, "", "add frames that do not fit the track as they are, with a warning"},
  };
  s.minPositionals = 1;
  s.maxPositionals = std::numeric_limits<size_t>::max();
  s.run = RunMovie;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
