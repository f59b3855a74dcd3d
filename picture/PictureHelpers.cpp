/*
 * Reaches the host's pictures by looking up properties and methods by name at run time and calling
 * what it finds through typed function pointers. Duplicating a picture ties most of it together:
 * read the size, make a blank picture, draw the source into it, then carry the resolution over.
 * Drawing prefers the host's own method and drops to a row copy between libgd images when that
 * lookup fails. References matter throughout: graphics objects and masks obtained along the way
 * are released here, while a finished picture is passed to the caller still holding its reference.
 */
#include "picture/PictureHelpers.h"

#include <gd.h>
#include <string.h>

#include "plugin/DebugLog.h"
#include "plugin/HostInterface.h"

// These texts are lookup keys and also fix the argument list. Each one used below is paired with a
// function pointer type whose parameters must match it, since the cast from the looked-up address
// checks nothing.
const char *const kDeclPictureConstructor = "Constructor(width as integer, height as integer)";
const char *const kDeclMaskGetter = "Mask(create As Boolean = True) As Picture";
const char *const kDeclMaskSetter = "Mask(assigns newMask As Picture)";
// The defaults are part of the text being looked up but do not help a call made through a pointer,
// so the drawing code passes all eight numbers itself.
const char *const kDeclDrawPictureDouble =
    "DrawPicture(Image as Picture, x as Double, y as Double, w as Double, h as Double, sx as Double = 0, sy as "
    "Double = 0, sw as Double = -10000, sh as Double = -10000)";
const char *const kDeclDrawPictureInteger =
    "DrawPicture(Image as Picture, x as Integer, y as Integer, w as Integer, h as Integer, sx as Integer = 0, sy as "
    "Integer = 0, sw as Integer = -10000, sh as Integer = -10000)";
const char *const kDeclBestRepresentation =
    "BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture";

namespace {

// Signatures of the host methods, object first (see PluginInterface.h).
typedef void (*PictureConstructorProc)(REALobject, RBInteger, RBInteger);
typedef REALpicture (*MaskGetterProc)(REALobject, RBBoolean);
typedef void (*MaskSetterProc)(REALobject, REALpicture);
// Doubles and integers may travel in different registers, so the Double and Integer forms cannot
// stand in for each other. Change a type here only together with its declaration text.
typedef void (*DrawPictureDoubleProc)(REALobject, REALpicture, double, double, double, double, double, double,
                                      double, double);
typedef void (*DrawPictureIntegerProc)(REALobject, REALpicture, RBInteger, RBInteger, RBInteger, RBInteger,
                                       RBInteger, RBInteger, RBInteger, RBInteger);

// A 0 can mean a nil picture, an unreadable property or a real 0. Callers therefore treat 0 as
// unusable: the duplicate refuses such a size and CopyResolution skips such a resolution.
int64_t IntegerProperty(REALpicture picture, const char *name) {
  if (!picture) return 0;
  RBInteger value = 0;
  if (!REALGetPropValueInteger(picture, name, &value)) {
    if (DebugLogEnabled) DebugLogText("Picture property not readable:", name);
    return 0;
  }
  return value;
}

void SetIntegerProperty(REALpicture picture, const char *name, int64_t value) {
  if (!picture) return;
  if (!REALSetPropValueInteger(picture, name, value) && DebugLogEnabled)
    DebugLogText("Picture property not writable:", name);
}

// The host's newPicture takes 32-bit sizes.
bool SizeFits(int64_t width, int64_t height) {
  // Must pass before the casts to int32_t in MyREALNewPicture. Unchecked, a width of 4294967297
  // (2^32 + 1) would be cut down to 1 and yield a tiny picture instead of nil.
  return width >= 1 && height >= 1 && width <= INT32_MAX && height <= INT32_MAX;
}

}  // namespace

