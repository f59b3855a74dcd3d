// Writes the pictures the whole-process comparison works on, as a binary PPM
// on standard output. The photo-like one has smooth lighting, a few
// soft-edged shapes and fine grain, so that the codec meets what a camera
// gives it rather than flat colour (which compresses and decodes unusually
// fast). The plasma is fractal noise, detail at every scale down to two
// pixels: far more coefficients survive quantisation, so Huffman coding
// weighs more than in a photo.
//
//   qkz_make_photo WIDTH HEIGHT [photo|plasma] > picture.ppm
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A value in [0, 1) for a lattice point of one octave and channel.
double LatticeValue(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ salt * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return (h & 0xFFFFFF) / 16777216.0;
}

// Octaves of smoothly interpolated lattice noise, from a quarter of the
// picture down to two pixels, each half the weight of the one before.
double Plasma(long x, long y, long size, uint32_t channel) {
  double sum = 0, weight = 0.5, total = 0;
  for (long cell = size / 4; cell >= 2; cell /= 2, weight *= 0.75) {
    const uint32_t cx = static_cast<uint32_t>(x / cell), cy = static_cast<uint32_t>(y / cell);
    double fx = static_cast<double>(x % cell) / cell, fy = static_cast<double>(y % cell) / cell;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const uint32_t salt = static_cast<uint32_t>(cell) * 4 + channel;
    const double top = LatticeValue(cx, cy, salt) * (1 - fx) + LatticeValue(cx + 1, cy, salt) * fx;
    const double bottom = LatticeValue(cx, cy + 1, salt) * (1 - fx) + LatticeValue(cx + 1, cy + 1, salt) * fx;
    sum += weight * (top * (1 - fy) + bottom * fy);
    total += weight;
  }
  return total > 0 ? sum / total : 0.5;
}

int WritePlasma(long width, long height) {
  std::printf("P6\n%ld %ld\n255\n", width, height);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  const long size = width > height ? width : height;
  for (long y = 0; y < height; ++y) {
    for (long x = 0; x < width; ++x) {
      for (uint32_t c = 0; c < 3; ++c) {
        // Stretched around the middle, so the colours fill the range.
        const double v = 0.5 + (Plasma(x, y, size, c) - 0.5) * 2.6;
        const int value = static_cast<int>(v * 255.0);
        row[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
    if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const bool plasma = argc == 4 && std::string(argv[3]) == "plasma";
  if ((argc != 3 && argc != 4) || (argc == 4 && !plasma && std::string(argv[3]) != "photo")) {
    std::fprintf(stderr, "usage: qkz_make_photo WIDTH HEIGHT [photo|plasma] > picture.ppm\n");
    return 2;
  }
  const long width = std::strtol(argv[1], nullptr, 10), height = std::strtol(argv[2], nullptr, 10);
  if (width < 1 || height < 1 || width > 65500 || height > 65500) {
    std::fprintf(stderr, "qkz_make_photo: a size from 1 to 65500 on each side\n");
    return 2;
  }
  if (plasma) return WritePlasma(width, height);
  std::printf("P6\n%ld %ld\n255\n", width, height);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  uint32_t seed = 12345;
  auto grain = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 27) - 16;  // -16 to 15
  };
  for (long y = 0; y < height; ++y) {
    const double v = static_cast<double>(y) / height;
    for (long x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      // Sky to ground, lit from the upper left, with two round shapes.
      const double light = 0.55 + 0.45 * std::cos(2.2 * (u - 0.2)) * std::cos(1.7 * (v - 0.1));
      const double d1 = std::hypot(u - 0.3, v - 0.6) * 9.0, d2 = std::hypot(u - 0.72, v - 0.35) * 12.0;
      const double shape1 = 1.0 / (1.0 + std::exp((d1 - 1.0) * 14.0));
      const double shape2 = 1.0 / (1.0 + std::exp((d2 - 1.0) * 30.0));
      const double texture = 0.08 * std::sin(u * 900.0 + std::sin(v * 40.0) * 3.0) * std::sin(v * 700.0);
      double r = (v < 0.5 ? 0.45 + 0.3 * v : 0.35 + 0.2 * u) + 0.5 * shape1 + texture;
      double g = (v < 0.5 ? 0.6 + 0.2 * v : 0.45 - 0.1 * v) + 0.2 * shape2 + texture;
      double b = (v < 0.5 ? 0.9 - 0.3 * v : 0.25) + 0.4 * shape2 - 0.2 * shape1 + texture;
      const double channel[3] = {r * light, g * light, b * light};
      for (int c = 0; c < 3; ++c) {
        const int value = static_cast<int>(channel[c] * 230.0) + grain();
        row[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
    if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
