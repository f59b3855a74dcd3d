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

bool IsFrameHeader(uint8_t marker) {
  // SOF0 to SOF15, apart from DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool ReadFrameSize(const uint8_t *b, size_t n, FrameSize *size, std::string *why) {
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
      size->height = static_cast<int32_t>(b[p + 3]) << 8 | b[p + 4];
      size->width = static_cast<int32_t>(b[p + 5]) << 8 | b[p + 6];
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


int RunMovie(Context &ctx) {
  const ParsedArgs &args = ctx.args;
  const std::string output = args.value("output");
  if (output.empty()) throw UsageError("missing -o OUT.mov (the movie file to write)");
  std::optional<FrameSize> size;
  if (args.has("size")) size = ParseSize(args.value("size"));
  std::optional<int32_t> timeScale;
  if (args.has("timescale")) timeScale = ParseTimeScale(args.value("timescale"));
  std::optional<double> secondsPerFrame;
  if (args.has("seconds-per-frame")) secondsPerFrame = ParseSeconds(args.value("seconds-per-frame"));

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
  if (timeScale) set("TimeScale", static_cast<RBInteger>(*timeScale));
  if (secondsPerFrame) set("SecondsPerFrame", *secondsPerFrame);

  // Every frame is read, straight into a memory block, and added before
  // anything is written, so OUT may also be one of the frames. The plug-in
  // keeps its own copy; the block goes before the next frame is read.
  const std::vector<std::string> &paths = args.positionals;
  {
    ProgressBar bar("movie", ProgressWanted(ctx.common.quiet));
    for (size_t i = 0; i < paths.size(); ++i) {
      qkzhost::ObjectRef frame = ReadFileIntoBlock(host, paths[i]);
      const auto *f = host.memoryBlockData(frame);
      const int64_t n = host.memoryBlockSize(frame);
      if (n < 2 || f[0] != 0xFF || f[1] != 0xD8) throw Failure(paths[i] + ": not a JPEG file (no SOI marker)");
      if (i == 0 && !size) {
        FrameSize first;
        std::string why;
        if (!ReadFrameSize(f, static_cast<size_t>(n), &first, &why)) throw Failure(paths.front() + ": " + why);
        size = first;
        setSize();
      }
      host.call<void>(movie, "AddFrame(Image as MemoryBlock)", frame);
      if (std::string raised = TakeRaised(host); !raised.empty()) throw Failure(paths[i] + ": " + raised);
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
  if (IsStandardStream(output)) return kExitSuccess;
  ctx.out << output << ": " << paths.size() << (paths.size() == 1 ? " frame" : " frames") << ", "
          << host.get<RBInteger>(movie, "Width") << "x" << host.get<RBInteger>(movie, "Height") << ", "
          << host.get<double>(movie, "Duration") << " s, " << built.size() << " bytes\n";
  return kExitSuccess;
}

const Registrar registrar([] {
  Subcommand s;
  s.name = "movie";
  s.order = 70;
  s.summary = "a QuickTime Motion-JPEG movie of the JPEG frames, in order";
  s.arguments = "-o OUT.mov FRAME.jpg...";
  s.description =
      "Adds every FRAME to a JPEGMovieQKZ as it is (frames are not decoded or re-encoded) and writes\n"
      "the movie BuildMovie answers to OUT. The track's size is --size, or the size in the first\n"
      "frame's header; every frame is shown for --seconds-per-frame seconds. OUT is written only\n"
      "when the movie could be built; an existing file of that name is otherwise left as it was.\n";
  s.options = {
      {"output", 'o', "OUT.mov", "the movie file to write"},
      {"size", 0, "WxH", "the track's size in pixels (default: the first frame's size)"},
      {"timescale", 0, "N", "time units per second of the movie (default 600)"},
      {"seconds-per-frame", 0, "S", "how long every frame is shown (default 1.0)"},
  };
  s.minPositionals = 1;
  s.maxPositionals = std::numeric_limits<size_t>::max();
  s.run = RunMovie;
  return s;
}());

}  // namespace
}  // namespace qkzjpeg
