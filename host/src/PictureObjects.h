// The host's Picture and Graphics objects, shared by the files of the picture
// module: the classes (PictureClasses.cpp), drawing (PictureDrawing.cpp), the
// entry points (PictureEntryPoints.cpp) and the program's view (HostPictures.cpp).
//
// A picture keeps its pixels in a PixelStore (PictureStore.h) and hands out
// that one representation through a picture description. A Graphics object
// draws into the picture it holds one reference on; a picture keeps no
// reference on its graphics, so that the two never hold each other alive.
#ifndef QKZHOST_SRC_PICTURE_OBJECTS_H
#define QKZHOST_SRC_PICTURE_OBJECTS_H

#include <cstdint>

#include "HostImpl.h"
#include "PictureStore.h"

namespace qkzhost {
namespace impl {

struct PictureState {
  PixelStore store;  // empty until made (PluginNewInstance answers a picture without pixels)
  int32_t type = kPictureTypeMutableBitmap;  // what PluginPictureGetType answers
  int64_t horizontalResolution = 72;
  int64_t verticalResolution = 72;
  REALobject mask = nullptr;  // one reference, or none
  int32_t locks = 0;          // descriptions handed out and not yet given back
  int64_t cacheClears = 0;    // REALPictureClearCache calls
};

struct GraphicsState {
  REALobject picture = nullptr;  // the picture drawn into, one reference
};

// The state of a live Picture; null for nil, a dead object or another class.
PictureState *PictureOf(REALobject object);

// The colour a new picture starts with: opaque white, or transparent when it
// has an alpha channel.
inline uint32_t BlankColour(bool alpha) { return alpha ? 0x00000000u : 0xFFFFFFFFu; }

// A new mutable Picture with its storage made and filled with BlankColour,
// one reference for the caller; nil when the size is below 1 or the storage
// cannot be made.
REALobject MakePicture(int32_t width, int32_t height, const PictureFormat &format);
// The same with its pixels unset, for the host's own code that writes every
// row before the picture is seen.
REALobject MakeUnfilledPicture(int32_t width, int32_t height, const PictureFormat &format);

// The format of a picture the plug-in makes on the active host, with or
// without an alpha channel, at newPicture's depth (PictureModel.cpp).
PictureFormat NewPictureFormat(bool alpha, int32_t depth);
// The format of a picture a program makes with these options on a host of
// this configuration; HostError, saying why, for options no such host has.
PictureFormat ProgramPictureFormat(const HostConfig &config, const PictureOptions &options);

// The picture's mask with one reference for the caller, made (opaque: black
// everywhere) when it has none and `create` is set. Nil for a picture with an
// alpha channel, which has no mask of its own.
REALobject MaskOf(REALobject picture, bool create);

enum class MaskChange { Done, NotAPicture, HasAlphaChannel, ItsOwnMask, MaskNotAPicture };
// Sets (or, for nil, removes) a picture's mask.
MaskChange SetMaskOf(REALobject picture, REALobject mask);

// Draws the rectangle (sx, sy, sw, sh) of `source` scaled into the rectangle
// (dx, dy, dw, dh) of `destination`, honouring the source's mask and alpha
// channel; a source width or height of -10000 means up to the source's edge.
// Pixels outside either picture are left out.
void DrawPictureInto(REALobject destination, REALobject source, double dx, double dy, double dw, double dh, double sx,
                     double sy, double sw, double sh);

// Guards a body that must not let a C++ exception reach the plug-in.
template <class R, class F>
R NoThrow(R failure, F body) {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace impl
}  // namespace qkzhost

#endif
