// The tool's system calls on POSIX, the platform layer's debug echo and clock,
// and PNG files through libgd.
#include "System.h"

#include <gd.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "Options.h"
#include "qkz_platform.h"

namespace qkzjpeg {
namespace sys {

namespace {
// The largest side a PNG may have, as for the other formats.
const int64_t kMaxPNGSide = 65500;
}  // namespace

int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

std::string ExecutableDirectory() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int CreateTemporaryBeside(const std::string &path, std::string &temporary) {
  temporary = path + ".qkzjpeg-XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) return -1;
  // mkstemp makes the file private; the result gets what any new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  return fd;
}

bool FlushToDisk(int fd) { return fsync(fd) == 0; }

bool RenameOver(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

void EchoDebugOutput() { qkzplatform::SetDebugEcho(true); }

void StepClockOnEveryReading(bool on) {
  if (on) {
    qkzplatform::SetTickCount(0);
    qkzplatform::SetTickStep(1);
  } else {
    qkzplatform::UseSystemClock();
  }
}

std::string EncodePNG(const Image &image) {
  if (image.channels != 1 && image.channels != 3) throw Failure("a PNG holds gray or RGB pixels");
  if (image.width < 1 || image.height < 1 || image.width > INT32_MAX || image.height > INT32_MAX)
    throw Failure("no PNG of " + std::to_string(image.width) + " x " + std::to_string(image.height) + " pixels");
  std::unique_ptr<gdImage, void (*)(gdImagePtr)> im(
      gdImageCreateTrueColor(static_cast<int>(image.width), static_cast<int>(image.height)), gdImageDestroy);
  if (!im) throw Failure("libgd could not make an image of that size");
  const uint8_t *in = image.samples.data();
  for (int64_t y = 0; y < image.height; ++y) {
    int *row = im->tpixels[y];
    for (int64_t x = 0; x < image.width; ++x) {
      if (image.channels == 1) {
        row[x] = gdTrueColor(in[0], in[0], in[0]);
        in += 1;
      } else {
        row[x] = gdTrueColor(in[0], in[1], in[2]);
        in += 3;
      }
    }
  }
  int size = 0;
  void *data = gdImagePngPtr(im.get(), &size);
  if (!data || size <= 0) {
    if (data) gdFree(data);
    throw Failure("libgd could not encode the PNG");
  }
  std::string bytes(static_cast<const char *>(data), static_cast<size_t>(size));
  gdFree(data);
  return bytes;
}

Image DecodePNG(const std::string &bytes, const std::string &name) {
  if (bytes.size() > INT32_MAX) throw Failure(name + ": file too large");
  std::unique_ptr<gdImage, void (*)(gdImagePtr)> im(
      gdImageCreateFromPngPtr(static_cast<int>(bytes.size()), const_cast<char *>(bytes.data())), gdImageDestroy);
  if (!im) throw Failure(name + ": not a readable PNG file");
  const int64_t width = gdImageSX(im.get()), height = gdImageSY(im.get());
  if (width < 1 || height < 1 || width > kMaxPNGSide || height > kMaxPNGSide)
    throw Failure(name + ": unsupported image size " + std::to_string(width) + " x " + std::to_string(height));
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.samples.resize(static_cast<size_t>(width * height * 3));
  uint8_t *out = image.samples.data();
  // Alpha is dropped: a JPEG has none.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int p = gdImageGetTrueColorPixel(im.get(), x, y);
      *out++ = static_cast<uint8_t>(gdTrueColorGetRed(p));
      *out++ = static_cast<uint8_t>(gdTrueColorGetGreen(p));
      *out++ = static_cast<uint8_t>(gdTrueColorGetBlue(p));
    }
  return image;
}

}  // namespace sys
}  // namespace qkzjpeg
