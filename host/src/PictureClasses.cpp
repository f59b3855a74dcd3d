// The host's built-in classes Picture and Graphics, with the properties and
// methods the plug-in finds by name and by declaration.
#include <cstdint>
#include <new>

#include "PictureObjects.h"

namespace qkzhost {
namespace impl {

namespace {

const char *const kPictureClass = "Picture";
const char *const kGraphicsClass = "Graphics";

// The address of this function is also the identity of the class: PictureOf recognises a picture
// by it. Registering a different init for Picture would make PictureOf refuse every picture.
void InitPicture(REALobject self) { new (BuiltinData(self)) PictureState(); }

void FinalizePicture(REALobject self) {
  PictureState *p = Data<PictureState>(self);
  // Whoever still holds the description holds addresses of pixels freed here.
  if (p->locks > 0) NoteMisuse("a picture went away while its description was locked");
  // The store and the mask are released while the state still exists. The destructor is then
  // called by hand, because the state was made with placement new and the host frees only the raw
  // memory.
  FreeStore(p->store);
  UnlockObject(p->mask);
  p->~PictureState();
}

void InitGraphics(REALobject self) { new (BuiltinData(self)) GraphicsState(); }

void FinalizeGraphics(REALobject self) {
  GraphicsState *g = Data<GraphicsState>(self);
  // Gives back the reference NewGraphics took, which may be the last one and so finalize the
  // picture too.
  UnlockObject(g->picture);
  g->~GraphicsState();
}

// -- Picture properties -------------------------------------------------------------

BuiltinProperty IntegerGetter(const char *name, RBInteger (*read)(const PictureState &)) {
  // The setter stays empty, which makes the property read-only. The getter writes through `value`
  // only once self has proved to be a picture.
  BuiltinProperty p{name, ValueKind::Integer, nullptr, nullptr};
  p.get = [read](REALobject self, void *value) {
    const PictureState *s = PictureOf(self);
    if (!s) return false;
    *static_cast<RBInteger *>(value) = read(*s);
    return true;
  };
  return p;
}

// The pointer to member lets one pair of lambdas serve both resolutions. It is captured by value
// because the lambdas outlive this call.
BuiltinProperty Resolution(const char *name, int64_t PictureState::*field) {
  BuiltinProperty p{name, ValueKind::Integer, nullptr, nullptr};
  p.get = [field](REALobject self, void *value) {
    const PictureState *s = PictureOf(self);
    if (!s) return false;
    *static_cast<RBInteger *>(value) = s->*field;
    return true;
  };
  p.set = [field](REALobject self, const void *value) {
    PictureState *s = PictureOf(self);
    RBInteger v = *static_cast<const RBInteger *>(value);
    // Zero is accepted and -1 refused; a refused value leaves the field as it was.
    if (!s || v < 0) return false;  // a resolution is never negative
    s->*field = v;
    return true;
  };
  return p;
}

// A new Graphics drawing into the picture; nil for a picture that cannot be
// drawn into (no pixels yet, an image set or an immutable bitmap).
REALobject NewGraphics(REALobject picture) {
  PictureState *s = PictureOf(picture);
  if (!s || !s->store.made()) return nullptr;
  if (s->type == kPictureTypeImageSet || s->type == kPictureTypeImmutableBitmap) return nullptr;
  REALobject g = NewObject(kGraphicsClass, false);
  if (!g) return nullptr;
  // The Graphics keeps its picture alive for as long as it exists itself. Locking only after the
  // object was made means that the early returns have nothing to undo.
  LockObject(picture);
  Data<GraphicsState>(g)->picture = picture;
  return g;
}

// -- Picture methods (called by the plug-in: they must not throw) -------------------

// "Constructor(width as integer, height as integer)": a picture with an alpha
// channel, transparent, in the host's representation for new pictures.
void PictureConstructor(REALobject self, RBInteger width, RBInteger height) {
  // NoThrow hands back a value, so the lambda returns a 0 that nobody reads.
  NoThrow(0, [&] {
    PictureState *s = PictureOf(self);
    if (!s) return 0;
    // The range is checked before the casts to int32_t below. With a 64-bit RBInteger, 4294967297
    // would otherwise narrow to 1 and pass as a valid width.
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) {
      // Raising only makes the exception pending and control comes back, so each refusal needs its
      // own return.
      RaiseException("OutOfBoundsException", "A picture needs a width and a height of at least 1.");
      return 0;
    }
    // The plug-in can call this on a picture that already has pixels. Replacing the store during a
    // lock would leave the holder of the description with addresses of the old pixels.
    if (s->locks > 0) {
      RaiseException("UnsupportedOperationException", "The picture's pixels are in use.");
      return 0;
    }
    PictureFormat format = NewPictureFormat(true, 32);
    if (!MakeStore(s->store, format, static_cast<int32_t>(width), static_cast<int32_t>(height), BlankColour(true)))
      RaiseException("OutOfMemoryException", "Not enough memory for the picture.");
    return 0;
  });
}

REALobject PictureMaskGetter(REALobject self, RBBoolean create) {
  return NoThrow<REALobject>(nullptr, [&] { return MaskOf(self, create); });
}

void PictureMaskSetter(REALobject self, REALobject mask) {
  NoThrow(0, [&] {
    // Done and a self that is no picture both end quietly; the other results become pending
    // exceptions for the program.
    switch (SetMaskOf(self, mask)) {
      case MaskChange::Done:
      case MaskChange::NotAPicture: break;
      case MaskChange::HasAlphaChannel:
        RaiseException("UnsupportedOperationException", "A picture with an alpha channel has no mask.");
        break;
      case MaskChange::ItsOwnMask:
        RaiseException("UnsupportedOperationException", "A picture cannot be its own mask.");
        break;
      case MaskChange::MaskNotAPicture:
        RaiseException("IllegalCastException", "A mask must be a picture.");
        break;
    }
    return 0;
  });
}

// "BestRepresentation(...)": the bitmap that best fits the size asked for. A
// plain bitmap is its own; an image set or immutable bitmap answers a new
// mutable bitmap with its pixels, which only the caller holds.
REALobject PictureBestRepresentation(REALobject self, RBInteger, RBInteger, double) {
  return NoThrow<REALobject>(nullptr, [&]() -> REALobject {
    PictureState *s = PictureOf(self);
    if (!s || !s->store.made()) return nullptr;
    // The size and scale asked for are not used: the answer has the picture's own size. Returning
    // self needs a lock, so that the caller can release the result in the same way whether it is
    // self or a copy.
    if (s->type != kPictureTypeImageSet && s->type != kPictureTypeImmutableBitmap) {
      LockObject(self);
      return self;
    }
    // The copy does not take over the type. With it, NewGraphics would refuse the copy just as it
    // refuses the source.
    REALobject copy = MakePicture(s->store.width, s->store.height, s->store.format);
    PictureState *c = PictureOf(copy);
    if (!c) return nullptr;
    for (int32_t y = 0; y < s->store.height; y++)
      for (int32_t x = 0; x < s->store.width; x++) SetPixel(c->store, x, y, GetPixel(s->store, x, y));
    c->horizontalResolution = s->horizontalResolution;
    c->verticalResolution = s->verticalResolution;
    return copy;
  });
}

// No default constructor is given, so an object made by name alone has a state but no pixels until
// "Constructor(...)" runs. That is why other functions test store.made() first.
void DefinePicture(Host::Impl &host) {
  BuiltinClass c;
  c.name = kPictureClass;
  c.instanceSize = sizeof(PictureState);
  c.init = &InitPicture;
  c.finalize = &FinalizePicture;
  c.properties.push_back(IntegerGetter("Width", [](const PictureState &s) -> RBInteger { return s.store.width; }));
  c.properties.push_back(IntegerGetter("Height", [](const PictureState &s) -> RBInteger { return s.store.height; }));
  c.properties.push_back(Resolution("HorizontalResolution", &PictureState::horizontalResolution));
  c.properties.push_back(Resolution("VerticalResolution", &PictureState::verticalResolution));
  BuiltinProperty alpha{"HasAlphaChannel", ValueKind::Boolean, nullptr, nullptr};
  alpha.get = [](REALobject self, void *value) {
    const PictureState *s = PictureOf(self);
    if (!s) return false;
    *static_cast<bool *>(value) = s->store.format.alpha;
    return true;
  };
  c.properties.push_back(std::move(alpha));
  BuiltinProperty graphics{"Graphics", ValueKind::Object, nullptr, nullptr};
  // Each read makes a new Graphics, whose one reference belongs to the caller. A picture that
  // cannot be drawn into gives nil with the answer true, so the read itself is not refused.
  graphics.get = [](REALobject self, void *value) {
    *static_cast<REALobject *>(value) = NoThrow<REALobject>(nullptr, [self] { return NewGraphics(self); });
    return true;
  };
  c.properties.push_back(std::move(graphics));
  // Pictures with an alpha channel, and so this constructor, came with 2011.04;
  // image sets and their BestRepresentation with 2016.0.
  c.methods.push_back({"Constructor(width as integer, height as integer)", reinterpret_cast<void *>(&PictureConstructor),
                       2011.04});
  // Getter and setter share the name and differ by declaration; the assigned picture arrives as
  // the parameter after the object.
  c.methods.push_back({"Mask(create As Boolean = True) As Picture", reinterpret_cast<void *>(&PictureMaskGetter)});
  c.methods.push_back({"Mask(assigns newMask As Picture)", reinterpret_cast<void *>(&PictureMaskSetter)});
  c.methods.push_back({"BestRepresentation(width As Integer, height As Integer, scale As Double) As Picture",
                       reinterpret_cast<void *>(&PictureBestRepresentation), 2016.0});
  DefineBuiltinClass(host, std::move(c));
}

// -- Graphics -------------------------------------------------------------------------

void Draw(REALobject self, REALobject image, double x, double y, double w, double h, double sx, double sy, double sw,
          double sh) {
  NoThrow(0, [&] {
    // Without this test another class's instance data would be read as a GraphicsState. A wrong
    // self is ignored without an exception, while a nil image and an image of another class each
    // raise their own.
    if (!IsBuiltinInstance(self, &InitGraphics)) return 0;
    if (!image) {
      RaiseException("NilObjectException", "DrawPicture needs a picture to draw.");
      return 0;
    }
    if (!PictureOf(image)) {
      RaiseException("IllegalCastException", "DrawPicture draws a picture.");
      return 0;
    }
    DrawPictureInto(Data<GraphicsState>(self)->picture, image, x, y, w, h, sx, sy, sw, sh);
    return 0;
  });
}

// Double and integer arguments travel in different registers on common 64-bit platforms, so each
// declaration needs a C function with exactly its parameter types.
void DrawPictureDouble(REALobject self, REALobject image, double x, double y, double w, double h, double sx,
                       double sy, double sw, double sh) {
  Draw(self, image, x, y, w, h, sx, sy, sw, sh);
}

void DrawPictureInteger(REALobject self, REALobject image, RBInteger x, RBInteger y, RBInteger w, RBInteger h,
                        RBInteger sx, RBInteger sy, RBInteger sw, RBInteger sh) {
  // The declared default of -10000 becomes -10000.0, so the drawing code gets the same value by
  // either entry.
  auto d = [](RBInteger v) { return static_cast<double>(v); };
  Draw(self, image, d(x), d(y), d(w), d(h), d(sx), d(sy), d(sw), d(sh));
}

void DefineGraphics(Host::Impl &host) {
  BuiltinClass c;
  c.name = kGraphicsClass;
  c.instanceSize = sizeof(GraphicsState);
  c.init = &InitGraphics;
  c.finalize = &FinalizeGraphics;
  c.methods.push_back({"DrawPicture(Image as Picture, x as Double, y as Double, w as Double, h as Double, sx as "
                       "Double = 0, sy as Double = 0, sw as Double = -10000, sh as Double = -10000)",
                       reinterpret_cast<void *>(&DrawPictureDouble)});
  c.methods.push_back({"DrawPicture(Image as Picture, x as Integer, y as Integer, w as Integer, h as Integer, sx as "
                       "Integer = 0, sy as Integer = 0, sw as Integer = -10000, sh as Integer = -10000)",
                       reinterpret_cast<void *>(&DrawPictureInteger)});
  DefineBuiltinClass(host, std::move(c));
}

}  // namespace

// The gate for every access to picture state: callers test for null instead of casting, since the
// instance data of another class has a different layout.
PictureState *PictureOf(REALobject object) {
  return IsBuiltinInstance(object, &InitPicture) ? Data<PictureState>(object) : nullptr;
}

namespace {

REALobject NewPictureObject(int32_t width, int32_t height, const PictureFormat &format, bool blank) {
  if (width < 1 || height < 1) return nullptr;
  REALobject picture = NewObject(kPictureClass, false);
  // init has already run here, so when the store cannot be made, UnlockObject finalizes the object
  // normally. FreeStore must therefore accept a store that was never made.
  PictureState *s = PictureOf(picture);
  if (!s) return nullptr;
  const bool made = blank ? MakeStore(s->store, format, width, height, BlankColour(format.alpha))
                          : MakeUnfilledStore(s->store, format, width, height);
  if (!made) {
    UnlockObject(picture);
    return nullptr;
  }
  return picture;
}

}  // namespace

REALobject MakePicture(int32_t width, int32_t height, const PictureFormat &format) {
  return NewPictureObject(width, height, format, true);
}

// Whoever calls this must write every pixel before the picture is read, as newPicture does with
// its row callback.
REALobject MakeUnfilledPicture(int32_t width, int32_t height, const PictureFormat &format) {
  return NewPictureObject(width, height, format, false);
}

// The caller gets a reference besides the one the picture holds: a mask just created has a count
// of 2, and 1 after the caller releases it.
REALobject MaskOf(REALobject picture, bool create) {
  PictureState *s = PictureOf(picture);
  if (!s || !s->store.made() || s->store.format.alpha) return nullptr;
  if (!s->mask && create) {
    // Pictures with an alpha channel have returned above, so the copied format gives a mask of the
    // same size without alpha.
    PictureFormat format = s->store.format;
    format.gdPalette = false;
    s->mask = MakePicture(s->store.width, s->store.height, format);
    // If the mask could not be made, the field stays nil: nothing is filled, nil is answered and a
    // later call tries again.
    if (PictureState *m = PictureOf(s->mask)) FillStore(m->store, 0xFF000000u);
  }
  LockObject(s->mask);
  return s->mask;
}

// All checks come before the first change, so a refusal leaves the old mask in place. Nil passes
// them all and clears the mask.
MaskChange SetMaskOf(REALobject picture, REALobject mask) {
  PictureState *s = PictureOf(picture);
  if (!s) return MaskChange::NotAPicture;
  if (mask && !PictureOf(mask)) return MaskChange::MaskNotAPicture;
  if (mask == picture) return MaskChange::ItsOwnMask;
  if (mask && s->store.format.alpha) return MaskChange::HasAlphaChannel;
  // The new mask is locked before the old one is released. Setting the same mask again while the
  // picture holds its only reference would otherwise drop the count from 1 to 0 and destroy it.
  LockObject(mask);
  REALobject old = s->mask;
  s->mask = mask;
  UnlockObject(old);
  return MaskChange::Done;
}

// Neither class names a super class, so the order of the two calls is free.
void RegisterPictureClasses(Host::Impl &host) {
  DefinePicture(host);
  DefineGraphics(host);
}

}  // namespace impl
}  // namespace qkzhost
