// The picture entry points the lookup function answers. Each checks that the
// object it is given is a live picture of the active host before touching it,
// and none lets a C++ exception reach the plug-in.
#include <cstring>

#include "PictureObjects.h"

namespace qkzhost {
namespace impl {

namespace {

// Whether a picture of this type has a pixel buffer of its own to describe: an
// image set keeps its bitmaps as pictures of their own, and a vector picture
// is drawn, never stored.
bool Describable(int32_t type) { return type != kPictureTypeImageSet && type != kPictureTypeVector; }

// Hands out the picture's one representation, when that is the type asked
// for; the pixels stay where they are until the matching unlock.
RBBoolean EpLockPictureDescription(REALpicture picture, REALpictureDescription *description, uint32_t type) {
  return NoThrow<RBBoolean>(false, [&] {
    if (!ObjectExistsOrNil(picture, "REALLockPictureDescription")) return false;
    PictureState *s = PictureOf(picture);
    if (!s || !description || !Describable(s->type) || !s->store.made()) return false;
    if (DescriptionType(s->store.format.backend) != type) return false;
    void *data = DescriptionData(s->store);
    if (!data) return false;
    std::memset(description, 0, sizeof *description);
    description->pictureType = type;
    description->pictureData = data;
    description->width = s->store.width;
    description->height = s->store.height;
    description->depth = DescriptionDepth(s->store);
    description->transparent = s->store.format.alpha ? 1 : 0;
    s->locks++;
    return true;
  });
}

// An unlock without a lock is not carried over to the next lock; it is noted,
// since the caller has lost count of what it holds.
void EpUnlockPictureDescription(REALpicture picture) {
  NoThrow(0, [&] {
    if (!ObjectExistsOrNil(picture, "unlockPictureDescription")) return 0;
    PictureState *s = PictureOf(picture);
    if (!s) return 0;
    if (s->locks > 0) s->locks--;
    else NoteMisuse("unlockPictureDescription of a picture whose description is not locked");
    return 0;
  });
}

// newPicture (width, height, depth): a picture without an alpha channel in the
// host's representation for new pictures; depth chooses the bits of a Win32
// bitmap (32 for anything but 16 and 24).
REALpicture EpNewPicture(int32_t width, int32_t height, int32_t depth) {
  return NoThrow<REALpicture>(nullptr, [&] { return MakePicture(width, height, NewPictureFormat(false, depth)); });
}

REALpicture EpGetPictureMask(REALpicture picture, RBBoolean create) {
  return NoThrow<REALpicture>(nullptr, [&]() -> REALpicture {
    if (!ObjectExistsOrNil(picture, "REALGetPictureMask")) return nullptr;
    return MaskOf(picture, create);
  });
}

// Nothing that is not a picture has a picture type: -1.
int32_t EpPictureGetType(REALpicture picture) {
  if (!NoThrow(false, [&] { return ObjectExistsOrNil(picture, "PluginPictureGetType"); })) return -1;
  PictureState *s = PictureOf(picture);
  return s ? s->type : -1;
}

void EpPictureClearCache(REALpicture picture) {
  if (!NoThrow(false, [&] { return ObjectExistsOrNil(picture, "REALPictureClearCache"); })) return;
  if (PictureState *s = PictureOf(picture)) s->cacheClears++;
}

template <class Proc>
void *Checked(Proc function) {
  return reinterpret_cast<void *>(function);
}
#define QKZ_ENTRY(name, fn) {#name, Checked<name##Proc>(&fn)}

}  // namespace

void *PictureEntryPoint(const char *name) {
  if (!name) return nullptr;
  struct Entry {
    const char *name;
    void *function;
  };
  // Each function must have exactly the signature of PluginInterface.h for
  // its name: the plug-in casts what the lookup answers to that type.
  static const Entry kEntries[] = {
      QKZ_ENTRY(REALLockPictureDescription, EpLockPictureDescription),
      QKZ_ENTRY(unlockPictureDescription, EpUnlockPictureDescription),
      QKZ_ENTRY(newPicture, EpNewPicture),
      QKZ_ENTRY(REALGetPictureMask, EpGetPictureMask),
      QKZ_ENTRY(PluginPictureGetType, EpPictureGetType),
      QKZ_ENTRY(REALPictureClearCache, EpPictureClearCache),
  };
  for (const Entry &e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.function;
  return nullptr;
}
#undef QKZ_ENTRY

}  // namespace impl
}  // namespace qkzhost
