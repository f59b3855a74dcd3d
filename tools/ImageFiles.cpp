#include "ImageFiles.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Options.h"
#include "System.h"

namespace qkzjpeg {
namespace {

std::string Lower(std::string s) {
  for (char &ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

std::string EncodePNM(const Image &image, ImageFormat format) {
  std::string header;
  const std::string size = std::to_string(image.width) + " " + std::to_string(image.height);
  if (format == ImageFormat::PAM) {
    const char *tupleType = image.channels == 4 ? "CMYK" : image.channels == 3 ? "RGB" : "GRAYSCALE";
    header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) + "\nDEPTH " +
             std::to_string(image.channels) + "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
  } else {
    header = std::string(image.channels == 1 ? "P5" : "P6") + "\n" + size + "\n255\n";
  }
  std::string bytes = header;
  bytes.append(reinterpret_cast<const char *>(image.samples.data()), image.samples.size());
  return bytes;
}

}  // namespace

std::optional<ImageFormat> ImageFormatOf(const std::string &path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  const std::string extension = Lower(path.substr(dot));
  if (extension == ".png") return ImageFormat::PNG;
  if (extension == ".pgm") return ImageFormat::PGM;
  if (extension == ".ppm") return ImageFormat::PPM;
  if (extension == ".pnm") return ImageFormat::PNM;
  if (extension == ".pam") return ImageFormat::PAM;
  return std::nullopt;
}

const char *ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::PNG: return ".png";
    case ImageFormat::PGM: return ".pgm";
    case ImageFormat::PPM: return ".ppm";
    case ImageFormat::PNM: return ".pnm";
    case ImageFormat::PAM: return ".pam";
  }
  return "?";
}

bool FormatHolds(ImageFormat format, int channels) {
  switch (format) {
    case ImageFormat::PGM: return channels == 1;
    case ImageFormat::PPM: return channels == 3;
    case ImageFormat::PNG:
    case ImageFormat::PNM: return channels == 1 || channels == 3;
    case ImageFormat::PAM: return channels == 1 || channels == 3 || channels == 4;
  }
  return false;
}

const char *FormatChannelsText(ImageFormat format) {
  switch (format) {
    case ImageFormat::PGM: return "gray";
    case ImageFormat::PPM: return "RGB";
    case ImageFormat::PNG:
    case ImageFormat::PNM: return "gray or RGB";
    case ImageFormat::PAM: return "gray, RGB or CMYK";
  }
  return "?";
}

std::string EncodeImage(const Image &image, ImageFormat format) {
  if (!FormatHolds(format, image.channels))
    throw Failure(std::string("a ") + ImageFormatName(format) + " file holds " + FormatChannelsText(format) +
                  " pixels, not " + std::to_string(image.channels) + " channels");
  const uint64_t expected =
      static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) * static_cast<uint64_t>(image.channels);
  if (image.width < 1 || image.height < 1 || image.samples.size() != expected)
    throw Failure("the decoded pixels do not fill a " + std::to_string(image.width) + " x " +
                  std::to_string(image.height) + " image");
  return format == ImageFormat::PNG ? sys::EncodePNG(image) : EncodePNM(image, format);
}

}  // namespace qkzjpeg