int64_t PictureWidth(REALpicture picture) { return IntegerProperty(picture, "Width"); }
int64_t PictureHeight(REALpicture picture) { return IntegerProperty(picture, "Height"); }
int64_t PictureHorizontalResolution(REALpicture picture) { return IntegerProperty(picture, "HorizontalResolution"); }
int64_t PictureVerticalResolution(REALpicture picture) { return IntegerProperty(picture, "VerticalResolution"); }

void SetPictureHorizontalResolution(REALpicture picture, int64_t value) {
  SetIntegerProperty(picture, "HorizontalResolution", value);
}
void SetPictureVerticalResolution(REALpicture picture, int64_t value) {
  SetIntegerProperty(picture, "VerticalResolution", value);
}

// An unreadable property counts as no alpha channel, which sends
// DuplicatePictureWithoutMaskOrAlpha down its mask branch.
bool PictureHasAlphaChannel(REALpicture picture) {
  if (!picture) return false;
  RBBoolean value = false;
  if (!REALGetPropValueBool(picture, "HasAlphaChannel", &value)) return false;
  return value;
}

// The object comes back with a reference that GraphicsDrawPicture gives up once it has drawn.
REALgraphics PictureGraphics(REALpicture picture) {
  if (!picture) return nullptr;
  REALobject graphics = nullptr;
  if (!REALGetPropValueObject(picture, "Graphics", &graphics)) {
    if (DebugLogEnabled) DebugLogPointer("PictureGraphics: no graphics for", picture);
    return nullptr;
  }
  return graphics;
}

void CopyResolution(REALpicture source, REALpicture destination) {
  // The nil test on the destination is needed: the duplicate calls this even when its copy has
  // failed and is nil.
  if (!source || !destination) return;
  int64_t vertical = PictureVerticalResolution(source);
  int64_t horizontal = PictureHorizontalResolution(source);
  if (vertical > 0 && horizontal > 0) {
    SetPictureVerticalResolution(destination, vertical);
    SetPictureHorizontalResolution(destination, horizontal);
  }
}

REALpicture MyREALNewPicture(int64_t width, int64_t height, int32_t depth) {
  if (!SizeFits(width, height)) {
    if (DebugLogEnabled) DebugLog64("MyREALNewPicture: bad size", width, height);
    return nullptr;
  }
  REALpicture picture = newPicture(static_cast<int32_t>(width), static_cast<int32_t>(height), depth);
  if (!picture && DebugLogEnabled) DebugLog64("MyREALNewPicture: the host made no picture", width, height, depth);
  return picture;
}

REALpicture NewPictureWithAlphaChannel(int64_t width, int64_t height) {
  if (!SizeFits(width, height)) {
    if (DebugLogEnabled) DebugLog64("NewPictureWithAlphaChannel: bad size", width, height);
    return nullptr;
  }
  if (RealbasicVersion < kVersionPictureConstructor) {
    if (DebugLogEnabled) DebugLogReal("NewPictureWithAlphaChannel: host too old", RealbasicVersion);
    return nullptr;
  }
  // Construction takes two steps: an instance is made by class name, then its constructor is
  // looked up on that instance and called like any other method, with the object as first
  // argument.
  REALobject picture = PluginNewInstance("Picture");
  if (!picture) {
    if (DebugLogEnabled) DebugLog("NewPictureWithAlphaChannel: no Picture instance");
    return nullptr;
  }
  auto constructor = reinterpret_cast<PictureConstructorProc>(REALLoadObjectMethod(picture, kDeclPictureConstructor));
  if (!constructor) {
    if (DebugLogEnabled) DebugLog("NewPictureWithAlphaChannel: no Picture constructor");
    REALUnlockObject(picture);  // the unconstructed instance is of no use to anyone
    return nullptr;
  }
  constructor(picture, width, height);
  return picture;
}

