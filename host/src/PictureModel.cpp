// Which representation a picture gets: the host's model of what a real host
// hands out (Host.h says what it is and why), for the pictures the plug-in
// makes through newPicture and the Picture constructor and for those a program
// makes through Host::newPicture. A program's options are checked against the
// same model, so that no test or tool runs the plug-in on a picture that no
// real host would give it.
#include <cstdio>
#include <string>

#include "PictureObjects.h"

namespace qkzhost {

namespace {

// The newest desktop host that keeps no Direct2D buffers.
constexpr double kLastHostWithoutDirect2D = 2016.03;
// The first host with pictures that have an alpha channel.
constexpr double kFirstHostWithAlpha = 2011.04;
// The first host with image sets and immutable bitmaps.
constexpr double kFirstHostWithImageSets = 2016.0;

std::string HostName(const HostConfig &config) {
  const char *kind = config.kind == HostKind::Desktop ? "desktop" : config.kind == HostKind::Console ? "console" : "web";
  char version[32];
  std::snprintf(version, sizeof version, "%g", config.version);
  return std::string("a ") + kind + " host " + version;
}

}  // namespace

PictureBackend PictureBackendFor(HostKind kind, double version, bool alpha) {
  if (kind != HostKind::Desktop) return PictureBackend::LibGD;
  if (version > kLastHostWithoutDirect2D) return PictureBackend::D2D;
  return alpha ? PictureBackend::GdiPlus : PictureBackend::Win32;
}

namespace impl {

PictureFormat NewPictureFormat(bool alpha, int32_t depth) {
  const HostConfig &config = Host::current().config();
  PictureFormat format;
  format.backend = PictureBackendFor(config.kind, config.version, alpha);
  format.alpha = alpha;
  // newPicture's depth chooses among the bitmaps a Win32 host makes; the other
  // representations have one depth.
  if (format.backend == PictureBackend::Win32 && (depth == 16 || depth == 24)) format.win32BitsPerPixel = depth;
  return format;
}

PictureFormat ProgramPictureFormat(const HostConfig &config, const PictureOptions &options) {
  const std::string host = HostName(config);
  if (options.type < kPictureTypeImageSet || options.type > kPictureTypeImmutableBitmap)
    throw HostError("a picture type is 0 to 3, not " + std::to_string(options.type));
  if ((options.type == kPictureTypeImageSet || options.type == kPictureTypeImmutableBitmap) &&
      config.version < kFirstHostWithImageSets)
    throw HostError(host + " has no image sets or immutable bitmaps (from 2016.0 on)");
  if (options.alpha && config.version < kFirstHostWithAlpha)
    throw HostError(host + " makes no pictures with an alpha channel (from 2011.04 on)");
  PictureFormat format;
  format.backend = PictureBackendFor(config.kind, config.version, options.alpha);
  format.alpha = options.alpha;
  if (options.depth != 32) {
    if (options.depth != 24 && options.depth != 16)
      throw HostError("a picture is made at 32, 24 or 16 bits, not " + std::to_string(options.depth));
    if (format.backend != PictureBackend::Win32)
      throw HostError(host + " keeps " + (options.alpha ? "pictures with an alpha channel" : "its pictures") +
                      " at 32 bits: only Win32 bitmaps have 24 or 16");
    format.win32BitsPerPixel = options.depth;
  }
  if (options.gdPalette) {
    if (format.backend != PictureBackend::LibGD) throw HostError(host + " has no libgd palette images");
    format.gdPalette = true;
  }
  return format;
}

}  // namespace impl
}  // namespace qkzhost
