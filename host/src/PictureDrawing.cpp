// Drawing one picture into another, as Graphics.DrawPicture does: the source
// rectangle is scaled into the destination rectangle by nearest-neighbour
// sampling (each destination pixel takes the source pixel under its centre),
// then laid over the destination with the source's alpha and mask.
#include <cmath>
#include <cstdint>
#include <vector>

#include "PictureObjects.h"

namespace qkzhost {
namespace impl {

namespace {

// The default of the declarations' sw and sh: up to the source's edge.
constexpr double kToTheEdge = -10000;

uint32_t Channel(uint32_t v, int shift) { return (v >> shift) & 0xFF; }

// Lays colour `s` with coverage `a` (0 to 255) over `d`.
uint32_t Over(uint32_t d, uint32_t s, uint32_t a, bool destinationAlpha) {
  if (a == 255) return s | 0xFF000000u;
  if (!destinationAlpha) {
    uint32_t out = 0xFF000000u;
    for (int shift : {16, 8, 0})
      out |= ((Channel(s, shift) * a + Channel(d, shift) * (255 - a) + 127) / 255) << shift;
    return out;
  }
  // Straight alpha over straight alpha; weights in units of 1/(255*255).
  uint32_t da = d >> 24;
  uint32_t sourceWeight = a * 255, destinationWeight = da * (255 - a);
  uint32_t total = sourceWeight + destinationWeight;
  if (total == 0) return 0;
  uint32_t out = ((total + 127) / 255) << 24;
  for (int shift : {16, 8, 0})
    out |= ((Channel(s, shift) * sourceWeight + Channel(d, shift) * destinationWeight + total / 2) / total) << shift;
  return out;
}

// The coverage a mask pixel gives: black shows the picture, white hides it.
uint32_t MaskCoverage(uint32_t m) { return 255 - (Channel(m, 16) + Channel(m, 8) + Channel(m, 0) + 1) / 3; }

bool Finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// The destination pixels [first, last) whose centres lie in [start, start + length).
void Span(double start, double length, int32_t size, int64_t &first, int64_t &last) {
  double lo = std::ceil(start - 0.5), hi = std::ceil(start + length - 0.5);
  first = static_cast<int64_t>(std::fmax(0.0, std::fmin(lo, static_cast<double>(size))));
  last = static_cast<int64_t>(std::fmax(0.0, std::fmin(hi, static_cast<double>(size))));
}

}  // namespace

void DrawPictureInto(REALobject destination, REALobject source, double dx, double dy, double dw, double dh, double sx,
                     double sy, double sw, double sh) {
  PictureState *d = PictureOf(destination);
  PictureState *s = PictureOf(source);
  if (!d || !s || !d->store.made() || !s->store.made()) return;
  const PixelStore &src = s->store;
  if (sw == kToTheEdge) sw = src.width - sx;
  if (sh == kToTheEdge) sh = src.height - sy;
  if (!Finite({dx, dy, dw, dh, sx, sy, sw, sh}) || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;

  // Drawing a picture into itself reads what it held before the drawing.
  std::vector<uint32_t> snapshot;
  if (destination == source) {
    snapshot.resize(static_cast<size_t>(src.width) * src.height);
    for (int32_t y = 0; y < src.height; y++)
      for (int32_t x = 0; x < src.width; x++) snapshot[static_cast<size_t>(y) * src.width + x] = GetPixel(src, x, y);
  }
  auto sourcePixel = [&](int32_t x, int32_t y) {
    return snapshot.empty() ? GetPixel(src, x, y) : snapshot[static_cast<size_t>(y) * src.width + x];
  };
  const PictureState *mask = s->store.format.alpha ? nullptr : PictureOf(s->mask);
  if (mask && !mask->store.made()) mask = nullptr;
  const bool destinationAlpha = d->store.format.alpha;

  int64_t x0, x1, y0, y1;
  Span(dx, dw, d->store.width, x0, x1);
  Span(dy, dh, d->store.height, y0, y1);
  // The source column (and mask column) under each destination column, the
  // same on every row: -1 where the column falls outside the source.
  std::vector<int32_t> sourceColumn(static_cast<size_t>(x1 - x0), -1), maskColumn(sourceColumn.size(), 0);
  for (int64_t px = x0; px < x1; px++) {
    double u = std::floor(sx + (static_cast<double>(px) + 0.5 - dx) * sw / dw);
    if (u < 0 || u >= src.width) continue;
    int32_t sxi = static_cast<int32_t>(u);
    sourceColumn[static_cast<size_t>(px - x0)] = sxi;
    if (mask)
      maskColumn[static_cast<size_t>(px - x0)] =
          static_cast<int32_t>(static_cast<int64_t>(sxi) * mask->store.width / src.width);
  }
  for (int64_t py = y0; py < y1; py++) {
    double v = std::floor(sy + (static_cast<double>(py) + 0.5 - dy) * sh / dh);
    if (v < 0 || v >= src.height) continue;
    int32_t syi = static_cast<int32_t>(v);
    int32_t my = mask ? static_cast<int32_t>(static_cast<int64_t>(syi) * mask->store.height / src.height) : 0;
    int32_t ty = static_cast<int32_t>(py);
    for (int64_t px = x0; px < x1; px++) {
      int32_t sxi = sourceColumn[static_cast<size_t>(px - x0)];
      if (sxi < 0) continue;
      uint32_t colour = sourcePixel(sxi, syi);
      uint32_t coverage = colour >> 24;
      if (mask) {
        int32_t mx = maskColumn[static_cast<size_t>(px - x0)];
        coverage = coverage * MaskCoverage(GetPixel(mask->store, mx, my)) / 255;
      }
      if (coverage == 0) continue;
      int32_t tx = static_cast<int32_t>(px);
      uint32_t under = coverage == 255 ? 0 : GetPixel(d->store, tx, ty);
      SetPixel(d->store, tx, ty, Over(under, colour, coverage, destinationAlpha));
    }
  }
}

}  // namespace impl
}  // namespace qkzhost