REALpicture MyREALGetPictureMask(REALpicture picture, bool create) {
  if (!picture) return nullptr;
  // The comparison is strict: 2020.0 itself still goes to REALGetPictureMask, and so does a newer
  // host whose getter cannot be found.
  if (RealbasicVersion > kVersionMaskMethod) {
    auto getter = reinterpret_cast<MaskGetterProc>(REALLoadObjectMethod(picture, kDeclMaskGetter));
    if (getter) return getter(picture, create);
  }
  return REALGetPictureMask(picture, create);
}

bool SetPictureMask(REALpicture picture, REALpicture mask) {
  if (!picture) return false;
  auto setter = reinterpret_cast<MaskSetterProc>(REALLoadObjectMethod(picture, kDeclMaskSetter));
  if (setter)
    setter(picture, mask);
  else if (DebugLogEnabled)
    DebugLog("SetPictureMask: the host has no mask setter");
  return true;
}

REALpicture DuplicatePictureWithoutMaskOrAlpha(REALpicture picture) {
  if (!picture) return nullptr;
  int64_t width = PictureWidth(picture);
  int64_t height = PictureHeight(picture);
  if (width < 1 || height < 1) {
    if (DebugLogEnabled) DebugLog64("DuplicatePictureWithoutMaskOrAlpha: bad size", width, height);
    return nullptr;
  }
  return DuplicatePictureWithoutMaskOrAlpha(picture, width, height);
}

// Source and destination rectangles share one size, so nothing is scaled: a width of 50 on a
// picture 200 wide asks for its left 50 columns. The row copy cannot serve that case, because it
// needs images of equal size.
REALpicture DuplicatePictureWithoutMaskOrAlpha(REALpicture picture, int64_t width, int64_t height) {
  if (!picture || width < 1 || height < 1) return nullptr;
  REALpicture copy = nullptr;
  bool drawn = false;
  if (PictureHasAlphaChannel(picture)) {
    copy = NewPictureWithAlphaChannel(width, height);
    if (copy) drawn = GraphicsDrawPicture(copy, picture, 0, 0, width, height, 0, 0, width, height);
  } else {
    // Drawing would apply the mask; take it off for the copy and put it back after.
    REALpicture mask = MyREALGetPictureMask(picture, false);
    // The reference held in mask keeps the mask alive while it is detached from the picture.
    if (mask) SetPictureMask(picture, nullptr);
    copy = MyREALNewPicture(width, height, 32);
    if (copy) drawn = GraphicsDrawPicture(copy, picture, 0, 0, width, height, 0, 0, width, height);
    // Runs whether or not a copy was made, so a failure still leaves the picture with its mask.
    // The mask is set back before the local reference is released.
    if (mask) {
      SetPictureMask(picture, mask);
      REALUnlockObject(mask);
    }
  }
  if (copy && !drawn) {
    // A blank picture is no copy: a reader would take its empty rows for the
    // picture's own.
    if (DebugLogEnabled) DebugLogPointer("DuplicatePictureWithoutMaskOrAlpha: could not draw", picture);
    REALUnlockObject(copy);
    copy = nullptr;
  }
  CopyResolution(picture, copy);
  if (DebugLogEnabled) DebugLogPointers("DuplicatePictureWithoutMaskOrAlpha:", picture, copy);
  return copy;
}

// Without a graphics object this answers false at once and does not try OwnCopy.
bool GraphicsDrawPicture(REALpicture destination, REALpicture source, int64_t dx, int64_t dy, int64_t dw,
                         int64_t dh, int64_t sx, int64_t sy, int64_t sw, int64_t sh) {
  REALgraphics graphics = PictureGraphics(destination);
  if (!graphics) return false;
  bool drawn = false;
  // The version alone picks the form. If the Double method is missing on a new host, the Integer
  // one is not tried and OwnCopy takes over.
  if (source && RealbasicVersion >= kVersionDoubleDrawPicture) {
    auto draw = reinterpret_cast<DrawPictureDoubleProc>(REALLoadObjectMethod(graphics, kDeclDrawPictureDouble));
    if (draw) {
      draw(graphics, source, static_cast<double>(dx), static_cast<double>(dy), static_cast<double>(dw),
           static_cast<double>(dh), static_cast<double>(sx), static_cast<double>(sy), static_cast<double>(sw),
           static_cast<double>(sh));
      drawn = true;
    }
  } else if (source) {
    auto draw = reinterpret_cast<DrawPictureIntegerProc>(REALLoadObjectMethod(graphics, kDeclDrawPictureInteger));
    if (draw) {
      draw(graphics, source, dx, dy, dw, dh, sx, sy, sw, sh);
      drawn = true;
    }
  }
  bool result = drawn ? true : OwnCopy(destination, source, dx, dy, dw, dh, sx, sy, sw, sh);
  REALUnlockObject(graphics);
  return result;
}

