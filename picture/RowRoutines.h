// The conversions between the codec's sample rows and the rows of a host
// picture, one routine for each layout and sample format. An operation picks
// its routine once, when the picture is open and the codec's output is known,
// and calls it for every row: the loops inside test nothing per pixel.
#ifndef QKZ_PICTURE_ROW_ROUTINES_H
#define QKZ_PICTURE_ROW_ROUTINES_H

#include <stdint.h>

// `width` codec pixels of `components` samples each (gray, RGB, or CMYK as the
// codec delivers Adobe files, inverted) into one picture row of its layout,
// opaque.
typedef void (*SamplesToPictureRow)(const uint8_t *samples, int64_t width, uint8_t *row);
// `width` pixels of a picture row into RGB samples, or gray ones weighted
// (red + 2 green + blue) / 4.
typedef void (*PictureRowToSamples)(const uint8_t *row, int64_t width, uint8_t *samples);

// Null for a layout or component count that has no conversion.
SamplesToPictureRow ChooseSamplesToPictureRow(uint32_t layout, int components);
PictureRowToSamples ChoosePictureRowToSamples(uint32_t layout, bool gray);

#endif
