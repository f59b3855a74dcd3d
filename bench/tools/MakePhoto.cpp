// Writes the photo-like picture the whole-process comparison works on, as a
// binary PPM on standard output: smooth lighting, a few soft-edged shapes and
// fine grain, so that the codec meets what a camera gives it rather than flat
// colour (which compresses and decodes unusually fast).
//
//   qkz_make_photo WIDTH HEIGHT > photo.ppm
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qkz_make_photo WIDTH HEIGHT > photo.ppm\n");
    return 2;
  }
  const long width = std::strtol(argv[1], nullptr, 10), height = std::strtol(argv[2], nullptr, 10);
  if (width < 1 || height < 1 || width > 65500 || height > 65500) {
    std::fprintf(stderr, "qkz_make_photo: a size from 1 to 65500 on each side\n");
    return 2;
  }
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
