// The program's view of the host's pictures (the picture methods of Host.h):
// making pictures in a chosen representation and reading and writing their
// pixels, masks, locks and cache clears. Misuse throws HostError.
#include <string>

#include "PictureObjects.h"
#include "PictureRows.h"

namespace qkzhost {

namespace {

// Answers a reference into the object's own instance data, so it stays valid only while someone
// holds the picture. An object that is not a picture throws here, before the state is touched.
impl::PictureState &Checked(REALobject picture) {
  impl::PictureState *s = impl::PictureOf(picture);
  if (!s) throw HostError("not a picture");
  return *s;
}

// The picture check comes first because the bounds are read from its state. In a picture of 4 x 3,
// x may be 0 to 3 and y 0 to 2; x = 4 throws.
impl::PictureState &CheckedPixel(REALobject picture, int32_t x, int32_t y) {
  impl::PictureState &s = Checked(picture);
  if (x < 0 || y < 0 || x >= s.store.width || y >= s.store.height)
    throw HostError("pixel " + std::to_string(x) + ", " + std::to_string(y) + " lies outside the picture of " +
                    std::to_string(s.store.width) + " x " + std::to_string(s.store.height));
  return s;
}

impl::PictureState &CheckedRow(REALobject picture, int32_t y) {
  impl::PictureState &s = Checked(picture);
  if (y < 0 || y >= s.store.height)
    throw HostError("row " + std::to_string(y) + " lies outside the picture of " + std::to_string(s.store.width) +
                    " x " + std::to_string(s.store.height));
  return s;
}

}  // namespace

namespace {

// Both newPicture methods come through here. `written` is the caller's promise to write every row
// before the picture is read, and it allows the first fill to be skipped.
ObjectRef NewProgramPicture(const HostConfig &config, int32_t width, int32_t height, const PictureOptions &options,
                            bool written) {
  if (width < 1 || height < 1) throw HostError("a picture needs a width and a height of at least 1");
  impl::PictureFormat format = impl::ProgramPictureFormat(config, options);
  // The promise alone is not enough: where WriteRowRGB does not cover the whole row in this
  // format, the parts it leaves alone would stay undefined, so such a picture is filled first.
  ObjectRef picture = ObjectRef::adopt(written && impl::WriteRowRGBCoversRow(format)
                                           ? impl::MakeUnfilledPicture(width, height, format)
                                           : impl::MakePicture(width, height, format));
  if (!picture)
    throw HostError("cannot make a picture of " + std::to_string(width) + " x " + std::to_string(height));
  impl::PictureState &s = Checked(picture);
  // The type is set afterwards, as the making functions take only a format. It decides later
  // whether the picture can have a Graphics and whether BestRepresentation answers a copy.
  s.type = options.type;
  // Any resolution, even one the Resolution properties refuse: a program may
  // want to see what the plug-in makes of a picture with a bad one.
  s.horizontalResolution = options.horizontalResolution;
  s.verticalResolution = options.verticalResolution;
  return picture;
}

}  // namespace

ObjectRef Host::newPicture(int32_t width, int32_t height, const PictureOptions &options) {
  return NewProgramPicture(config(), width, height, options, false);
}

ObjectRef Host::newPicture(int32_t width, int32_t height, const PictureOptions &options,
                           const std::function<void(int32_t y, uint8_t *rgb)> &rowRGB) {
  // Making the picture first also checks the width, so a negative one throws before it is cast to
  // size_t below.
  ObjectRef picture = NewProgramPicture(config(), width, height, options, true);
  // One buffer serves all rows, so a callback that leaves bytes unwritten repeats those of the row
  // before. The cast comes before the multiplication because a width of 1,000,000,000 times 3
  // would overflow int32_t.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
  impl::PictureState &s = Checked(picture);
  for (int32_t y = 0; y < height; ++y) {
    rowRGB(y, rgb.data());
    impl::WriteRowRGB(s.store, y, rgb.data());
  }
  return picture;
}

PictureBackend Host::pictureBackend(REALobject picture) const { return Checked(picture).store.format.backend; }
int32_t Host::pictureWidth(REALobject picture) const { return Checked(picture).store.width; }
int32_t Host::pictureHeight(REALobject picture) const { return Checked(picture).store.height; }

uint32_t Host::pixel(REALobject picture, int32_t x, int32_t y) const {
  return impl::GetPixel(CheckedPixel(picture, x, y).store, x, y);
}

void Host::setPixel(REALobject picture, int32_t x, int32_t y, uint32_t argb) {
  impl::SetPixel(CheckedPixel(picture, x, y).store, x, y, argb);
}

// Only y is checked: in this and the other row methods the caller's buffer must hold a whole row,
// which for RGB is three bytes a pixel.
void Host::readRow(REALobject picture, int32_t y, uint32_t *argb) const {
  impl::ReadRow(CheckedRow(picture, y).store, y, argb);
}

void Host::writeRow(REALobject picture, int32_t y, const uint32_t *argb) {
  impl::WriteRow(CheckedRow(picture, y).store, y, argb);
}

void Host::readRowRGB(REALobject picture, int32_t y, uint8_t *rgb) const {
  impl::ReadRowRGB(CheckedRow(picture, y).store, y, rgb);
}

void Host::writeRowRGB(REALobject picture, int32_t y, const uint8_t *rgb) {
  impl::WriteRowRGB(CheckedRow(picture, y).store, y, rgb);
}

void Host::fill(REALobject picture, uint32_t argb) { impl::FillStore(Checked(picture).store, argb); }

ObjectRef Host::mask(REALobject picture) const {
  // Called only for its exception: MaskOf answers nil for a wrong object as well as for a picture
  // without a mask, and the two must stay distinct here.
  Checked(picture);
  return ObjectRef::adopt(impl::MaskOf(picture, false));
}

// Turns each refusal into a HostError, where PictureMaskSetter raises a pending exception from the
// same results. A nil mask takes the mask away, even from a picture with an alpha channel, where
// there is none to remove.
void Host::setMask(REALobject picture, REALobject mask) {
  switch (impl::SetMaskOf(picture, mask)) {
    case impl::MaskChange::Done: return;
    case impl::MaskChange::NotAPicture: throw HostError("not a picture");
    case impl::MaskChange::HasAlphaChannel: throw HostError("a picture with an alpha channel has no mask");
    case impl::MaskChange::ItsOwnMask: throw HostError("a picture cannot be its own mask");
    case impl::MaskChange::MaskNotAPicture: throw HostError("a mask must be a picture");
  }
}

bool Host::isPictureLocked(REALobject picture) const { return Checked(picture).locks > 0; }
int64_t Host::pictureCacheClears(REALobject picture) const { return Checked(picture).cacheClears; }

}  // namespace qkzhost
