// Operations on host pictures that the host offers only as properties and
// methods found by name: size, resolution, alpha channel, graphics, new
// pictures, plain copies, masks and drawing, with fallbacks for hosts that lack
// an entry.
//
// Every picture, mask or graphics object answered here carries one reference
// for the caller, who gives it back with REALUnlockObject. Nothing here raises a
// host exception: failures answer nil, false or 0.
#ifndef QKZ_PICTURE_PICTURE_HELPERS_H
#define QKZ_PICTURE_PICTURE_HELPERS_H

#include <stdint.h>

#include "PluginInterface.h"

// Host versions at which the host's picture interface changed.
const double kVersionPictureConstructor = 2011.04;  // Picture.Constructor(width, height) with alpha
const double kVersionBestRepresentation = 2016.0;   // Picture.BestRepresentation
const double kVersionDirect2D = 2016.03;            // Direct2D buffers on hosts newer than this
const double kVersionDoubleDrawPicture = 2018.02;   // Graphics.DrawPicture takes Doubles
const double kVersionMaskMethod = 2020.0;           // Picture.Mask(create) on hosts newer than this

// The declarations by which the host finds the methods (spelled as the host
// knows them).
extern const char *const kDeclPictureConstructor;
extern const char *const kDeclMaskGetter;
extern const char *const kDeclMaskSetter;
extern const char *const kDeclDrawPictureDouble;
extern const char *const kDeclDrawPictureInteger;
extern const char *const kDeclBestRepresentation;

// Properties; 0 (false, nil) for a nil picture or an unreadable property.
int64_t PictureWidth(REALpicture picture);
int64_t PictureHeight(REALpicture picture);
int64_t PictureHorizontalResolution(REALpicture picture);
int64_t PictureVerticalResolution(REALpicture picture);
void SetPictureHorizontalResolution(REALpicture picture, int64_t value);  // nothing for nil
void SetPictureVerticalResolution(REALpicture picture, int64_t value);
bool PictureHasAlphaChannel(REALpicture picture);
REALgraphics PictureGraphics(REALpicture picture);
// Gives the destination the source's resolution when both of the source's
// values are above 0; otherwise changes nothing.
void CopyResolution(REALpicture source, REALpicture destination);

// Creation. Sizes below 1 answer nil without asking the host.
REALpicture MyREALNewPicture(int64_t width, int64_t height, int32_t depth);
REALpicture NewPictureWithAlphaChannel(int64_t width, int64_t height);
// A plain copy without the mask (the picture's own mask stays in place); with
// an alpha channel when the picture has one. Keeps the resolution. Nil when no
// picture could be made or the picture could not be drawn into it.
REALpicture DuplicatePictureWithoutMaskOrAlpha(REALpicture picture);
REALpicture DuplicatePictureWithoutMaskOrAlpha(REALpicture picture, int64_t width, int64_t height);

// Masks.
REALpicture MyREALGetPictureMask(REALpicture picture, bool create);
bool SetPictureMask(REALpicture picture, REALpicture mask);  // nil mask removes it; false only for a nil picture

// Drawing the source's rectangle (sx, sy, sw, sh) into the destination's
// (dx, dy, dw, dh) through the destination's graphics object, falling back to
// OwnCopy when the host's method is missing or there is no source.
bool GraphicsDrawPicture(REALpicture destination, REALpicture source, int64_t dx, int64_t dy, int64_t dw,
                         int64_t dh, int64_t sx, int64_t sy, int64_t sw, int64_t sh);
// A direct row copy between two truecolor libgd images of the same size; only
// a whole picture onto a whole picture.
bool OwnCopy(REALpicture destination, REALpicture source, int64_t dx, int64_t dy, int64_t dw, int64_t dh,
             int64_t sx, int64_t sy, int64_t sw, int64_t sh);

#endif
