// The picture entry points the lookup function answers. Each checks that the
// object it is given is a live picture of the active host before touching it,
// and none lets a C++ exception reach the plug-in.
#include <cstring>

#include "PictureObjects.h"

namespace qkzhost {
namespace impl {

namespace {

// Hands out the picture's one representation, when that is the type asked
// for; the pixels stay where they are until the matching unlock.
RBBoolean EpLockPictureDescription(REALpicture picture, REALpictureDescription *description, uint32_t type) {
  return NoThrow<RBBoolean>(false, [&] {
    PictureState *s = PictureOf(picture);
    if (!s || !description || !s->lockable || !s->store.made()) return false;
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

void EpUnlockPictureDescription(REALpicture picture) {
  NoThrow(0, [&] {
    PictureState *s = PictureOf(picture);
    if (s && s->locks > 0) s->locks--;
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
  return NoThrow<REALpicture>(nullptr, [&] { return MaskOf(picture, create); });
}

// Nothing that is not a picture has a picture type: -1.
int32_t EpPictureGetType(REALpicture picture) {
  PictureState *s = PictureOf(picture);
  return s ? s->type : -1;
}

void EpPictureClearCache(REALpicture picture) {
  if (PictureState *s = PictureOf(picture)) s->cacheClears++;
}

}  // namespace

void *PictureEntryPoint(const char *name) {
  if (!name) return nullptr;
  struct Entry {
    const char *name;
    void *function;
  };
  static const Entry kEntries[] = {
      {"REALLockPictureDescription", reinterpret_cast<void *>(&EpLockPictureDescription)},
      {"unlockPictureDescription", reinterpret_cast<void *>(&EpUnlockPictureDescription)},
      {"newPicture", reinterpret_cast<void *>(&EpNewPicture)},
      {"REALGetPictureMask", reinterpret_cast<void *>(&EpGetPictureMask)},
      {"PluginPictureGetType", reinterpret_cast<void *>(&EpPictureGetType)},
      {"REALPictureClearCache", reinterpret_cast<void *>(&EpPictureClearCache)},
  };
  for (const Entry &e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.function;
  return nullptr;
}

}  // namespace impl
}  // namespace qkzhost