bool OwnCopy(REALpicture destination, REALpicture source, int64_t dx, int64_t dy, int64_t dw, int64_t dh,
             int64_t sx, int64_t sy, int64_t sw, int64_t sh) {
  // The row copy knows no offsets and no scaling, so it accepts origins of 0 and equal sizes only.
  // A nil source arriving from GraphicsDrawPicture ends here as well.
  if (!destination || !source || dx != 0 || dy != 0 || sx != 0 || sy != 0 || sw != dw || sh != dh) {
    if (DebugLogEnabled) DebugLog("OwnCopy: only a whole picture onto a whole picture");
    return false;
  }
  REALpictureDescription from;
  memset(&from, 0, sizeof from);
  if (!REALLockPictureDescription(source, &from, pictureGDImagePtr)) {
    if (DebugLogEnabled) DebugLog("OwnCopy: source is no libgd image");
    return false;
  }
  REALpictureDescription to;
  memset(&to, 0, sizeof to);
  // From here on the source is locked, so this failure path has to unlock it before leaving.
  if (!REALLockPictureDescription(destination, &to, pictureGDImagePtr)) {
    if (DebugLogEnabled) DebugLog("OwnCopy: destination is no libgd image");
    REALPictureClearCache(destination);
    unlockPictureDescription(source);
    return false;
  }

  bool copied = false;
  // The data pointer is cast only when the description reports a libgd image; otherwise it stays
  // null and both copy branches below are passed over.
  gdImagePtr s = from.pictureType == pictureGDImagePtr ? static_cast<gdImagePtr>(from.pictureData) : nullptr;
  gdImagePtr d = to.pictureType == pictureGDImagePtr ? static_cast<gdImagePtr>(to.pictureData) : nullptr;
  // A truecolor libgd image has tpixels and no pixels. The same image on both sides needs its own
  // branch because memcpy must not be given overlapping memory.
  if (s && s == d && !s->pixels && s->tpixels) {
    // Drawn onto itself: the rows already hold what a copy would put there.
    copied = true;
  } else if (s && d && s->sx == d->sx && s->sy == d->sy && s->sx > 0 && s->sy > 0 && !s->pixels && !d->pixels &&
             s->tpixels && d->tpixels) {
    // Every row must be there before one is touched, so a broken image changes nothing.
    bool rowsPresent = true;
    for (int r = 0; r < s->sy && rowsPresent; r++) rowsPresent = s->tpixels[r] && d->tpixels[r];
    if (rowsPresent) {
      // A truecolor pixel takes 4 bytes, so 100 pixels make 400. Widening to size_t before
      // multiplying keeps a very wide row from overflowing int. Rows are copied one by one because
      // libgd reaches them through separate pointers.
      size_t rowSize = static_cast<size_t>(s->sx) * 4;
      for (int r = 0; r < s->sy; r++) memcpy(d->tpixels[r], s->tpixels[r], rowSize);
      copied = true;
    }
  }
  if (DebugLogEnabled) DebugLogInt("OwnCopy: copied", copied ? 1 : 0);

  // Reached whether or not rows were copied, so both locks taken above are released on this path
  // too.
  unlockPictureDescription(destination);
  REALPictureClearCache(destination);
  unlockPictureDescription(source);
  return copied;
}
